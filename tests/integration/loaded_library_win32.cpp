/*
 * Loads the library with LoadLibraryA and finds its exports with GetProcAddress. The window
 * belongs to the test and not to the library, so the load passed to its methods goes unused.
 */
#include "loaded_library.h"

#include "host_window.h"

#include <windows.h>

namespace testing_support {

loaded_library::loaded_library(const std::string& path)
    : handle_(LoadLibraryA(path.c_str())), fn_{} {
    if (handle_) find_exports();
}

loaded_library::~loaded_library() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

void* loaded_library::find(const char* name) const {
    if (!handle_) return nullptr;
    // Through an object pointer: FARPROC to another function type would be
    // a function type cast.
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

bool loaded_library::is_loaded(const std::string& path) {
    // The module's name without its folder, as the loader knows it.
    const std::string::size_type slash = path.find_last_of("/\\");
    // "out/q.dll" becomes "q.dll", and a path without a separator is used whole. GetModuleHandleA
    // takes no reference, so there is nothing to release afterwards.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return GetModuleHandleA(name.c_str()) != nullptr;
}

struct loaded_host_window::own_window {
    host_window window;
};

// own_ is declared before handle_ and so initialised first, which the read through own_ relies on.
loaded_host_window::loaded_host_window(const loaded_library&)
    : own_(new own_window), handle_(own_->window.handle()) {}

loaded_host_window::~loaded_host_window() { delete own_; }

bool loaded_host_window::wait_message(const loaded_library&, int timeout_ms) {
    std::uint32_t message = 0;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
    return own_ && own_->window.wait_message(&message, &wparam, &lparam, timeout_ms);
}

void loaded_host_window::close(const loaded_library&) {
    delete own_;
    // The destructor deletes own_ again after close(); null makes that harmless.
    own_ = nullptr;
    handle_ = nullptr;
}

}  // namespace testing_support
