// Users over TCP: a logon binds the connection and every answer goes on it;
// a closed connection of a logged-on user yields a logout; a newer logon of
// the same id replaces the older connection; the closing commands.
#include "host_window.h"
#include "tcp_fixture.h"

namespace {

using namespace testing_support;

using Users = TcpService;

user_info g_logout_seen;
int g_logouts = 0;
void QUARN_CALL count_logout(user_info* u) {
    g_logout_seen = *u;
    ++g_logouts;
}

TEST_F(Users, ALogonIsAnsweredAndLaterFramesGoOnTheSameConnection) {
    start(WORK_MODE_BLOCKING);
    tcp_terminal other(port);  // connected first, never logged on
    tcp_terminal t(port);
    log_on(t, "U1");

    user_info u{};
    ASSERT_EQ(get_user_info("U1", &u), 0);
    EXPECT_EQ(u.online, 1);
    EXPECT_EQ(u.addr, LOOPBACK);  // the connection's peer

    const std::uint8_t data[] = {0x10, 0x20, 0x30};
    EXPECT_EQ(send_data(0, 0, "U1", data, sizeof data), 0);  // address and port unused
    bytes got;
    ASSERT_TRUE(t.receive(&got, 19));
    bytes expected = tcp_data_frame("U1", bytes(data, data + 3));
    expected[1] = 0x89;  // data to a terminal
    EXPECT_EQ(got, expected);

    EXPECT_EQ(DoReadParam(0, 0, "U1"), 1u);
    ASSERT_TRUE(t.receive(&got, 16));
    EXPECT_EQ(got[0], 0x7B);
    EXPECT_STREQ(reinterpret_cast<const char*>(&got[4]), "U1");
    EXPECT_TRUE(other.quiet_for(100)) << "nothing for the unbound connection";

    EXPECT_EQ(send_cmd(0, 0, "NOBODY", 0), -1);
    EXPECT_EQ(DoUpdateParam(0, 0, "NOBODY"), 0u);
    EXPECT_EQ(send_cmd(0, 0, "", 0), -1) << "an empty id names no connection";
    EXPECT_TRUE(other.quiet_for(100));
}

TEST_F(Users, AClosedLoggedOnConnectionGivesOneLogoutWithoutAddress) {
    start(WORK_MODE_BLOCKING);
    SetLogoutCALLBACK(count_logout);
    g_logouts = 0;
    tcp_terminal never(port);
    tcp_terminal t(port);
    log_on(t, "GONE");
    never.close();
    t.close();

    data_record rec;
    ASSERT_EQ(read_next(&rec), 0);
    EXPECT_EQ(rec.type, FRAME_LOGOUT);
    EXPECT_STREQ(rec.user_id, "GONE");
    EXPECT_EQ(g_logouts, 1);
    EXPECT_STREQ(g_logout_seen.user_id, "GONE");
    EXPECT_EQ(g_logout_seen.addr, 0u);
    EXPECT_EQ(g_logout_seen.port, 0u);
    EXPECT_TRUE(no_frame_for(300)) << "none for the connection that never logged on";
}

TEST_F(Users, ASecondLogonOfTheSameIdClosesTheFirstConnectionWithoutLogout) {
    start(WORK_MODE_BLOCKING);
    tcp_terminal first(port);
    log_on(first, "TWICE");
    tcp_terminal second(port);
    log_on(second, "TWICE");
    EXPECT_TRUE(first.closed_by_peer());
    EXPECT_TRUE(no_frame_for(300)) << "no logout for the replaced connection";
    EXPECT_EQ(send_cmd(0, 0, "TWICE", CMD_LOGON_ACK), 0);
    bytes got;
    ASSERT_TRUE(second.receive(&got, 16));
    EXPECT_EQ(got, header_frame(0x81, "TWICE"));
}

// The first slot holding an id decides: while it is free (its peer gone,
// the logout not read yet) nothing is sent, even to a newer connection with
// that id; reading the logout unbinds that slot only.
TEST_F(Users, TheFirstSlotHoldingAnIdDecidesWhereItsFramesGo) {
    host_window window;
    start(WORK_MODE_MESSAGE, window.handle(), 0x0401);
    std::uint32_t m = 0;
    std::uintptr_t w = 0;
    std::intptr_t l = 0;
    tcp_terminal first(port);
    tcp_terminal second(port);
    first.send(logon_frame("SAME", 0x0A000001u, 7000));
    ASSERT_TRUE(window.wait_message(&m, &w, &l, 3000));
    data_record rec;
    ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
    ASSERT_EQ(rec.type, FRAME_LOGON);
    bytes got;
    ASSERT_TRUE(first.receive(&got, 16));

    second.send(logon_frame("SAME", 0x0A000001u, 7000));
    ASSERT_TRUE(window.wait_message(&m, &w, &l, 3000));
    first.close();
    ASSERT_TRUE(window.wait_message(&m, &w, &l, 3000));  // the logout made for it

    ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);  // the second logon
    ASSERT_EQ(rec.type, FRAME_LOGON);
    EXPECT_TRUE(second.quiet_for(200)) << "the answer found the free first slot";
    EXPECT_EQ(send_cmd(0, 0, "SAME", CMD_LOGON_ACK), -1);

    ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
    ASSERT_EQ(rec.type, FRAME_LOGOUT);
    // The logout's answer now finds the second connection, the next slot
    // holding the id.
    ASSERT_TRUE(second.receive(&got, 16));
    EXPECT_EQ(got, header_frame(0x82, "SAME"));
    EXPECT_EQ(send_cmd(0, 0, "SAME", CMD_LOGON_ACK), 0);
    ASSERT_TRUE(second.receive(&got, 16));
    EXPECT_EQ(got, header_frame(0x81, "SAME"));
}

TEST_F(Users, ClosingCommandsUnbindOrCloseTheConnections) {
    start(WORK_MODE_BLOCKING);
    tcp_terminal a(port), b(port), c(port);
    log_on(a, "A");
    log_on(b, "B");
    log_on(c, "C");

    // Without telling: the connection stays, but no longer belongs to A.
    EXPECT_EQ(do_close_one_user("A", nullptr), 0);
    EXPECT_EQ(send_cmd(0, 0, "A", 0), -1);
    EXPECT_TRUE(a.quiet_for(200));

    // Telling all: the logout answer goes out, then the connection closes.
    EXPECT_EQ(do_close_all_user2(nullptr), 0);
    bytes got;
    for (tcp_terminal* t : {&b, &c}) {
        ASSERT_TRUE(t->receive(&got, 16));
        EXPECT_EQ(got[1], 0x82);
        EXPECT_TRUE(t->closed_by_peer());
    }
    EXPECT_TRUE(no_frame_for(300)) << "no logout for connections the host closed";
    EXPECT_TRUE(a.quiet_for(100));

    // Quietly closing all: A logs on again and is unbound, its connection kept.
    log_on(a, "A");
    EXPECT_EQ(do_close_all_user(nullptr), 0);
    EXPECT_EQ(send_cmd(0, 0, "A", 0), -1);
    EXPECT_TRUE(a.quiet_for(200));
    EXPECT_EQ(get_online_user_amount(), 0);
}

}  // namespace
