// The shipped library as a host sees it that loads it at run time: loaded
// by path, its exports found by name, unloaded again. The test program is
// not linked to it.
#pragma once

#include "quarn_dll.h"

#include <string>

namespace testing_support {

// The exports the unload tests call, as found in one load.
struct library_exports {
    decltype(&SelectProtocol) select_protocol;
    decltype(&SetWorkMode) set_work_mode;
    decltype(&SetCustomIP) set_custom_ip;
    decltype(&start_gprs_server) start;
    decltype(&stop_gprs_server) stop;
    decltype(&do_read_proc) read;
};

// One load: LoadLibraryA / dlopen in the constructor, FreeLibrary / dlclose
// in the destructor, whatever still runs in the library.
class loaded_library {
public:
    explicit loaded_library(const std::string& path);
    ~loaded_library();
    loaded_library(const loaded_library&) = delete;
    loaded_library& operator=(const loaded_library&) = delete;

    // Loaded, with every export of library_exports found.
    bool ok() const;
    const library_exports& fn() const { return fn_; }
    // Any export by name (GetProcAddress / dlsym); null when missing.
    void* find(const char* name) const;
    template <typename F>
    F find_as(const char* name) const {
        return reinterpret_cast<F>(find(name));
    }

    // Whether the library at path is loaded in this process at all, without
    // loading it.
    static bool is_loaded(const std::string& path);

private:
    void find_exports();  // after the load, in both targets' constructors

    void* handle_;
    library_exports fn_;
};

// The host's window for the message work mode, kept from load to load: a
// message-only window of the test's own on Windows, the library's message
// window on Linux (reached through the load given; it lasts as long as the
// library stays loaded).
class loaded_host_window {
public:
    explicit loaded_host_window(const loaded_library& lib);
    // Not defaulted here: Windows' deletes the test's own window, Linux's
    // has nothing to do (a Linux-only look finds it trivial).
    // NOLINTNEXTLINE(performance-trivially-destructible)
    ~loaded_host_window();
    loaded_host_window(const loaded_host_window&) = delete;
    loaded_host_window& operator=(const loaded_host_window&) = delete;

    quarn_window handle() const { return handle_; }
    // A message for the window within timeout_ms.
    bool wait_message(const loaded_library& lib, int timeout_ms);
    // Destroys the window; on Linux before the library's last unload.
    void close(const loaded_library& lib);

private:
    struct own_window;  // the test's own window, where it makes one
    own_window* own_;
    quarn_window handle_;
};

}  // namespace testing_support
