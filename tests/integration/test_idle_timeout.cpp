// The idle timeout: silent TCP connections are closed as if their terminal
// had closed them, silent UDP users are taken offline with a logout record,
// in every work mode; with the timeout at 0 nothing of that happens.
#include "host_window.h"
#include "tcp_fixture.h"

#include <chrono>
#include <thread>

namespace {

using namespace testing_support;

using clock_type = std::chrono::steady_clock;
constexpr std::uint32_t MESSAGE_ID = 0x0403;

TEST(IdleTimeoutSetting, TakesZeroAndUpAndRefusesANegativeValue) {
    EXPECT_EQ(SetIdleTimeout(5), 0);
    EXPECT_EQ(SetIdleTimeout(0), 0);
    EXPECT_EQ(SetIdleTimeout(-1), -1);
    EXPECT_EQ(SetIdleTimeout(-100000), -1);
}

// Reads until a record of the type comes or timeout_ms pass: its record.
data_record read_until(std::uint8_t type, int timeout_ms) {
    const auto end = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    data_record rec{};
    while (clock_type::now() < end) {
        if (do_read_proc(&rec, nullptr, 0) == 0 && rec.type == type) return rec;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    rec.type = 0;
    return rec;
}

bool is_online(const char* id) {
    user_info u{};
    return get_user_info(id, &u) == 0 && u.online == 1;
}

using TcpIdle = TcpService;

TEST_F(TcpIdle, ASilentConnectionIsClosedWithOneLogoutAndABusyOneStays) {
    start(WORK_MODE_NONBLOCKING);
    tcp_terminal silent(port), busy(port), anonymous(port);
    log_on(silent, "SILENT");
    log_on(busy, "BUSY");
    ASSERT_EQ(SetIdleTimeout(1), 0);

    // busy sends every 300 ms; the read takes its data as they come.
    const auto end = clock_type::now() + std::chrono::milliseconds(3500);
    int logouts = 0;
    while (clock_type::now() < end) {
        busy.send(tcp_data_frame("BUSY", {0x01}));
        const auto pause = clock_type::now() + std::chrono::milliseconds(300);
        while (clock_type::now() < pause) {
            data_record rec;
            if (do_read_proc(&rec, nullptr, 0) == 0 && rec.type == FRAME_LOGOUT) {
                EXPECT_STREQ(rec.user_id, "SILENT");
                ++logouts;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_EQ(logouts, 1);
    EXPECT_TRUE(silent.closed_by_peer(100));
    EXPECT_TRUE(anonymous.closed_by_peer(100)) << "a connection never logged on goes too";
    EXPECT_FALSE(is_online("SILENT"));
    EXPECT_TRUE(is_online("BUSY"));
    EXPECT_FALSE(busy.closed_by_peer(50));
}

TEST_F(TcpIdle, WithoutTheTimeoutASilentConnectionStays) {
    start(WORK_MODE_NONBLOCKING);
    tcp_terminal t(port);
    log_on(t, "QUIET");
    EXPECT_EQ(read_until(FRAME_LOGOUT, 2500).type, 0);
    EXPECT_FALSE(t.closed_by_peer(50));
    EXPECT_TRUE(is_online("QUIET"));
}

class UdpIdle : public UdpService {
protected:
    // Logs on id from t and reads the logon, in whatever mode runs.
    void log_on_any_mode(udp_terminal& t, const std::string& id) {
        t.send_to(port, logon_frame(id, 0x0A000001u, 7000));
        ASSERT_EQ(read_until(FRAME_LOGON, 3000).type, FRAME_LOGON);
        bytes answer;
        ASSERT_TRUE(t.receive(&answer));
        ASSERT_EQ(answer, header_frame(0x81, id));
    }
};

// A logout record comes for the silent user, through the logout handler
// (its 0x82 answer goes to where the user was last heard from), in each
// work mode; in the message mode a notification announces it.
TEST_F(UdpIdle, ASilentUserGetsALogoutRecordInEveryWorkMode) {
    for (std::int32_t mode : {WORK_MODE_BLOCKING, WORK_MODE_NONBLOCKING, WORK_MODE_MESSAGE}) {
        SCOPED_TRACE(mode);
        host_window window;
        start(WORK_MODE_NONBLOCKING);
        udp_terminal t;
        log_on_any_mode(t, "GONE");
        ASSERT_EQ(stop_gprs_server(nullptr), 0);
        // The table outlives the stop; the next start clears it, so the user
        // is added again as the host would.
        start(mode, mode == WORK_MODE_MESSAGE ? window.handle() : nullptr, MESSAGE_ID);
        add_user("GONE", t);
        user_info u{};
        ASSERT_EQ(get_user_info("GONE", &u), 0);
        const std::uint32_t then = plat::now_seconds();
        std::memcpy(u.last_time, &then, sizeof then);
        ASSERT_EQ(DeleteAllUser(), 0);
        ASSERT_EQ(AddOneUser(&u), 0);
        ASSERT_EQ(SetIdleTimeout(1), 0);

        data_record rec{};
        if (mode == WORK_MODE_MESSAGE) {
            std::uint32_t m = 0;
            std::uintptr_t w = 0;
            std::intptr_t l = 0;
            ASSERT_TRUE(window.wait_message(&m, &w, &l, 4000)) << "no notification";
            EXPECT_EQ(m, MESSAGE_ID);
            EXPECT_EQ(l, 1);
            EXPECT_EQ(do_read_proc(&rec, nullptr, 0), 0);
        } else if (mode == WORK_MODE_BLOCKING) {
            EXPECT_EQ(do_read_proc(&rec, nullptr, 0), 0);  // returns without a datagram
        } else {
            rec = read_until(FRAME_LOGOUT, 4000);
        }
        EXPECT_EQ(rec.type, FRAME_LOGOUT);
        EXPECT_STREQ(rec.user_id, "GONE");
        EXPECT_NE(rec.recv_time[0], '\0');
        EXPECT_FALSE(is_online("GONE"));
        bytes answer;
        ASSERT_TRUE(t.receive(&answer));
        EXPECT_EQ(answer, header_frame(0x82, "GONE"));
        SetIdleTimeout(0);
        ASSERT_EQ(stop_gprs_server(nullptr), 0);
    }
}

TEST_F(UdpIdle, AUserThatKeepsSendingStaysAndWithoutTheTimeoutNobodyGoes) {
    start(WORK_MODE_NONBLOCKING);
    udp_terminal busy, quiet;
    log_on_any_mode(busy, "BUSY");
    log_on_any_mode(quiet, "QUIET");
    ASSERT_EQ(read_until(FRAME_LOGOUT, 2200).type, 0) << "no timeout, no logout";

    ASSERT_EQ(SetIdleTimeout(2), 0);
    const auto end = clock_type::now() + std::chrono::milliseconds(4000);
    int quiet_logouts = 0;
    while (clock_type::now() < end) {
        busy.send_to(port, udp_data_frame("BUSY", {0x01}));
        data_record rec;
        for (int i = 0; i < 30; ++i) {
            if (do_read_proc(&rec, nullptr, 0) == 0 && rec.type == FRAME_LOGOUT) {
                EXPECT_STREQ(rec.user_id, "QUIET");
                ++quiet_logouts;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(quiet_logouts, 1);
    EXPECT_TRUE(is_online("BUSY"));
    EXPECT_FALSE(is_online("QUIET"));
}

void QUARN_CALL ignore_logout(user_info*) {}

// A host logout handler that leaves the user online still gets one record:
// the user is taken offline after the handler, not announced again.
TEST_F(UdpIdle, AHostHandlerThatKeepsTheUserGetsOneRecordOnly) {
    start(WORK_MODE_NONBLOCKING);
    udp_terminal t;
    log_on_any_mode(t, "KEPT");
    SetLogoutCALLBACK(ignore_logout);
    ASSERT_EQ(SetIdleTimeout(1), 0);
    EXPECT_EQ(read_until(FRAME_LOGOUT, 4000).type, FRAME_LOGOUT);
    EXPECT_FALSE(is_online("KEPT"));
    EXPECT_EQ(read_until(FRAME_LOGOUT, 1500).type, 0);
}

// In the message mode a datagram and an idle logout that fall due together
// are both delivered, one read per notification, and the datagrams after
// them still get their notifications.
TEST_F(UdpIdle, MessageModeDeliversDatagramsBesideIdleLogouts) {
    host_window window;
    start(WORK_MODE_MESSAGE, window.handle(), MESSAGE_ID);
    udp_terminal gone, live;
    gone.send_to(port, logon_frame("GONE", 0x0A000001u, 7000));
    live.send_to(port, logon_frame("LIVE", 0x0A000001u, 7000));
    int logons = 0, logouts = 0, data = 0;
    auto serve = [&](int ms) {
        std::uint32_t m = 0;
        std::uintptr_t w = 0;
        std::intptr_t l = 0;
        const auto end = clock_type::now() + std::chrono::milliseconds(ms);
        while (clock_type::now() < end) {
            if (!window.wait_message(&m, &w, &l, 50)) continue;
            data_record rec;
            if (do_read_proc(&rec, nullptr, 0) != 0) continue;
            if (rec.type == FRAME_LOGON) ++logons;
            if (rec.type == FRAME_LOGOUT) {
                EXPECT_STREQ(rec.user_id, "GONE");
                ++logouts;
            }
            if (rec.type == FRAME_DATA) ++data;
        }
    };
    serve(500);
    ASSERT_EQ(logons, 2);
    ASSERT_EQ(SetIdleTimeout(1), 0);
    // LIVE sends on the edge of GONE's timeout and after it, and on to the
    // end: a pause of its own as long as the timeout would log it out too
    // (times are whole seconds).
    constexpr int SENDS = 10;
    for (int i = 0; i < SENDS; ++i) {
        live.send_to(port, udp_data_frame("LIVE", {static_cast<std::uint8_t>(i)}));
        serve(400);
    }
    EXPECT_EQ(logouts, 1);
    EXPECT_EQ(data, SENDS);
    EXPECT_TRUE(is_online("LIVE"));
}

}  // namespace
