// The one event loop of a program's main thread: it waits on descriptors,
// timers and work posted from other threads, and runs the handler that the
// owner of each gave, on this thread, one at a time. Handlers must not block:
// whatever waits (a read of the console on Windows, a broker's network loop)
// waits on a thread of its own and hands its result over with post().
//
// One backend per target, chosen by the build: POSIX waits with poll
// (event_loop_posix.cpp); Windows runs a message loop (event_loop_win32.cpp)
// that also wakes for posted work and for the watched sockets, which a
// thread of the loop's own selects on, and hands every message of the
// thread to its window's procedure, as any Windows program does (the
// library's read message to the host's window).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ev {

class loop {
public:
    // A file descriptor on POSIX (a socket, a pipe, the library's message
    // window), a SOCKET on Windows, where only sockets can be watched.
    using descriptor = std::intptr_t;
    using handler = std::function<void()>;
    // Names a timer for cancel(); 0 is never one.
    using timer_id = std::uint64_t;

    loop();
    ~loop();
    loop(const loop&) = delete;
    loop& operator=(const loop&) = delete;

    // false when the system refused what the loop needs (its wake-up, on
    // Windows its window), with the reason in words; nothing then runs.
    bool ready(std::string* err) const;

    // on_readable runs whenever d is readable (data, the end of a stream, or
    // an error to read), every turn as long as it stays so. One handler per
    // descriptor: false when d is watched already or cannot be watched.
    bool watch(descriptor d, handler on_readable);
    // Before d is closed; also from a handler, d's own included. Nothing when
    // d is not watched.
    void unwatch(descriptor d);

    // fn runs once, ms milliseconds from now (0: at the next turn).
    timer_id after(int ms, handler fn);
    // fn runs every ms milliseconds (at least 1) until cancelled; a turn that
    // comes late does not make it run twice.
    timer_id every(int ms, handler fn);
    // Nothing when the timer ran out already or is unknown; also from a
    // handler, the timer's own included.
    void cancel(timer_id id);

    // From any thread: fn runs on the loop's thread at its next turn, in the
    // order posted. This is how other threads hand work to the loop.
    void post(handler fn);

    // fn runs at the end of every turn, after the handlers of what was ready
    // and before the loop waits again, and when run() returns (one such
    // hook; a later call replaces it): for what is best done once per batch,
    // such as writing out the lines that a turn produced.
    void at_turn_end(handler fn);

    // Runs the handlers as their events come until one of them calls
    // stop(); it may run again after.
    void run();
    // run() returns after the handler that runs now (from another thread:
    // post a call of it).
    void stop();
    // Runs what has been posted and the timers that are due, without
    // waiting: after run() has returned, for work the other threads handed
    // over while the program stopped.
    void run_pending();

    struct backend;  // per target: waits, and runs the handlers of what is ready

private:
    struct state;
    std::unique_ptr<state> s_;
};

}  // namespace ev
