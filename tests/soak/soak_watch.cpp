/*
 * Turns the progress that the soak's threads store on one shared board into a text report, and
 * runs the thread that decides when to print it. The host and the terminal threads write their
 * stamps as atomics; the polling thread compares them with the clock about four times a second. On
 * a stall or a passed deadline it builds the report, flushes it to stdout and ends the process.
 * All stamps are milliseconds on the one clock started here, so they compare across threads.
 */
#include "soak_watch.h"

#include "quarn_dll.h"
#include "server/service.h"
#include "server/settings.h"
#include "tcp/test_hooks.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace soak {
namespace {

const auto g_start = std::chrono::steady_clock::now();

// One call adds at most 511 characters, since vsnprintf cuts what does not fit; a longer line
// needs several calls.
void add(std::string& out, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    out += line;
}

// Takes a stamp from now_ms(); one still at its initial 0 gives the time since the clock started.
double seconds_since(std::int64_t ms) { return (now_ms() - ms) / 1000.0; }

// Prints nothing for a party outside the current cycle. The fields are loaded one by one while
// their owner may be storing, so a line can mix two moments.
void add_party(std::string& out, const char* name, const party& p, bool terminals) {
    if (!p.present.load()) return;
    const int about = p.about.load();
    add(out, "soak:   %s: %s", name, p.doing.load());
    if (about >= 0) add(out, " (terminal %d)", about);
    add(out, " for %.1f s, last beat %.1f s ago\n", seconds_since(p.doing_since.load()),
        seconds_since(p.beat_at.load()));
    if (!terminals) return;
    add(out, "soak:     terminals:");
    for (int s = 0; s < T_STATES; ++s)
        add(out, " %s %d", terminal_state_name(s), p.in_state[s].load());
    // Loaded once, so that the test and the printed index agree.
    const int longest = p.longest_index.load();
    if (longest >= 0)
        add(out, "; waiting longest: %d, %s for %.1f s (data frames sent %u, read by the host %u)",
            longest, terminal_state_name(p.longest_state.load()),
            seconds_since(p.longest_since.load()), p.longest_sent.load(), p.longest_read.load());
    add(out, "\n");
}

void add_layer(std::string& out) {
    tcp::layer_snapshot s;
    tcp::take_layer_snapshot(&s, tcp::snapshot_mode::as_is);
    add(out, "soak:   TCP layer: up %d, stop flag %d, host calls inside %d", s.up, s.stopping,
        s.host_calls);
    if (s.exists)
        add(out, ", slots in use %d (bound %d, with a send running %d), frames queued %u",
            s.slots_in_use, s.slots_bound, s.slots_sending, s.frames_queued);
    else
        add(out, ", no slot table");
    add(out, "\n");
    if (!s.exists) return;
    add(out, "soak:   workers (state/connections/sockets to close):");
    for (int i = 0; i < tcp::WORKER_COUNT; ++i)
        add(out, " %d:%s/%u/%u", i, tcp::worker_state_name(s.workers[i].state), s.workers[i].slots,
            s.workers[i].closing);
    add(out, "\n");
}

void add_service(std::string& out) {
    const plat::socket_t s = server::service_socket();
    add(out, "soak:   service: running %d, %s, server socket %lld", server::is_running(),
        server::is_tcp() ? "TCP" : "UDP", static_cast<long long>(s));
    std::uint32_t waiting = 0;
    // The byte count is asked for only over UDP with an open socket, and printed only if
    // sock_pending returns true.
    if (!server::is_tcp() && s != plat::NO_SOCKET && plat::sock_pending(s, &waiting))
        add(out, ", %u bytes wait on it", waiting);
    add(out, ", users online %d\n", get_online_user_amount());
}

}  // namespace

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 g_start)
        .count();
}

const char* terminal_state_name(int s) {
    // Indexed by terminal_state, so the order must follow that enum.
    static const char* const names[T_STATES] = {"idle", "logging on", "active", "awaiting logout",
                                                "replacing"};
    return s >= 0 && s < T_STATES ? names[s] : "?";
}

watch_board& board() {
    static watch_board b;
    return b;
}

