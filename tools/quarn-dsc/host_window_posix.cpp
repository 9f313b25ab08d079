#include "host_window.h"

namespace dsc {

host_window::host_window() : handle_(create_message_window()) {}
host_window::~host_window() { destroy_message_window(handle_); }

bool host_window::wait_read_message(int timeout_ms) {
    std::uint32_t message = 0;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
    return get_window_message(handle_, &message, &wparam, &lparam, timeout_ms) == 1 &&
           message == READ_MESSAGE;
}

}  // namespace dsc
