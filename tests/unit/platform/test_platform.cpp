// The platform layer on each target: socket error numbers, datagram
// truncation, buffer sizes, park/unpark, locks, threads and the clock.
#include "loopback.h"
#include "platform/platform.h"
#include "socket_options.h"
#ifndef _WIN32
#include "platform/posix/last_error.h"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Each socket test runs between one network startup and one cleanup and talks to itself over
// loopback: a receiver binds to a free port, reads its real address back, and a second socket
// sends or connects there. A refused call is checked twice, by its result and then by last_error,
// which has to be read before another call can change it. The tests after the fixture's own start
// the network themselves if they need it. Those on parkers, threads and locks hand shared state to
// a thread through a void pointer and look at the results after the join.
class Sockets : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, though googletest still calls
    // TearDown.
    void SetUp() override { ASSERT_TRUE(plat::net_startup()); }
    // Startups are counted, so each needs its own cleanup. One left over would let the third
    // cleanup in CleanupWithoutStartupFails succeed.
    void TearDown() override { EXPECT_TRUE(plat::net_cleanup()); }

    // A UDP socket bound to an ephemeral loopback port.
    static plat::socket_t bound_udp(plat::sockaddr_v4* where) {
        plat::socket_t s = plat::sock_udp();
        // These checks are EXPECT because ASSERT returns without a value, which a function with a
        // result cannot do. A failure is recorded and the caller still gets the socket, which it
        // must close.
        EXPECT_NE(s, plat::NO_SOCKET);
        EXPECT_TRUE(plat::sock_bind(s, loopback(0)));
        // Port 0 lets the system choose a free port, so the address to send to is known only after
        // the bind.
        EXPECT_TRUE(plat::sock_local_address(s, where));
        return s;
    }
};

TEST_F(Sockets, NothingWaitingOnANonBlockingSocketIsWouldBlock) {
    plat::sockaddr_v4 at;
    plat::socket_t s = bound_udp(&at);
    // Nothing is ever sent to this socket, so a blocking receive would hang the test.
    ASSERT_TRUE(plat::sock_set_nonblocking(s, true));
    char buf[64];
    EXPECT_EQ(plat::sock_recvfrom(s, buf, sizeof buf, nullptr), plat::SOCK_FAIL);
    EXPECT_EQ(plat::last_error(), plat::ERR_WOULDBLOCK);
    plat::sock_close(s);
}

TEST_F(Sockets, OversizedDatagramIsMessageTooLongAndLost) {
    plat::sockaddr_v4 at;
    plat::socket_t rx = bound_udp(&at);
    plat::socket_t tx = plat::sock_udp();
    char big[1100];
    std::memset(big, 'B', sizeof big);
    ASSERT_EQ(plat::sock_sendto(tx, big, sizeof big, at), 1100);
    ASSERT_EQ(plat::sock_sendto(tx, "next", 4, at), 4);
    ASSERT_EQ(plat::sock_wait_readable(rx, 5000), plat::wait_result::readable);

    char buf[1041];
    plat::sockaddr_v4 from{};
    // 1,100 bytes meet a limit of 1,040. A plain POSIX recvfrom would cut the datagram and report
    // success, so the layer itself has to notice the lost tail there; Windows reports it unasked.
    EXPECT_EQ(plat::sock_recvfrom(rx, buf, 1040, &from), plat::SOCK_FAIL);
    EXPECT_EQ(plat::last_error(), plat::ERR_MSGSIZE);
    // The long datagram is gone; the next one comes whole, with its sender.
    ASSERT_EQ(plat::sock_wait_readable(rx, 5000), plat::wait_result::readable);
    ASSERT_EQ(plat::sock_recvfrom(rx, buf, 1040, &from), 4);
    EXPECT_EQ(std::memcmp(buf, "next", 4), 0);
    EXPECT_EQ(from.family, plat::FAMILY_INET);
    // The sender's address is kept in network byte order, so the host-order loopback constant is
    // converted before comparing.
    EXPECT_EQ(from.addr, plat::to_net32(0x7F000001u));
    plat::sock_close(tx);
    plat::sock_close(rx);
}

