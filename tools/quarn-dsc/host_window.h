// The window that the library notifies in the message work mode: the
// library's message window on Linux, a message-only window and its message
// loop on Windows. One file per target implements it.
#pragma once

#include "quarn_dll.h"

#include <cstdint>

namespace dsc {

constexpr std::uint32_t READ_MESSAGE = 0x401;  // WM_USER + 1

class host_window {
public:
    host_window();
    ~host_window();
    host_window(const host_window&) = delete;
    host_window& operator=(const host_window&) = delete;

    quarn_window handle() const { return handle_; }
    // Waits up to timeout_ms for the library's read message; true when one came.
    bool wait_read_message(int timeout_ms);

private:
    quarn_window handle_;
};

}  // namespace dsc