std::string watchdog::report(const char* why) {
    watch_board& b = board();
    std::string out;
    const int cycle = b.cycle.load();
    add(out, "soak: WATCHDOG: %s; seed %u, at %.1f s, cycle %d (%s), %s for %.1f s\n", why,
        static_cast<unsigned>(b.seed), now_ms() / 1000.0, cycle, b.tcp.load() ? "TCP" : "UDP",
        b.phase.load(), seconds_since(b.phase_since.load()));
    add_party(out, "host", b.host, false);
    add(out, "soak:     window messages taken %llu, the last %.1f s ago\n",
        static_cast<unsigned long long>(b.notifications.load()),
        seconds_since(b.last_notification.load()));
    for (int k = 0; k < TCP_PARTIES; ++k) {
        char name[64];
        // With 400 terminals and 4 parties, k = 1 gives "TCP terminals 100-199".
        std::snprintf(name, sizeof name, "TCP terminals %d-%d", k * TCP_TERMINALS / TCP_PARTIES,
                      (k + 1) * TCP_TERMINALS / TCP_PARTIES - 1);
        add_party(out, name, b.tcp_terminals[k], true);
    }
    // The UDP thread keeps no counts by state, hence false.
    add_party(out, "UDP terminals", b.udp_terminals, false);
    add_service(out);
    add_layer(out);
    // The test sets book before it starts the watchdog, so the polling thread sees the pointer
    // without an atomic.
    if (b.book) {
        const figures& f = b.book->fig;
        add(out,
            "soak:   so far: TCP connections %llu, frames sent %llu, read %llu, logouts %llu; "
            "UDP frames sent %llu, read %llu\n",
            static_cast<unsigned long long>(f.connections.load()),
            static_cast<unsigned long long>(f.tcp_frames_sent.load()),
            static_cast<unsigned long long>(f.tcp_frames_read.load()),
            static_cast<unsigned long long>(f.logouts.load()),
            static_cast<unsigned long long>(f.udp_frames_sent.load()),
            static_cast<unsigned long long>(f.udp_frames_read.load()));
        for (const std::string& failure : b.book->failures())
            add(out, "soak:   failure: %s\n", failure.c_str());
    }
    return out;
}

// thread_ is the last member declared, so both limits and stop_ are ready before run() reads them.
watchdog::watchdog(std::int64_t stall_ms, std::int64_t deadline_ms)
    : stall_ms_(stall_ms), deadline_ms_(deadline_ms), thread_([this] { run(); }) {}

// The join may wait out one 250 ms sleep; destroying a thread that is still joinable would
// terminate the process.
watchdog::~watchdog() {
    stop_.store(true);
    thread_.join();
}

void watchdog::run() {
    watch_board& b = board();
    while (!stop_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const char* why = nullptr;
        // Declared outside the party loop because why points into it until the report is built.
        char text[160];
        std::vector<std::pair<const char*, const party*>> parties = {
            {"the host", &b.host}, {"the UDP terminals", &b.udp_terminals}};
        for (const party& p : b.tcp_terminals) parties.emplace_back("a TCP terminal thread", &p);
        for (const auto& [name, p] : parties) {
            const std::int64_t silent = now_ms() - p->beat_at.load();
            // Absent parties have old stamps and must not count. With a limit of 60000 ms, a
            // silence of 60001 ms is the first to trip it.
            if (p->present.load() && silent > stall_ms_) {
                std::snprintf(text, sizeof text, "no progress from %s for %.0f s", name,
                              silent / 1000.0);
                why = text;
                break;
            }
        }
        // Measured from the clock's start, not the watchdog's. A 60 s soak with the test's 180 s
        // margin trips after 240 s.
        if (!why && now_ms() > deadline_ms_) {
            std::snprintf(text, sizeof text, "the soak is still running after %.0f s",
                          deadline_ms_ / 1000.0);
            why = text;
        }
        if (!why) continue;
        const std::string r = report(why);
        std::fputs(r.c_str(), stdout);
        // Needed before _Exit, which may end the process without writing out buffered output.
        std::fflush(stdout);
        // The stuck threads are never joined: the process ends here.
        std::_Exit(1);
    }
}

}  // namespace soak