TEST_F(Sockets, PendingCountAndReadiness) {
    plat::sockaddr_v4 at;
    plat::socket_t rx = bound_udp(&at);
    // A timeout of 0 only looks: it returns at once, and an idle socket counts as timed out.
    EXPECT_EQ(plat::sock_wait_readable(rx, 0), plat::wait_result::timed_out);
    plat::socket_t tx = plat::sock_udp();
    ASSERT_EQ(plat::sock_sendto(tx, "0123456789", 10, at), 10);
    ASSERT_EQ(plat::sock_wait_readable(rx, 5000), plat::wait_result::readable);
    uint32_t n = 0;
    ASSERT_TRUE(plat::sock_pending(rx, &n));
    // A lower bound: the ten payload bytes must be counted, and whatever a system adds to them is
    // allowed.
    EXPECT_GE(n, 10u);
    plat::sock_close(tx);
    plat::sock_close(rx);
}

TEST_F(Sockets, PortInUseIsAddressInUse) {
    plat::sockaddr_v4 at;
    plat::socket_t first = bound_udp(&at);
    plat::socket_t second = plat::sock_udp();
    // This is the very address and port the first socket holds. The bind would succeed if the
    // layer let UDP sockets share an address.
    EXPECT_FALSE(plat::sock_bind(second, at));
    EXPECT_EQ(plat::last_error(), plat::ERR_ADDRINUSE);
    plat::sock_close(second);
    plat::sock_close(first);
}

TEST_F(Sockets, ClosedSocketIsNotASocket) {
    plat::socket_t s = plat::sock_udp();
    ASSERT_TRUE(plat::sock_close(s));
    char buf[4];
    // Nothing may open a descriptor between the close and this call: POSIX reuses the lowest free
    // number, and the receive would then reach a different object instead of failing.
    EXPECT_EQ(plat::sock_recvfrom(s, buf, sizeof buf, nullptr), plat::SOCK_FAIL);
    EXPECT_EQ(plat::last_error(), plat::ERR_NOTSOCK);
    EXPECT_FALSE(plat::sock_close(plat::NO_SOCKET));
    EXPECT_EQ(plat::last_error(), plat::ERR_NOTSOCK);
}

TEST_F(Sockets, RefusedConnectionAndTcpRoundTrip) {
    plat::socket_t l = plat::sock_tcp();
    ASSERT_TRUE(plat::sock_bind(l, loopback(0)));
    plat::sockaddr_v4 at;
    ASSERT_TRUE(plat::sock_local_address(l, &at));
    ASSERT_TRUE(plat::sock_listen(l, 5));

    plat::socket_t c = plat::sock_tcp();
    // One thread can connect and then accept, because the system completes the handshake into the
    // listen queue before anyone accepts.
    ASSERT_TRUE(plat::sock_connect(c, at));
    plat::sockaddr_v4 peer{};
    plat::socket_t a = plat::sock_accept(l, &peer);
    ASSERT_NE(a, plat::NO_SOCKET);
    EXPECT_EQ(peer.addr, plat::to_net32(0x7F000001u));
    ASSERT_EQ(plat::sock_send(c, "hello", 5), 5);
    char buf[8];
    ASSERT_EQ(plat::sock_wait_readable(a, 5000), plat::wait_result::readable);
    ASSERT_EQ(plat::sock_recv(a, buf, sizeof buf), 5);
    plat::sock_close(c);
    // The peer's close also makes a stream readable; only the receive of 0 bytes below tells the
    // end from data.
    ASSERT_EQ(plat::sock_wait_readable(a, 5000), plat::wait_result::readable);
    EXPECT_EQ(plat::sock_recv(a, buf, sizeof buf), 0);  // end of stream
    plat::sock_close(a);
    plat::sock_close(l);

    // Nobody listens there any more.
    plat::socket_t late = plat::sock_tcp();
    // The address is reused from the closed listener, so the system is reachable but the port has
    // no taker, which gives a refusal rather than a timeout.
    EXPECT_FALSE(plat::sock_connect(late, at));
    EXPECT_EQ(plat::last_error(), plat::ERR_CONNREFUSED);
    plat::sock_close(late);
}

