// UDP read notifications on Linux: one message per readiness, none until
// the read call has received again, then one more while data wait; the
// window's descriptor; stop, restart and refusals; a sender racing the
// reader loses no notification.
#include "loopback.h"
#include "platform/platform.h"
#include "quarn_dll.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <thread>

namespace {

constexpr std::uint32_t MSG = 0x0400u + 7;  // WM_USER + 7
constexpr int ARRIVES_MS = 5000;            // bound for a message that must come
constexpr int QUIET_MS = 200;               // how long "no message" is watched

class UdpNotify : public ::testing::Test {
protected:
    void SetUp() override {
        win = create_message_window();
        ASSERT_NE(win, nullptr);
        rx = plat::sock_udp();
        ASSERT_NE(rx, plat::NO_SOCKET);
        ASSERT_TRUE(plat::sock_bind(rx, loopback(0)));
        ASSERT_TRUE(plat::sock_local_address(rx, &rx_at));
        tx = plat::sock_udp();
        ASSERT_NE(tx, plat::NO_SOCKET);
    }
    void TearDown() override {
        plat::udp_notify_stop(rx);
        plat::sock_close(tx);
        plat::sock_close(rx);
        destroy_message_window(win);
    }

    void send(int count) {
        for (int i = 0; i < count; ++i) ASSERT_EQ(plat::sock_sendto(tx, "ping", 4, rx_at), 4);
    }

    // One receive as the read call makes it: recvfrom, then received().
    int receive_one() {
        char buf[64];
        int r = plat::sock_recvfrom(rx, buf, sizeof buf, nullptr);
        plat::udp_notify_received(rx);
        return r;
    }

    ::testing::AssertionResult notified(int timeout_ms = ARRIVES_MS) {
        std::uint32_t msg = 0;
        std::uintptr_t wp = 0;
        std::intptr_t lp = 0;
        if (get_window_message(win, &msg, &wp, &lp, timeout_ms) != 1)
            return ::testing::AssertionFailure() << "no message within " << timeout_ms << " ms";
        if (msg != MSG || wp != static_cast<std::uintptr_t>(rx) || lp != 1)
            return ::testing::AssertionFailure()
                   << "message " << msg << " wparam " << wp << " lparam " << lp;
        return ::testing::AssertionSuccess();
    }

    bool quiet() {
        std::uint32_t msg;
        return get_window_message(win, &msg, nullptr, nullptr, QUIET_MS) == 0;
    }

