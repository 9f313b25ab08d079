// UDP read notifications on Windows: FD_READ messages to a message-only
// window, one per readiness, the next after each receive while data wait.
#include "loopback.h"
#include "platform/platform.h"

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

namespace {

constexpr UINT NOTIFY = WM_APP + 7;
constexpr DWORD ARRIVES_MS = 5000;  // bound for a message that must come
constexpr DWORD QUIET_MS = 200;     // how long "no message" is watched

class UdpNotify : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plat::net_startup());
        window = CreateWindowExA(0, "STATIC", "quarn-test", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
        rx = plat::sock_udp();
        ASSERT_NE(rx, plat::NO_SOCKET);
        ASSERT_TRUE(plat::sock_bind(rx, loopback(0)));
        ASSERT_TRUE(plat::sock_local_address(rx, &rx_at));
        // Should the socket stay blocking, a receive on it fails after this
        // instead of hanging the test.
        DWORD timeout_ms = 2000;
        ASSERT_EQ(setsockopt(static_cast<SOCKET>(rx), SOL_SOCKET, SO_RCVTIMEO,
                             reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms),
                  0);
        tx = plat::sock_udp();
        ASSERT_NE(tx, plat::NO_SOCKET);
    }
    void TearDown() override {
        plat::udp_notify_stop(rx);
        plat::sock_close(tx);
        plat::sock_close(rx);
        if (window) DestroyWindow(window);
        plat::net_cleanup();
    }

    void send(int count) {
        for (int i = 0; i < count; ++i) ASSERT_EQ(plat::sock_sendto(tx, "ping", 4, rx_at), 4);
    }

    int receive_one() {
        char buf[64];
        int r = plat::sock_recvfrom(rx, buf, sizeof buf, nullptr);
        plat::udp_notify_received(rx);
        return r;
    }

    // The next message of the window, waiting at most timeout_ms.
    bool next_message(MSG* m, DWORD timeout_ms) {
        const DWORD start = GetTickCount();
        for (;;) {
            if (PeekMessageA(m, window, 0, 0, PM_REMOVE)) return true;
            const DWORD waited = GetTickCount() - start;
            if (waited >= timeout_ms) return false;
            // Short slices: a message that slips in between the peek and
            // the wait is then seen at the next peek at the latest.
            DWORD slice = timeout_ms - waited < 50 ? timeout_ms - waited : 50;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, slice, QS_ALLPOSTMESSAGE);
        }
    }

    ::testing::AssertionResult notified() {
        MSG m;
        if (!next_message(&m, ARRIVES_MS))
            return ::testing::AssertionFailure() << "no message within " << ARRIVES_MS << " ms";
        if (m.message != NOTIFY || m.wParam != static_cast<WPARAM>(rx) ||
            WSAGETSELECTEVENT(m.lParam) != FD_READ || WSAGETSELECTERROR(m.lParam) != 0)
            return ::testing::AssertionFailure()
                   << "message " << m.message << " wparam " << m.wParam << " lparam " << m.lParam;
        return ::testing::AssertionSuccess();
    }

    bool quiet() {
        MSG m;
        return !next_message(&m, QUIET_MS);
    }

    HWND window = nullptr;
    plat::socket_t rx = plat::NO_SOCKET;
    plat::socket_t tx = plat::NO_SOCKET;
    plat::sockaddr_v4 rx_at{};
};

TEST_F(UdpNotify, FdReadPerReadinessAndTheNextAfterEachReceiveWhileDataWait) {
    ASSERT_TRUE(plat::udp_notify_start(rx, window, NOTIFY));
    send(2);
    EXPECT_TRUE(notified());
    EXPECT_TRUE(quiet());  // two datagrams wait, but nothing was received

    ASSERT_EQ(receive_one(), 4);
    EXPECT_TRUE(notified());
    ASSERT_EQ(receive_one(), 4);
    EXPECT_TRUE(quiet());  // empty now

    // Non-blocking, as the registration made it.
    EXPECT_EQ(receive_one(), plat::SOCK_FAIL);
    EXPECT_EQ(plat::last_error(), plat::ERR_WOULDBLOCK);
    send(1);
    EXPECT_TRUE(notified());
}

TEST_F(UdpNotify, StopEndsTheMessagesAndIsHarmlessWithoutAStart) {
    plat::udp_notify_stop(tx);  // never started
    ASSERT_TRUE(plat::udp_notify_start(rx, window, NOTIFY));
    plat::udp_notify_stop(rx);
    send(1);
    EXPECT_TRUE(quiet());

    // A new start notifies the datagram that waits.
    ASSERT_TRUE(plat::udp_notify_start(rx, window, NOTIFY));
    EXPECT_TRUE(notified());
}

}  // namespace