// The service asks for 64 KiB buffers. Linux would shrink a larger default
// buffer to that size (it takes the size as given, doubled), so on POSIX a
// smaller size leaves the buffer as it is; Windows takes the size as given.
// A larger size grows the buffer everywhere. Each socket starts with
// buffers well above the size asked, whatever the host's default, so that
// a shrink shows: caught on POSIX by setting the size without looking at
// the current one (grow_buffer in platform/posix/sockets.cpp).
#ifdef _WIN32
constexpr bool ONLY_GROWN = false;
#else
constexpr bool ONLY_GROWN = true;
#endif

TEST_F(Sockets, BufferSizesAreNeverShrunk) {
    constexpr int ASKED = 65535;
    for (bool udp : {true, false}) {
        SCOPED_TRACE(udp ? "udp" : "tcp");
        plat::socket_t s = udp ? plat::sock_udp() : plat::sock_tcp();
        ASSERT_NE(s, plat::NO_SOCKET);
        // Four times 65,535 is 262,140. Setting 65,535 directly on Linux would leave 2 * 65,535 =
        // 131,070, so a starting size above that makes a shrink visible in the comparison with the
        // sizes before.
        testing_support::set_receive_buffer(s, 4 * ASKED);
        testing_support::set_send_buffer(s, 4 * ASKED);
        int rcv_before = 0, snd_before = 0;
        ASSERT_TRUE(plat::sock_buffer_sizes(s, &rcv_before, &snd_before));
        if (ONLY_GROWN) {
            // Above what 64 KiB would make of them (Linux: twice that).
            ASSERT_GT(rcv_before, 2 * ASKED)
                << "the host's largest buffer is too small for the check";
            ASSERT_GT(snd_before, 2 * ASKED)
                << "the host's largest buffer is too small for the check";
        }

        EXPECT_TRUE(plat::sock_set_rcvbuf(s, ASKED));
        EXPECT_TRUE(plat::sock_set_sndbuf(s, ASKED));
        int rcv = 0, snd = 0;
        ASSERT_TRUE(plat::sock_buffer_sizes(s, &rcv, &snd));
        EXPECT_GE(rcv, ASKED);
        EXPECT_GE(snd, ASKED);
        if (ONLY_GROWN) {
            EXPECT_GE(rcv, rcv_before);
            EXPECT_GE(snd, snd_before);
        }

        // The request is twice the size read back, not twice ASKED, so it lies above the current
        // size however the host rounded the earlier ones.
        EXPECT_TRUE(plat::sock_set_rcvbuf(s, 2 * rcv));
        int grown = 0;
        ASSERT_TRUE(plat::sock_buffer_sizes(s, &grown, &snd));
        EXPECT_GT(grown, rcv) << "a larger size still grows the buffer";
        plat::sock_close(s);
    }
}

