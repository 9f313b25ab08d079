// The soak's watchdog. Each party (the host and every terminal thread) says
// what it is doing and beats while it gets on; the watchdog's own thread
// prints what every party waits for, the TCP layer's state and the failures
// so far, and ends the process with a failure, when a party has not beaten
// for a minute or the whole soak runs past its deadline. A hang is never
// silent: CTest's timeout (300 s) comes later.
#pragma once

#include "soak_ledger.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace soak {

// Milliseconds since the soak began.
std::int64_t now_ms();

// The states a TCP terminal goes through, counted for the report.
enum terminal_state { T_IDLE, T_LOGGING_ON, T_ACTIVE, T_AWAITING_LOGOUT, T_REPLACING, T_STATES };
const char* terminal_state_name(int s);

// One party. Written by its own thread, read by the watchdog's.
struct party {
    std::atomic<bool> present{false};  // takes part in the current cycle
    std::atomic<std::int64_t> beat_at{0};
    std::atomic<const char*> doing{"-"};  // a literal
    std::atomic<int> about{-1};           // the terminal it concerns, or -1
    std::atomic<std::int64_t> doing_since{0};
    // Terminal threads: their terminals by state, and the one that has
    // waited longest for something the service owes it.
    std::atomic<int> in_state[T_STATES] = {};
    std::atomic<int> longest_index{-1};
    std::atomic<int> longest_state{0};
    std::atomic<std::int64_t> longest_since{0};
    std::atomic<std::uint32_t> longest_sent{0}, longest_read{0};

    void beat() { beat_at.store(now_ms()); }
    void join() {
        beat();
        present.store(true);
    }
    void leave() { present.store(false); }
    void enter(const char* what, int terminal = -1) {
        about.store(terminal);
        doing_since.store(now_ms());
        doing.store(what);
        beat();
    }
};

// While it lives the party is doing what; then what it did before.
class doing_scope {
public:
    doing_scope(party& p, const char* what, int terminal = -1)
        : p_(p), before_(p.doing.load()), before_about_(p.about.load()) {
        p_.enter(what, terminal);
    }
    ~doing_scope() { p_.enter(before_, before_about_); }
    doing_scope(const doing_scope&) = delete;
    doing_scope& operator=(const doing_scope&) = delete;

private:
    party& p_;
    const char* before_;
    int before_about_;
};

constexpr int TCP_PARTIES = 4;  // terminal threads, TCP_TERMINALS / TCP_PARTIES each

// Everything the watchdog reports on.
struct watch_board {
    std::uint32_t seed = 0;
    std::atomic<int> cycle{-1};
    std::atomic<bool> tcp{false};
    std::atomic<const char*> phase{"starting"};
    std::atomic<std::int64_t> phase_since{0};
    party host;
    party tcp_terminals[TCP_PARTIES];
    party udp_terminals;
    std::atomic<std::uint64_t> notifications{0};  // messages the host's window took
    std::atomic<std::int64_t> last_notification{0};
    ledger* book = nullptr;

    // The host's phase of the cycle, which is also what it does between calls.
    void enter_phase(const char* p) {
        phase_since.store(now_ms());
        phase.store(p);
        host.enter(p);
    }
};

watch_board& board();

// Starts the watchdog's thread; stop() ends it. A party silent for stall_ms,
// or a soak longer than deadline_ms, ends the process with exit status 1.
class watchdog {
public:
    watchdog(std::int64_t stall_ms, std::int64_t deadline_ms);
    ~watchdog();
    watchdog(const watchdog&) = delete;
    watchdog& operator=(const watchdog&) = delete;

    // The report the watchdog prints, also for a look without a fault.
    static std::string report(const char* why);

private:
    void run();
    std::int64_t stall_ms_, deadline_ms_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace soak
