// The host's window for the message work mode: a message-only window and
// its queue on Windows, the library's message window on Linux.
#pragma once

#include "quarn_dll.h"

#include <cstdint>

namespace testing_support {

class host_window {
public:
    host_window();
    ~host_window();
    host_window(const host_window&) = delete;
    host_window& operator=(const host_window&) = delete;

    quarn_window handle() const { return handle_; }
    // The next message within timeout_ms; false when none came.
    bool wait_message(std::uint32_t* message, std::uintptr_t* wparam, std::intptr_t* lparam,
                      int timeout_ms);

private:
    quarn_window handle_;
};

}  // namespace testing_support
