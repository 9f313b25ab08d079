// Users over TCP: a logon binds the connection and every answer goes on it;
// a closed connection of a logged-on user yields a logout, also when it
// closes right after its logon and when the centre finds it dead; a newer
// logon of the same id replaces the older connection; the closing commands.
#include "host_reader.h"
#include "host_window.h"
#include "tcp_fixture.h"
#include "time_scale.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testing_support;

using Users = TcpService;
using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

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

// The next read of a frame that t sends: its result, record and text.
std::int32_t read_sent(tcp_terminal& t, const bytes& frame, data_record* rec, char* text) {
    t.send(frame);
    std::strcpy(text, "untouched");
    const auto end = clock_type::now() + milliseconds(3000);
    for (;;) {
        const std::int32_t r = do_read_proc(rec, text, 0);
        if (r != 0 || rec->type != 0 || clock_type::now() > end) return r;
        std::this_thread::sleep_for(milliseconds(5));
    }
}

// A connection speaks as the user it logged on as, and before its logon
// sends only a logon: any other frame is refused like a bad one and the
// real terminal is untouched. (Frames were taken by the id they carried: a
// connection that never logged on sent data as A, and its logout took A
// offline and unbound it.)
TEST_F(Users, AConnectionSpeaksOnlyAsTheUserItLoggedOnAs) {
    start(WORK_MODE_BLOCKING);
    tcp_terminal a(port), stranger(port);
    log_on(a, "A");
    data_record rec;
    char text[64];
    const struct {
        const char* what;
        bytes frame;
    } refused[] = {
        {"data as A before a logon", tcp_data_frame("A", {1, 2})},
        {"a logout as A before a logon", header_frame(0x02, "A")},
        {"a data reply before a logon", header_frame(0x05, "S")},
        {"an unknown type before a logon", header_frame(0x42, "S")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_sent(stranger, c.frame, &rec, text), -1);
        EXPECT_STREQ(text, "Error packet\r\n");
        EXPECT_EQ(rec.type, 0);
        EXPECT_STREQ(rec.user_id, "");
    }
    // Once logged on as S, it speaks as S and as nobody else.
    log_on(stranger, "S");
    EXPECT_EQ(read_sent(stranger, tcp_data_frame("A", {3}), &rec, text), -1);
    EXPECT_EQ(read_sent(stranger, logon_frame("A", 1, 1), &rec, text), -1);
    EXPECT_EQ(read_sent(stranger, header_frame(0x02, "A"), &rec, text), -1);
    ASSERT_EQ(read_sent(stranger, tcp_data_frame("S", {4}), &rec, text), 0);
    EXPECT_EQ(rec.type, FRAME_DATA);
    EXPECT_STREQ(rec.user_id, "S");
    // Taken off the table by the host, its connection still speaks as S
    // (its data come as not logged on) and still as nobody else.
    ASSERT_EQ(do_close_one_user("S", nullptr), 0);
    ASSERT_EQ(read_sent(stranger, tcp_data_frame("S", {5}), &rec, text), 0);
    EXPECT_EQ(rec.type, RECORD_DATA_NOT_ONLINE);
    EXPECT_EQ(read_sent(stranger, tcp_data_frame("A", {6}), &rec, text), -1);

    // A was untouched: online, still bound to its connection, told nothing.
    user_info u{};
    ASSERT_EQ(get_user_info("A", &u), 0);
    EXPECT_EQ(u.online, 1);
    EXPECT_TRUE(a.quiet_for(100));
    EXPECT_EQ(send_cmd(0, 0, "A", CMD_DATA_ACK), 0);
    bytes got;
    ASSERT_TRUE(a.receive(&got, 16));
    EXPECT_EQ(got, header_frame(0x85, "A"));
    EXPECT_TRUE(stranger.quiet_for(100));
}