TEST_F(Sockets, AWaitSetReportsItsReadableSocketsByTagAndEndsOnAWakeUp) {
    plat::sockaddr_v4 at_a, at_b;
    plat::socket_t a = bound_udp(&at_a);
    plat::socket_t b = bound_udp(&at_b);
    plat::socket_t tx = plat::sock_udp();
    plat::wait_set* ws = plat::wait_set_create();
    ASSERT_NE(ws, nullptr);
    ASSERT_TRUE(plat::wait_set_add(ws, a, 7));
    ASSERT_TRUE(plat::wait_set_add(ws, b, 9));
    // The refusal must also leave the first tag in place: the datagram for b is reported below as
    // 9, not 10.
    EXPECT_FALSE(plat::wait_set_add(ws, b, 10)) << "a socket is in a set once";
    EXPECT_FALSE(plat::wait_set_add(ws, plat::NO_SOCKET, 11));
    std::uint32_t tags[4] = {};
    EXPECT_EQ(plat::wait_set_wait(ws, 0, tags, 4), 0);

    ASSERT_EQ(plat::sock_sendto(tx, "x", 1, at_b), 1);
    ASSERT_EQ(plat::wait_set_wait(ws, 5000, tags, 4), 1);
    EXPECT_EQ(tags[0], 9u);
    ASSERT_EQ(plat::sock_sendto(tx, "y", 1, at_a), 1);
    ASSERT_EQ(plat::wait_set_wait(ws, 5000, tags, 4), 2) << "b still holds its datagram";
    // The order of the tags is left open, so their sum is checked: 7 + 9 = 16, while one socket
    // reported twice would give 14 or 18.
    EXPECT_EQ(tags[0] + tags[1], 16u);
    // A removed socket is no longer waited on, whatever it holds.
    plat::wait_set_remove(ws, b);
    ASSERT_EQ(plat::wait_set_wait(ws, 5000, tags, 4), 1);
    EXPECT_EQ(tags[0], 7u);
    char buf[4];
    ASSERT_EQ(plat::sock_recvfrom(a, buf, sizeof buf, nullptr), 1);
    // Socket a is drained and b, though its datagram was never read, is out of the set, so the
    // wait runs its 50 ms and reports nothing.
    EXPECT_EQ(plat::wait_set_wait(ws, 50, tags, 4), 0);

    // A wake-up given before the wait ends it at once; one from another
    // thread ends a wait that has no time limit.
    plat::wait_set_wake(ws);
    plat::wait_set_wake(ws);
    // A wake-up returns 0 with no tags, just as a timeout does. With no time limit, a forgotten
    // wake-up would hang here.
    EXPECT_EQ(plat::wait_set_wait(ws, -1, tags, 4), 0);
    const std::int64_t before = plat::monotonic_ms();
    plat::thread* waker = plat::thread_start(
        [](void* p) {
            // The pause makes it likely that the main thread is already waiting. If it is not, the
            // wake-up is kept for it and the test still passes.
            plat::sleep_ms(50);
            plat::wait_set_wake(static_cast<plat::wait_set*>(p));
        },
        ws, 0);
    ASSERT_NE(waker, nullptr);
    EXPECT_EQ(plat::wait_set_wait(ws, -1, tags, 4), 0);
    EXPECT_LT(plat::monotonic_ms() - before, 5000);
    // The waker uses the set, so it must have ended before the set is destroyed.
    EXPECT_TRUE(plat::thread_join(waker, -1));

    plat::wait_set_destroy(ws);
    plat::sock_close(tx);
    plat::sock_close(b);
    plat::sock_close(a);
}

#ifndef _WIN32
// The errno values that share a Windows Sockets number, and one without a
// number of its own, which is passed on as it is.
TEST(ErrorNumbers, ErrnoIsReportedAsItsWindowsSocketsNumber) {
    // The literal 10048 pins the reported number itself; the rows that use the layer's own
    // constants would pass whatever value those had.
    const struct {
        int error;
        int reported;
    } cases[] = {
        {EAGAIN, plat::ERR_WOULDBLOCK},
        {EWOULDBLOCK, plat::ERR_WOULDBLOCK},
        {EBADF, plat::ERR_NOTSOCK},
        {ENOTSOCK, plat::ERR_NOTSOCK},
        {EPIPE, plat::ERR_CONNRESET},
        {ECONNRESET, plat::ERR_CONNRESET},
        {ENOMEM, plat::ERR_NOBUFS},
        {EPERM, plat::ERR_ACCES},
        {ENFILE, plat::ERR_MFILE},
        {EADDRINUSE, 10048},
        {ENOENT, ENOENT},
    };
    for (const auto& c : cases) {
        // The function takes no argument and reads errno, so nothing that might change errno may
        // come between these two lines.
        errno = c.error;
        plat::set_last_error_from_errno();
        EXPECT_EQ(plat::last_error(), c.reported) << std::strerror(c.error);
    }
}
#endif

