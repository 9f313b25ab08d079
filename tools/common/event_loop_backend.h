// What each target's backend of the event loop does (event_loop_posix.cpp,
// event_loop_win32.cpp): wait for the watched descriptors (and on Windows
// the thread's messages) and run their handlers; the timers and the posted
// work are the common part's (event_loop.cpp).
#pragma once

#include "event_loop.h"

#include <memory>
#include <string>

namespace ev {

struct loop::backend {
    // The target's backend; check ready() before use.
    static std::unique_ptr<backend> make();
    virtual ~backend() = default;

    virtual bool ready(std::string* err) const = 0;
    virtual bool watch(descriptor d, std::shared_ptr<handler> on_readable) = 0;
    virtual void unwatch(descriptor d) = 0;
    // Waits up to timeout_ms (-1: no limit) for a watched descriptor, a
    // message (Windows) or a wake-up, and runs the handlers of what is
    // ready, none after one that set stopping.
    virtual void wait(int timeout_ms, const bool& stopping) = 0;
    // From any thread: ends the wait that runs, or else the next one at once.
    virtual void wake() = 0;
};

}  // namespace ev