    void* win = nullptr;
    plat::socket_t rx = plat::NO_SOCKET;
    plat::socket_t tx = plat::NO_SOCKET;
    plat::sockaddr_v4 rx_at{};
};

TEST_F(UdpNotify, OneMessagePerReadinessAndOneMorePerReceiveWhileDataWait) {
    ASSERT_TRUE(plat::udp_notify_start(rx, win, MSG));
    EXPECT_TRUE(quiet());  // nothing to read yet

    send(3);
    EXPECT_TRUE(notified());
    EXPECT_TRUE(quiet());  // three datagrams wait, but nothing was received

    ASSERT_EQ(receive_one(), 4);
    EXPECT_TRUE(notified());
    ASSERT_EQ(receive_one(), 4);
    EXPECT_TRUE(notified());
    ASSERT_EQ(receive_one(), 4);
    EXPECT_TRUE(quiet());  // empty now

    // A receive on the empty socket re-arms as well; new data are notified.
    EXPECT_EQ(receive_one(), plat::SOCK_FAIL);
    EXPECT_EQ(plat::last_error(), plat::ERR_WOULDBLOCK);
    EXPECT_TRUE(quiet());
    send(1);
    EXPECT_TRUE(notified());
}

TEST_F(UdpNotify, StartNotifiesDataAlreadyWaitingAndMakesTheSocketNonBlocking) {
    send(1);
    ASSERT_EQ(plat::sock_wait_readable(rx, ARRIVES_MS), plat::wait_result::readable);
    ASSERT_EQ(::fcntl(static_cast<int>(rx), F_GETFL) & O_NONBLOCK, 0);
    ASSERT_TRUE(plat::udp_notify_start(rx, win, MSG));
    EXPECT_NE(::fcntl(static_cast<int>(rx), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_TRUE(notified());
}

TEST_F(UdpNotify, StopEndsTheMessagesAndStartStopRepeatsCleanly) {
    plat::udp_notify_stop(rx);  // nothing started: harmless
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(plat::udp_notify_start(rx, win, MSG)) << round;
        send(1);
        ASSERT_TRUE(notified()) << round;
        plat::udp_notify_stop(tx);  // not the registered socket: changes nothing
        ASSERT_EQ(receive_one(), 4);
        plat::udp_notify_stop(rx);
        plat::udp_notify_stop(rx);  // a second stop is harmless
    }
    send(2);
    EXPECT_TRUE(quiet());
    EXPECT_EQ(receive_one(), 4);  // received() after the stop changes nothing
    EXPECT_TRUE(quiet());
}

TEST_F(UdpNotify, ASecondRegistrationAndBadSocketsAreRefused) {
    ASSERT_TRUE(plat::udp_notify_start(rx, win, MSG));
    EXPECT_FALSE(plat::udp_notify_start(tx, win, MSG));
    EXPECT_EQ(plat::last_error(), plat::ERR_INVAL);
    send(1);
    EXPECT_TRUE(notified());  // the first registration goes on
    plat::udp_notify_stop(rx);

    EXPECT_FALSE(plat::udp_notify_start(plat::NO_SOCKET, win, MSG));
    EXPECT_EQ(plat::last_error(), plat::ERR_NOTSOCK);
    // A refused start leaves nothing behind.
    ASSERT_TRUE(plat::udp_notify_start(rx, win, MSG));
    EXPECT_TRUE(notified());  // the datagram still waits
}

// The notification waits behind what was posted, as a message would, but
// a full queue does not lose it: the host reads the socket once the queue
// has drained, rather than never.
TEST_F(UdpNotify, AFullWindowDelaysTheNotificationButNeverLosesIt) {
    constexpr int FILLER = 1;
    int queued = 0;
    while (plat::post_message(win, FILLER, 0, 0)) ++queued;
    ASSERT_EQ(queued, 10000);

    ASSERT_TRUE(plat::udp_notify_start(rx, win, MSG));
    send(2);
    ASSERT_EQ(plat::sock_wait_readable(rx, ARRIVES_MS), plat::wait_result::readable);
    std::uint32_t msg = 0;
    for (int i = 0; i < queued; ++i) {
        ASSERT_EQ(get_window_message(win, &msg, nullptr, nullptr, 0), 1);
        ASSERT_EQ(msg, static_cast<std::uint32_t>(FILLER));
    }
    EXPECT_TRUE(notified());
    EXPECT_TRUE(quiet());  // one message until the next receive

    ASSERT_EQ(receive_one(), 4);
    EXPECT_TRUE(notified());  // one datagram still waits
}

// A host that waits on the window's descriptor in its own loop wakes for a
// datagram itself (no thread posts for it), and not again until it has
// received.
TEST_F(UdpNotify, TheWindowsDescriptorIsReadableWhileTheNotificationWaits) {
    auto readable = [this](int timeout_ms) {
        pollfd p{message_window_fd(win), POLLIN, 0};
        return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
    };
    ASSERT_TRUE(plat::udp_notify_start(rx, win, MSG));
    EXPECT_FALSE(readable(0));
    send(2);
    EXPECT_TRUE(readable(ARRIVES_MS));
    EXPECT_TRUE(readable(0)) << "until it is taken";
    EXPECT_TRUE(notified(0));
    EXPECT_FALSE(readable(QUIET_MS)) << "taken: nothing until a receive";
    ASSERT_EQ(receive_one(), 4);
    EXPECT_TRUE(readable(ARRIVES_MS)) << "one still waits";
    EXPECT_TRUE(notified(0));
    ASSERT_EQ(receive_one(), 4);
    EXPECT_FALSE(readable(QUIET_MS)) << "drained";
}

// The read call's pattern, one receive per message, against a sender that
// keeps a few datagrams in flight: every datagram is notified exactly once
// and every message finds one, however received() and the watcher's post
// interleave.
TEST_F(UdpNotify, EveryDatagramIsNotifiedOnceWhileASenderRaces) {
    constexpr int TOTAL = 2000;
    constexpr int IN_FLIGHT = 16;  // well within the socket's receive buffer
    ASSERT_TRUE(plat::udp_notify_start(rx, win, MSG));

    std::atomic<int> consumed{0};
    std::atomic<bool> give_up{false};
    std::thread sender([&] {
        for (int i = 0; i < TOTAL && !give_up.load(); ++i) {
            while (i - consumed.load() >= IN_FLIGHT && !give_up.load()) std::this_thread::yield();
            plat::sock_sendto(tx, "ping", 4, rx_at);
        }
    });

    int notified_count = 0;
    int empty_reads = 0;
    while (consumed.load() < TOTAL) {
        if (!notified()) break;
        ++notified_count;
        if (receive_one() == 4)
            consumed.fetch_add(1);
        else
            ++empty_reads;
    }
    give_up.store(true);
    sender.join();

    EXPECT_EQ(consumed.load(), TOTAL);
    EXPECT_EQ(notified_count, TOTAL);
    EXPECT_EQ(empty_reads, 0);
    EXPECT_TRUE(quiet());
}

}  // namespace