TEST(SocketLayer, CleanupWithoutStartupFails) {
    ASSERT_TRUE(plat::net_startup());
    ASSERT_TRUE(plat::net_startup());
    EXPECT_TRUE(plat::net_cleanup());
    EXPECT_TRUE(plat::net_cleanup());
    // Two startups allow exactly two cleanups, and the third finds the count at zero. That is why
    // this test does not use the fixture, whose own startup would be counted too.
    EXPECT_FALSE(plat::net_cleanup());
}

TEST(HostNames, LocalNameAndAddresses) {
    ASSERT_TRUE(plat::net_startup());
    char name[128];
    ASSERT_TRUE(plat::host_name(name, sizeof name));
    EXPECT_GT(std::strlen(name), 0u);
    uint32_t addrs[16];
    int n = plat::host_addresses("localhost", addrs, 16);
    ASSERT_GE(n, 1);
    char text[16];
    plat::addr_text(addrs[0], text);
    // Only the first part is compared, since a host may map the name to any address of the
    // loopback block.
    EXPECT_EQ(std::string(text).substr(0, 4), "127.");
    plat::net_cleanup();
}

TEST(Addresses, DottedTextAndByteOrder) {
    char text[16];
    // Byte by byte, C0 is 192, A8 is 168, 01 is 1 and 0A is 10. The text buffer of 16 fits the
    // longest result, 15 characters and the terminator.
    plat::addr_text(plat::to_net32(0xC0A8010Au), text);
    EXPECT_STREQ(text, "192.168.1.10");
    plat::addr_text(0xFFFFFFFFu, text);
    EXPECT_STREQ(text, "255.255.255.255");
    const uint16_t p = plat::to_net16(0x1234);
    // Looking at the first byte in memory checks network order on any host: the high byte, 0x12,
    // must come first.
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&p)[0], 0x12);
    EXPECT_EQ(plat::from_net32(plat::to_net32(0x01020304u)), 0x01020304u);
}

TEST(Parker, UnparkBeforeParkIsNotLost) {
    plat::parker* p = plat::parker_create();
    ASSERT_NE(p, nullptr);
    plat::unpark(p);
    plat::unpark(p);  // several count as one
    // The permit is already there, so this returns at once; the long limit only bounds a failure.
    EXPECT_TRUE(plat::park_for(p, 5000));
    EXPECT_FALSE(plat::park_for(p, 20));  // the permit was used up
    plat::parker_destroy(p);
}

// One parker for each direction, so neither thread can use up a permit meant for the other. The
// count is atomic because the worker changes it while the main thread runs; the total is plain
// because it is set before the worker starts.
struct ping_pong {
    plat::parker* to_worker;
    plat::parker* to_main;
    std::atomic<int> rounds{0};
    int total = 0;
};

TEST(Parker, PingPongBetweenThreadsLosesNoWakeUp) {
    ping_pong pp;
    pp.to_worker = plat::parker_create();
    pp.to_main = plat::parker_create();
    pp.total = 2000;
    plat::thread* t = plat::thread_start(
        [](void* arg) {
            auto* s = static_cast<ping_pong*>(arg);
            for (int i = 0; i < s->total; ++i) {
                // The bounded wait lets the worker leave if a wake-up is lost, instead of staying
                // parked for good.
                if (!plat::park_for(s->to_worker, 10000)) return;
                s->rounds.fetch_add(1);
                plat::unpark(s->to_main);
            }
        },
        &pp, 0);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < pp.total; ++i) {
        plat::unpark(pp.to_worker);
        // Waiting for the answer in every round means each permit is used before the next is
        // given. Without this, two unparks could merge into one and the worker would fall short of
        // 2,000 rounds.
        ASSERT_TRUE(plat::park_for(pp.to_main, 10000)) << "round " << i;
    }
    EXPECT_TRUE(plat::thread_join(t, 10000));
    EXPECT_EQ(pp.rounds.load(), pp.total);
    plat::parker_destroy(pp.to_worker);
    plat::parker_destroy(pp.to_main);
}