// A parameter reply is taken only from an online user on the connection
// bound to it. (A reply was taken from anyone and replaced the store.)
TEST_F(Users, AParameterReplyIsTakenOnlyOnTheConnectionBoundToItsOnlineUser) {
    start(WORK_MODE_BLOCKING);
    tcp_terminal first(port);
    log_on(first, "P");
    data_record rec;
    char text[64];
    const bytes reply = entry_frame(0x0B, "P", {{1, {'O', 'K'}}});
    ASSERT_EQ(read_sent(first, reply, &rec, text), 0);
    EXPECT_EQ(rec.type, FRAME_PARAM_READ_REPLY);

    // Taken off the table: the connection still speaks as P, but P is
    // neither online nor bound to it.
    ASSERT_EQ(do_close_one_user("P", nullptr), 0);
    EXPECT_EQ(read_sent(first, reply, &rec, text), -1);
    EXPECT_STREQ(text, "Error packet\r\n");
    // P online again on a second connection: the first is not P's.
    tcp_terminal second(port);
    log_on(second, "P");
    EXPECT_EQ(read_sent(first, reply, &rec, text), -1);
    ASSERT_EQ(read_sent(second, reply, &rec, text), 0);
    EXPECT_EQ(rec.type, FRAME_PARAM_READ_REPLY);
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

// Terminals that log on and close at once while the host reads: every
// logon read is followed by the logout of its close, so that nobody is left
// online without a connection.
TEST_F(Users, ConnectionsClosedRightAfterTheirLogonAllLogOut) {
    start(WORK_MODE_BLOCKING);  // a read takes what waits and returns
    host_reader reader(0);
    constexpr int CLIENTS = 4;
    constexpr int EACH = 600;  // bounded: every close leaves a port in TIME_WAIT
    const auto end = clock_type::now() + milliseconds(2500);
    std::vector<std::thread> clients;
    for (int c = 0; c < CLIENTS; ++c)
        clients.emplace_back([&, c] {
            for (int n = 0; n < EACH && clock_type::now() < end; ++n) {
                tcp_terminal t(port);
                t.send(logon_frame("C" + std::to_string(c) + "-" + std::to_string(n), 0x0A000001u,
                                   7000));
                t.close();
            }
        });
    for (std::thread& c : clients) c.join();
    // One that waits for its answer before it closes: on a slow machine
    // the reads may come after every close above, and drop each logon. It
    // tries again while the slots of those closes are not yet freed (the
    // 501st connection is closed at once).
    bool answered = false;
    const auto witness_by = clock_type::now() + milliseconds(15000);
    while (!answered && clock_type::now() < witness_by) {
        tcp_terminal witness(port);
        witness.send(logon_frame("WITNESS", 0x0A000001u, 7000));
        bytes answer;
        answered = witness.receive(&answer, 16, 3000);
        if (!answered) std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_TRUE(answered) << "the witness's logon was never answered";
    // The logons read, and those without a logout yet.
    int logons = 0;
    std::vector<std::string> ghosts;
    auto tally = [&] {
        std::map<std::string, bool> online;
        logons = 0;
        for (const host_reader::seen& r : reader.records()) {
            if (r.type == FRAME_LOGON) {
                ++logons;
                online[r.id] = true;
            } else if (r.type == FRAME_LOGOUT) {
                online[r.id] = false;
            }
        }
        ghosts.clear();
        for (const auto& entry : online)
            if (entry.second) ghosts.push_back(entry.first);
        return ghosts.empty();
    };
    // Until every logon read has its logout (the last close may be seen a
    // while after its logon on a loaded machine), then what may still come.
    const auto all_out_by = clock_type::now() + milliseconds(10000 * time_scale());
    while (!tally() && clock_type::now() < all_out_by)
        std::this_thread::sleep_for(milliseconds(20));
    reader.wait_quiet(milliseconds(300), milliseconds(3000));
    reader.stop();
    tally();
    ASSERT_GT(logons, 0) << "no logon was read";
    EXPECT_TRUE(ghosts.empty()) << ghosts.size() << " of " << logons
                                << " logons have no logout, the first " << ghosts.front();
    EXPECT_EQ(get_online_user_amount(), 0);
}

// A terminal that never reads what it is sent (its receive buffer small, so
// that the centre's send buffer fills soon): a send that cannot go on is
// given up after about 2 s, the connection is closed as dead and its logout
// read once; the host's reads go on, and another terminal is served.
TEST_F(Users, ATerminalThatNeverReadsIsClosedAsDeadWithOneLogout) {
    start(WORK_MODE_BLOCKING);
    tcp_terminal dead(port, 1024);
    ASSERT_TRUE(dead.connected());
    log_on(dead, "DEAD");   // the last it reads
    host_reader reader(1);  // every data frame is acknowledged
    // It sends no more than a few frames ahead of the host's reads: a flood
    // would fill the centre's queue, which drops every frame beyond its
    // bound, the logout among them.
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        const bytes frame = tcp_data_frame("DEAD", bytes(32, 0x5A));
        for (std::uint64_t sent = 0; sending; ++sent) {
            while (sending && sent > reader.data_read() + 64)
                std::this_thread::sleep_for(milliseconds(1));
            if (!dead.send(frame)) break;
        }
    });
    // Also on a failed check: a read that stays in its send ends once the
    // terminal closes.
    struct at_exit {
        std::function<void()> run;
        ~at_exit() { run(); }
    } cleanup{[&] {
        sending = false;
        if (sender.joinable()) sender.join();
        dead.close();
        reader.stop();
    }};
    auto dead_logouts = [&] {
        int n = 0;
        for (const host_reader::seen& r : reader.records())
            if (r.type == FRAME_LOGOUT && r.id == "DEAD") ++n;
        return n;
    };

    // The send buffer is full once a read stays in its send.
    const auto give_up_at = clock_type::now() + milliseconds(20000);
    while (reader.in_read() < milliseconds(300)) {
        ASSERT_LT(clock_type::now(), give_up_at) << "the centre's send buffer never filled";
        std::this_thread::sleep_for(milliseconds(5));
    }
    tcp_terminal live(port);
    live.send(logon_frame("LIVE", 0x0A000001u, 7000));

    while (dead_logouts() == 0) {
        ASSERT_LT(std::chrono::duration_cast<milliseconds>(reader.in_read()).count(), 10000)
            << "the host's read made no progress for 10 s: it stays in a send";
        ASSERT_LT(clock_type::now(), give_up_at) << "no logout for the dead terminal";
        std::this_thread::sleep_for(milliseconds(5));
    }
    // The read whose answer found the buffer full waited out the send's
    // bound, and no longer.
    EXPECT_GE(reader.longest_read_ms(), 1500);
    EXPECT_LT(reader.longest_read_ms(), 4500) << "the send to the dead terminal was not bounded";

    bytes got;
    ASSERT_TRUE(live.receive(&got, 16, 5000));
    EXPECT_EQ(got, header_frame(0x81, "LIVE"));
    live.send(tcp_data_frame("LIVE", {0x01}));
    ASSERT_TRUE(live.receive(&got, 16, 3000));
    EXPECT_EQ(got, header_frame(0x85, "LIVE"));

    reader.wait_quiet(milliseconds(300), milliseconds(3000));
    EXPECT_EQ(dead_logouts(), 1);
    user_info u{};
    ASSERT_EQ(get_user_info("DEAD", &u), 0);
    EXPECT_EQ(u.online, 0);
    sending = false;
    sender.join();
    EXPECT_TRUE(dead.closed_by_peer()) << "the centre closed the dead connection";
}

}  // namespace
