// The soak: 400 TCP terminals and 100 UDP terminals on 127.0.0.1 against a
// host that reads in the message work mode, sends data and commands, closes
// users one by one and all at once, and stops and starts the service, one
// cycle per protocol in turn. Checks: every frame of a clean connection is
// read once and in order, no frame of any connection twice or out of order,
// every logged-on connection that its terminal closes yields exactly one
// logout, the queue stays within its bound, the stop leaves nothing of the
// TCP layer, and the resident size does not grow from cycle to cycle.
//
// QUARN_SOAK_SECONDS sets the length (default 60 s; 30 s under the
// sanitizers and Wine, with the same mix; half as long below 8 cores), QUARN_SOAK_SEED the seed. A
// line per cycle shows progress; the watchdog (soak_watch.h) fails the soak with a report of what
// every party waits for when one stops getting on.
#include "host_window.h"
#include "loopback.h"
#include "process_memory.h"
#include "quarn_dll.h"
#include "soak_terminals.h"
#include "tcp/test_hooks.h"
#include "time_scale.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace {

using namespace soak;
using clock_type = std::chrono::steady_clock;

constexpr std::uint32_t MESSAGE_ID = 0x0465;
constexpr std::uint32_t QUEUE_MOST = 3672;
// The watchdog: a party silent this long, or a soak this much longer than its
// length, is stuck. The stop may take 50 s when a worker is slow to end.
constexpr std::int64_t STALL_MS = 60 * 1000;
constexpr std::int64_t DEADLINE_MARGIN_MS = 180 * 1000;

