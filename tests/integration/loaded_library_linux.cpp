/*
 * Loads the library with dlopen and finds its exports by name with dlsym. The host window lives in
 * the library, so its functions are looked up through the load passed in, and close() has to run
 * while that load is open.
 */
#include "loaded_library.h"

#include <dlfcn.h>

namespace testing_support {

loaded_library::loaded_library(const std::string& path)
    : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)), fn_{} {
    if (handle_) find_exports();
}

loaded_library::~loaded_library() {
    if (handle_) ::dlclose(handle_);
}

void* loaded_library::find(const char* name) const {
    return handle_ ? ::dlsym(handle_, name) : nullptr;
}

bool loaded_library::is_loaded(const std::string& path) {
    // RTLD_NOLOAD yields a handle if the library is already resident, but that handle is a
    // reference too: without the dlclose, the probe itself would keep the library loaded.
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) ::dlclose(h);
    return h != nullptr;
}

loaded_host_window::loaded_host_window(const loaded_library& lib)
    : own_(nullptr), handle_(nullptr) {
    const auto create = lib.find_as<decltype(&create_message_window)>("create_message_window");
    if (create) handle_ = create();
}

loaded_host_window::~loaded_host_window() = default;  // close() destroys it

bool loaded_host_window::wait_message(const loaded_library& lib, int timeout_ms) {
    const auto get = lib.find_as<decltype(&get_window_message)>("get_window_message");
    std::uint32_t message = 0;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
    return get && handle_ && get(handle_, &message, &wparam, &lparam, timeout_ms) == 1;
}

void loaded_host_window::close(const loaded_library& lib) {
    const auto destroy = lib.find_as<decltype(&destroy_message_window)>("destroy_message_window");
    if (destroy && handle_) destroy(handle_);
    // Makes a second close() or a later wait_message() skip the destroyed window.
    handle_ = nullptr;
}

}  // namespace testing_support