TEST(Threads, JoinWaitsForTheThreadAndTimesOutWhileItRuns) {
    plat::parker* gate = plat::parker_create();
    plat::thread* t = plat::thread_start([](void* g) { plat::park(static_cast<plat::parker*>(g)); },
                                         gate, 64 * 1024);
    ASSERT_NE(t, nullptr);
    // A join that times out leaves the handle valid, so the same thread can be joined again below.
    EXPECT_FALSE(plat::thread_join(t, 50));  // still parked
    plat::unpark(gate);
    EXPECT_TRUE(plat::thread_join(t, 10000));
    plat::parker_destroy(gate);
}

// The value is a plain long on purpose: only the lock keeps its read, add and write together.
struct counted {
    plat::lock* lock;
    long value = 0;
};

TEST(Lock, KeepsIncrementsApart) {
    counted c;
    c.lock = plat::lock_create();
    auto work = [](void* arg) {
        auto* s = static_cast<counted*>(arg);
        for (int i = 0; i < 20000; ++i) {
            plat::lock_acquire(s->lock);
            ++s->value;
            plat::lock_release(s->lock);
        }
    };
    plat::thread* threads[4];
    for (auto& t : threads) t = plat::thread_start(work, &c, 0);
    for (auto& t : threads) ASSERT_TRUE(plat::thread_join(t, 60000));
    // 4 threads times 20,000 increments make 80,000; a single overlap would lose some. Reading
    // without the lock is fine here because every thread has been joined.
    EXPECT_EQ(c.value, 80000);
    plat::lock_destroy(c.lock);
}

TEST(Clock, SecondsAndLocalTimeText) {
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    const uint32_t now = plat::now_seconds();
    EXPECT_GE(now, before);
    // Two seconds of slack allow for the clock moving on between the two readings.
    EXPECT_LE(now, before + 2);

    char text[20];
    std::memset(text, 'x', sizeof text);
    plat::local_time_text(now, text);
    ASSERT_EQ(std::strlen(text), 19u);
    // A d stands for any digit, and every other character must appear as written. The 19
    // characters and the terminator fill the buffer of 20 exactly.
    const char* shape = "dddd-dd-dd dd:dd:dd";
    for (int i = 0; i < 19; ++i) {
        if (shape[i] == 'd')
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[i]))) << text;
        else
            EXPECT_EQ(text[i], shape[i]) << text;
    }
    // One minute later the text moves by one minute.
    char later[20];
    plat::local_time_text(now + 60, later);
    EXPECT_NE(std::string(text), std::string(later));
    // Position 17 is where the seconds start. Going from 12:59:07 to 13:00:07 changes the minute
    // and the hour, yet both texts still end in 07.
    EXPECT_EQ(std::string(text).substr(17), std::string(later).substr(17));
}

// The text is kept for the latest second only: going back and forth between
// instants gives each its own text every time.
TEST(Clock, LocalTimeTextFollowsEveryInstant) {
    const uint32_t now = plat::now_seconds();
    // Each instant differs from the one before it, so a text kept from the previous call is wrong
    // at every step, including the returns to an earlier second.
    for (uint32_t t : {now, now + 1, now, now + 3600, now + 1, now}) {
        char cached[20], direct[20];
        plat::local_time_text(t, cached);
        plat::format_local_time(t, direct);
        EXPECT_STREQ(cached, direct) << t;
    }
}

}  // namespace
