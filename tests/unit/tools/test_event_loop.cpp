// The tools' event loop on each target: timers in their order, cancelled
// ones never run, work posted from other threads wakes a loop that waits
// without end, sockets run their handlers while data wait, and a handler may
// unwatch or stop in the middle of a turn.
#include "loopback.h"
#include "platform/platform.h"
#include "tools/common/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every case ends by itself: a loop still running after this long fails.
constexpr int WATCHDOG_MS = 10000;

class Loop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(net.up);
        std::string err;
        ASSERT_TRUE(loop.ready(&err)) << err;
        loop.after(WATCHDOG_MS, [this] {
            timed_out = true;
            loop.stop();
        });
    }
    void TearDown() override {
        for (plat::socket_t s : socks) {
            loop.unwatch(s);
            plat::sock_close(s);
        }
    }

    // A bound UDP socket on 127.0.0.1 and where it is.
    plat::socket_t udp(plat::sockaddr_v4* at) {
        plat::socket_t s = plat::sock_udp();
        EXPECT_TRUE(plat::sock_bind(s, loopback(0)));
        EXPECT_TRUE(plat::sock_local_address(s, at));
        socks.push_back(s);
        return s;
    }

    // Two watched sockets with a datagram waiting at each before the loop
    // first looks; both run on_ready.
    void two_ready(plat::socket_t* a, plat::socket_t* b, const std::function<void()>& on_ready) {
        plat::sockaddr_v4 at_a, at_b;
        *a = udp(&at_a);
        *b = udp(&at_b);
        ASSERT_TRUE(loop.watch(*a, on_ready));
        ASSERT_TRUE(loop.watch(*b, on_ready));
        send_to(at_a, "a");
        send_to(at_b, "b");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    void send_to(const plat::sockaddr_v4& at, const char* text) {
        if (sender == plat::NO_SOCKET) {
            sender = plat::sock_udp();
            socks.push_back(sender);
        }
        ASSERT_GT(plat::sock_sendto(sender, text, static_cast<int>(std::strlen(text)), at), 0);
    }

    // Before the loop, so that the socket layer outlives the loop's sockets.
    struct socket_layer {
        bool up = plat::net_startup();
        ~socket_layer() { plat::net_cleanup(); }
    } net;
    ev::loop loop;
    bool timed_out = false;
    std::vector<plat::socket_t> socks;
    plat::socket_t sender = plat::NO_SOCKET;
};

TEST_F(Loop, TimersRunInTheOrderTheyAreDueAndCancelledOnesNever) {
    std::string order;
    const auto start = std::chrono::steady_clock::now();
    loop.after(60, [&] { order += "c"; });
    loop.after(20, [&] { order += "b"; });
    const auto never = loop.after(40, [&] { order += "x"; });
    loop.after(0, [&] {
        order += "a";
        // Set within a turn, a timer of 0 ms runs at the next one.
        loop.after(0, [&] { order += "A"; });
    });
    loop.cancel(never);
    int ticks = 0;
    ev::loop::timer_id tick = 0;
    tick = loop.every(10, [&] {
        if (++ticks == 3) loop.cancel(tick);  // from its own handler
    });
    loop.after(100, [&] { loop.stop(); });
    loop.run();
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(order, "aAbc");
    EXPECT_EQ(ticks, 3);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST_F(Loop, ATimerThatSetsItselfAgainAtOnceLeavesTheOthersTheirTurn) {
    // Each run sets the next at 0 ms: it must wait for the next turn, or the
    // turn never ends and posted work never runs (the mutation that runs the
    // timers due by the clock of each step times out here).
    int spins = 0;
    std::function<void()> spin = [&] {
        ++spins;
        loop.after(0, spin);
    };
    loop.after(0, spin);
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        loop.post([&] { loop.stop(); });
    });
    loop.run();
    poster.join();
    EXPECT_FALSE(timed_out);
    EXPECT_GT(spins, 1);
}

TEST_F(Loop, WorkPostedFromOtherThreadsWakesAWaitWithoutEnd) {
    // No timer but the watchdog: the loop waits until the posts wake it.
    std::vector<int> seen;
    std::thread a([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 0; i < 100; ++i) loop.post([&seen, i] { seen.push_back(i); });
        loop.post([&] { loop.stop(); });
    });
    loop.run();
    a.join();
    EXPECT_FALSE(timed_out);
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);  // in the order posted
}

TEST_F(Loop, AStopLeavesLaterPostsForRunPending) {
    std::string order;
    loop.post([&] {
        order += "1";
        loop.stop();
    });
    loop.post([&] { order += "2"; });
    loop.run();
    EXPECT_EQ(order, "1");
    loop.run_pending();
    EXPECT_EQ(order, "12");
}

// The turn's end comes before the loop waits, the first turn's too (what a
// program printed before run() must not wait for the first event), and when
// run() and run_pending() end. Mutation: the hook run only after each wait
// finds no end before the first 30 ms wait is over, and fails.
TEST_F(Loop, TheTurnsEndComesBeforeTheLoopWaits) {
    std::atomic<int> ends{0};
    loop.at_turn_end([&] { ++ends; });
    std::atomic<int> ended_while_waiting{-1};
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ended_while_waiting = ends.load();
        loop.post([&] { loop.stop(); });
    });
    loop.run();
    other.join();
    EXPECT_GE(ended_while_waiting.load(), 1);
    const int at_stop = ends.load();
    EXPECT_GT(at_stop, ended_while_waiting.load());  // the stopping turn's end
    loop.run_pending();
    EXPECT_EQ(ends.load(), at_stop + 1);
}

TEST_F(Loop, AWatchedSocketRunsItsHandlerWhileDataWait) {
    plat::sockaddr_v4 at;
    const plat::socket_t s = udp(&at);
    std::vector<std::string> got;
    ASSERT_TRUE(loop.watch(s, [&] {
        // One datagram per call: the loop calls again for the next.
        char buf[64];
        const int n = plat::sock_recv(s, buf, sizeof buf);
        if (n > 0) got.emplace_back(buf, static_cast<std::size_t>(n));
        if (got.size() == 3) loop.stop();
    }));
    EXPECT_FALSE(loop.watch(s, [] {})) << "a second handler for one socket";
    loop.after(20, [&] {
        send_to(at, "one");
        send_to(at, "two");
        send_to(at, "three");
    });
    loop.run();
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(Loop, AHandlerMayUnwatchItselfAndOthersReadyInTheSameTurn) {
    plat::socket_t a, b;
    int calls = 0;
    // Whichever runs first unwatches both: the other is not called, although
    // its datagram waits (the mutation that calls a handler of the turn's
    // start without looking it up again fails here).
    two_ready(&a, &b, [&] {
        ++calls;
        loop.unwatch(a);
        loop.unwatch(b);
        loop.after(200, [&] { loop.stop(); });
    });
    loop.run();
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(calls, 1);
    // Watched again, a socket's data are seen again.
    ASSERT_TRUE(loop.watch(a, [&] {
        char buf[8];
        plat::sock_recv(a, buf, sizeof buf);
        loop.unwatch(a);
        loop.stop();
    }));
    loop.run();
    EXPECT_FALSE(timed_out);
}

TEST_F(Loop, AStopInAHandlerEndsTheTurnThere) {
    plat::socket_t a, b;
    int calls = 0;
    two_ready(&a, &b, [&] {
        ++calls;
        loop.stop();
    });
    loop.run();
    EXPECT_EQ(calls, 1);
}

}  // namespace
