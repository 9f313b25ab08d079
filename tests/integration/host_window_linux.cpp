/*
 * Forwards the host's window to the library's own message window; a result other than 1 from
 * get_window_message counts as no message.
 */
#include "host_window.h"

namespace testing_support {

host_window::host_window() : handle_(create_message_window()) {}
host_window::~host_window() { destroy_message_window(handle_); }

bool host_window::wait_message(std::uint32_t* message, std::uintptr_t* wparam,
                               std::intptr_t* lparam, int timeout_ms) {
    return get_window_message(handle_, message, wparam, lparam, timeout_ms) == 1;
}

}  // namespace testing_support
