// The window that the library notifies in the message work mode: the
// library's message window on Linux, whose descriptor the loop watches; a
// message-only window on Windows, to whose procedure the loop's message
// loop hands the library's messages. One file per target implements it.
#pragma once

#include "quarn_dll.h"
#include "tools/common/event_loop.h"

#include <cstdint>
#include <functional>

namespace dsc {

constexpr std::uint32_t READ_MESSAGE = 0x401;  // WM_USER + 1

class host_window {
public:
    // on_read runs on the loop's thread when read messages came: once for
    // each batch of them taken at one wake-up (Linux), once for each
    // (Windows, whose message loop hands them over one by one).
    host_window(ev::loop& loop, std::function<void()> on_read);
    ~host_window();
    host_window(const host_window&) = delete;
    host_window& operator=(const host_window&) = delete;

    quarn_window handle() const { return handle_; }
    // The messages that came (at most a batch, so that the loop's other
    // work gets its turn), answered with on_read.
    void take_messages();

private:
    ev::loop& loop_;
    const std::function<void()> on_read_;
    quarn_window handle_;
};

}  // namespace dsc