int env_or(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

int default_seconds() {
    // Under a fault plan (tests/faults) the soak runs once per plan: shorter.
    // Below 8 cores (CI may have 2, for every preset in turn) each length is
    // halved: the same mix and checks, in fewer cycles.
    const bool few_cores = testing_support::test_cores() < 8;
    const char* plan = std::getenv("QUARN_FAULTS");
    if (plan && *plan) return few_cores ? 10 : 20;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(_WIN32)
    return few_cores ? 15 : 30;
#else
    return few_cores ? 30 : 60;
#endif
}

std::uint16_t free_port(bool tcp) {
    return free_loopback_port(tcp ? plat::sock_tcp : plat::sock_udp);
}

// The index of a soak id ("S" or "U" and ten digits), or -1.
int index_of(const char* id, char kind, int count) {
    if (id[0] != kind || std::strlen(id) != 11) return -1;
    const int i = std::atoi(id + 1);
    return i >= 0 && i < count ? i : -1;
}

class soak_host {
public:
    soak_host(cycle* c, bool tcp) : c_(c), book_(*c->book), tcp_(tcp), rng_(c->seed) {
        for (std::int64_t& last : udp_last_) last = -1;
    }

    void read_one() {
        data_record rec;
        char text[128] = "";
        std::int32_t r;
        {
            doing_scope d(board().host, "do_read_proc");
            r = do_read_proc(&rec, text, static_cast<std::int32_t>(rng_() % 2));
        }
        if (r == -1) {
            if (std::strcmp(text, "Error occurred during read,errorcode:10040\r\n") == 0)
                book_.fig.long_reported.fetch_add(1);
            return;  // otherwise rejected frames and would-blocks: nothing to check
        }
        if (rec.type == FRAME_DATA) data(rec);
        if (rec.type == FRAME_LOGOUT && tcp_) logout(rec);
    }

    // Now and then a command to a user, as a host does.
    void act() {
        const std::uint32_t what = rng_() % 100;
        if (!tcp_) {
            const std::string id = udp_id(static_cast<int>(rng_() % UDP_TERMINALS));
            command(id, what);
            return;
        }
        const int i = static_cast<int>(rng_() % TCP_TERMINALS);
        terminal_book& tb = book_.tcp[i];
        std::lock_guard<std::mutex> g(tb.m);
        if (tb.active_tag == 0) return;
        const std::string id = tcp_id(i);
        if (what < 90) {
            command(id, what);
        } else if (what < 95) {
            doing_scope d(board().host, "do_close_one_user", i);
            if (do_close_one_user(id.c_str(), nullptr) == 0) {
                tb.unbound_tag = tb.active_tag;
                tb.conns[tb.active_tag].lossy = true;  // its frames now come as type 6
                tb.active_tag = 0;
                book_.fig.host_closes.fetch_add(1);
            }
        } else {
            doing_scope d(board().host, "do_close_one_user2", i);
            if (do_close_one_user2(id.c_str(), nullptr) == 0) {
                tb.told_tag = tb.active_tag;
                tb.conns[tb.active_tag].lossy = true;
                book_.fig.host_closes.fetch_add(1);
            }
        }
    }

private:
    void command(const std::string& id, std::uint32_t what) {
        doing_scope d(board().host, what < 60 ? "do_send_user_data" : "a command to a user",
                      std::atoi(id.c_str() + 1));
        if (what < 60) {
            char data[200];
            const int n =
                std::snprintf(data, sizeof data, "HOST %u", static_cast<unsigned>(rng_()));
            if (do_send_user_data(id.c_str(), data, static_cast<std::uint32_t>(n), 0) == 0)
                book_.fig.host_sends.fetch_add(1);
        } else if (what < 70) {
            do_stop_send_data(id.c_str(), 0);
        } else if (what < 75) {
            do_start_send_data(id.c_str(), 0);
        } else if (what < 80) {
            do_flush_cache_data(id.c_str(), 0);
        } else if (what < 85) {
            do_disconnect_ppp_link(id.c_str(), 0);
        } else if (!tcp_ && what < 90) {
            do_close_one_user(id.c_str(), nullptr);
        } else if (!tcp_ && what < 95) {
            do_close_one_user2(id.c_str(), nullptr);
        }
    }

    void data(const data_record& rec) {
        payload_info p{};
        if (!parse_payload(rec.data, rec.data_len, &p)) {
            // Over TCP a dirty stream can make a frame of its junk; over UDP
            // every data frame is a terminal's.
            if (!tcp_) book_.fail(std::string("a UDP data frame came changed from ") + rec.user_id);
            book_.fig.unattributed.fetch_add(1);
            return;
        }
        const int i = tag_index(p.tag);
        const int from =
            index_of(rec.user_id, tcp_ ? 'S' : 'U', tcp_ ? TCP_TERMINALS : UDP_TERMINALS);
        if (from != i) {
            book_.fail(std::string("a frame of another terminal's connection under ") +
                       rec.user_id);
            return;
        }
        if (!tcp_) {
            book_.fig.udp_frames_read.fetch_add(1);
            std::int64_t& last = udp_last_[i];
            if (static_cast<std::int64_t>(p.seq) <= last)
                book_.fail("UDP " + udp_id(i) + ": frame " + std::to_string(p.seq) + " after " +
                           std::to_string(last));
            last = p.seq;
            return;
        }
        book_.fig.tcp_frames_read.fetch_add(1);
        terminal_book& tb = book_.tcp[i];
        std::lock_guard<std::mutex> g(tb.m);
        conn_book& cb = tb.conns[p.tag];
        const bool lossy = cb.lossy || p.lossy;
        const std::int64_t seq = p.seq;
        if (lossy ? seq <= cb.last_seq : seq != cb.last_seq + 1)
            book_.fail(tcp_id(i) + " connection " + std::to_string(p.tag & 0xFFFFF) + ": frame " +
                       std::to_string(seq) + " read after " + std::to_string(cb.last_seq) +
                       (lossy ? " (may lose frames)" : " (every frame must come)"));
        cb.last_seq = seq;
        ++cb.delivered;
    }

    void logout(const data_record& rec) {
        const int i = index_of(rec.user_id, 'S', TCP_TERMINALS);
        if (i < 0) {
            book_.fail(std::string("a logout for an id no terminal has: ") + rec.user_id);
            return;
        }
        book_.fig.logouts.fetch_add(1);
        terminal_book& tb = book_.tcp[i];
        std::lock_guard<std::mutex> g(tb.m);
        if (++tb.logouts_seen > tb.expected_logouts)
            book_.fail(tcp_id(i) + ": a logout that no closed connection owed");
    }

    cycle* c_;
    ledger& book_;
    bool tcp_;
    std::mt19937 rng_;
    std::int64_t udp_last_[UDP_TERMINALS] = {};
};

void drain_window(testing_support::host_window& w) {
    std::uint32_t m;
    std::uintptr_t wp;
    std::intptr_t lp;
    while (w.wait_message(&m, &wp, &lp, 0)) {
    }
}

TEST(Soak, TerminalsAndAHostThroughStartsAndStops) {
    const int seconds = env_or("QUARN_SOAK_SECONDS", default_seconds());
    const std::uint32_t seed = static_cast<std::uint32_t>(env_or("QUARN_SOAK_SEED", 20240611));
    const int cycles = seconds >= 30 ? 6 : 4;
    const auto run_for = std::chrono::milliseconds(seconds * 1000 * 6 / 10 / cycles);
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QUARN_SOAK_SEED), " + std::to_string(seconds) +
                 " s");
    std::printf("soak: %d s, %d cycles, seed %u\n", seconds, cycles, static_cast<unsigned>(seed));
    std::fflush(stdout);

    static ledger book;  // large: kept out of the stack
    watch_board& wb = board();
    wb.seed = seed;
    wb.book = &book;
    wb.host.join();
    watchdog dog(STALL_MS, seconds * 1000LL + DEADLINE_MARGIN_MS);

    plat::net_startup();
    testing_support::host_window window;
    std::vector<std::size_t> resident;
    std::uint32_t most_queued = 0;

    for (int n = 0; n < cycles; ++n) {
        const bool tcp = n % 2 == 0;
        SCOPED_TRACE(std::string("cycle ") + std::to_string(n) + (tcp ? " (TCP)" : " (UDP)"));
        const std::int64_t cycle_began = now_ms();
        const std::uint64_t read_before =
            book.fig.tcp_frames_read.load() + book.fig.udp_frames_read.load();
        wb.cycle.store(n);
        wb.tcp.store(tcp);
        wb.enter_phase("starting the service");
        for (terminal_book& tb : book.tcp) tb.clear();
        cycle c;
        c.port = free_port(tcp);
        c.seed = seed + static_cast<std::uint32_t>(n);
        c.book = &book;

        SelectProtocol(tcp ? PROTOCOL_TCP : PROTOCOL_UDP);
        SetWorkMode(WORK_MODE_MESSAGE);
        SetCustomIP(plat::to_net32(0x7F000001u));
        char text[1024] = {};
        std::int32_t started;
        {
            doing_scope d(wb.host, "start_gprs_server");
            started = start_gprs_server(window.handle(), MESSAGE_ID, c.port, text);
        }
        ASSERT_EQ(started, 0) << text;

        std::vector<std::thread> threads;
        if (tcp) {
            const int per = TCP_TERMINALS / TCP_PARTIES;
            for (int k = 0; k < TCP_PARTIES; ++k)
                threads.emplace_back(run_tcp_terminals, &c, k * per, per, &wb.tcp_terminals[k]);
        } else {
            threads.emplace_back(run_udp_terminals, &c, &wb.udp_terminals);
        }
        const int thread_count = static_cast<int>(threads.size());

        soak_host host(&c, tcp);
        auto next_act = clock_type::now();
        auto serve = [&](bool acting) {
            std::uint32_t m;
            std::uintptr_t wp;
            std::intptr_t lp;
            wb.host.beat();
            if (window.wait_message(&m, &wp, &lp, 5)) {
                wb.notifications.fetch_add(1);
                wb.last_notification.store(now_ms());
                host.read_one();
            }
            if (tcp) {
                tcp::layer_snapshot snap;
                tcp::take_layer_snapshot(&snap);
                const std::uint32_t q = snap.frames_queued;
                if (q > most_queued) most_queued = q;
            }
            if (acting && clock_type::now() >= next_act) {
                host.act();
                next_act = clock_type::now() + std::chrono::milliseconds(2);
            }
        };
        wb.enter_phase("serving the terminals");
        const auto end = clock_type::now() + run_for;
        while (clock_type::now() < end) serve(true);

        // Quiet down: the terminals finish what they wait for; the host
        // reads on until they all have, and a little longer.
        wb.enter_phase("reading until the terminals are quiet");
        c.now.store(phase::quiesce);
        const auto quiet_by = clock_type::now() + std::chrono::seconds(60);
        while (c.quiescent.load() < thread_count && clock_type::now() < quiet_by) serve(false);
        EXPECT_EQ(c.quiescent.load(), thread_count) << "terminals still waiting after 60 s";
        const auto settle = clock_type::now() + std::chrono::milliseconds(300);
        while (clock_type::now() < settle) serve(false);

        const bool telling = n / 2 % 2 == 0;
        c.closed_all_telling.store(telling);
        wb.enter_phase("closing all users and stopping");
        {
            doing_scope d(wb.host, telling ? "do_close_all_user2" : "do_close_all_user");
            EXPECT_EQ(telling ? do_close_all_user2(nullptr) : do_close_all_user(nullptr), 0);
        }
        EXPECT_EQ(get_online_user_amount(), 0);
        std::int32_t stopped;
        {
            doing_scope d(wb.host, "stop_gprs_server");
            stopped = stop_gprs_server(text);
        }
        EXPECT_EQ(stopped, 0) << text;
        if (tcp) {
            tcp::layer_snapshot snap;
            tcp::take_layer_snapshot(&snap);
            EXPECT_FALSE(snap.exists) << "the stop left the slot table, workers and queue";
            EXPECT_EQ(snap.frames_queued, 0u);
        }
        c.now.store(phase::stopped);
        wb.enter_phase("waiting for the terminal threads to end");
        {
            doing_scope d(wb.host, "joining the terminal threads");
            for (std::thread& t : threads) t.join();
        }
        wb.enter_phase("draining the window");
        drain_window(window);

        if (tcp)
            for (int i = 0; i < TCP_TERMINALS; ++i)
                if (book.tcp[i].logouts_seen != book.tcp[i].expected_logouts)
                    book.fail(tcp_id(i) + ": " + std::to_string(book.tcp[i].logouts_seen) +
                              " logouts read for " + std::to_string(book.tcp[i].expected_logouts) +
                              " owed");
        const std::vector<std::string> failures = book.failures();
        for (const std::string& f : failures) ADD_FAILURE() << f;
        ASSERT_TRUE(failures.empty()) << "seed " << seed;
        resident.push_back(testing_support::resident_bytes());
        const std::uint64_t read_now =
            book.fig.tcp_frames_read.load() + book.fig.udp_frames_read.load();
        std::printf("soak: cycle %d (%s) done in %.1f s: frames read %llu, TCP connections so "
                    "far %llu, most queued %u, resident %zu KiB\n",
                    n, tcp ? "TCP" : "UDP", (now_ms() - cycle_began) / 1000.0,
                    static_cast<unsigned long long>(read_now - read_before),
                    static_cast<unsigned long long>(book.fig.connections.load()),
                    static_cast<unsigned>(most_queued), resident.back() / 1024);
        std::fflush(stdout);
    }
    plat::net_cleanup();
    wb.host.leave();

    EXPECT_LE(most_queued, QUEUE_MOST);
    if (testing_support::resident_size_is_meaningful() && resident.size() >= 4) {
        // From the second cycle on the service has seen both protocols.
        std::size_t top = 0;
        for (std::size_t i = 2; i < resident.size(); ++i) top = std::max(top, resident[i]);
        EXPECT_LT(top, resident[1] + 16u * 1024 * 1024)
            << "resident after cycle 2: " << resident[1];
    }
    const figures& f = book.fig;
    std::printf(
        "soak: TCP %llu connections (%llu replaced, %llu reset, %llu half-closed), "
        "frames sent %llu, read %llu, logouts %llu; UDP frames sent %llu, read %llu "
        "(and %llu datagrams from other senders); "
        "datagrams over 1040 bytes %llu, reported %llu; garbage %llu, oversized %llu, "
        "truncated %llu; host sends %llu, closes %llu; junk frames read %llu; "
        "most queued %u; resident first %zu KiB, last %zu KiB\n",
        (unsigned long long)f.connections.load(), (unsigned long long)f.replaced.load(),
        (unsigned long long)f.resets.load(), (unsigned long long)f.half_closes.load(),
        (unsigned long long)f.tcp_frames_sent.load(), (unsigned long long)f.tcp_frames_read.load(),
        (unsigned long long)f.logouts.load(), (unsigned long long)f.udp_frames_sent.load(),
        (unsigned long long)f.udp_frames_read.load(), (unsigned long long)f.udp_foreign.load(),
        (unsigned long long)f.long_datagrams.load(), (unsigned long long)f.long_reported.load(),
        (unsigned long long)f.garbage.load(), (unsigned long long)f.oversized.load(),
        (unsigned long long)f.truncated.load(), (unsigned long long)f.host_sends.load(),
        (unsigned long long)f.host_closes.load(), (unsigned long long)f.unattributed.load(),
        static_cast<unsigned>(most_queued), resident.empty() ? 0 : resident.front() / 1024,
        resident.empty() ? 0 : resident.back() / 1024);
    EXPECT_LE(f.long_reported.load(), f.long_datagrams.load());
    EXPECT_GT(f.tcp_frames_read.load(), 0u);
    EXPECT_GT(f.udp_frames_read.load(), 0u);
    EXPECT_GT(f.logouts.load(), 0u);
}

}  // namespace
