// Commands to users over UDP: the frames on the wire, the table effects and
// the texts of the closing commands.
#include "service_fixture.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace {

using namespace testing_support;

// The tests compare these raw bytes with the service's text, so they must not be re-encoded.
const char EXIT_GBK[] = "\xcd\xcb\xb3\xf6";  // the logout word

// "**[id] <exit> YYYY-MM-DD hh:mm:ss\r\n"
void expect_close_line(const char* text, const std::string& id) {
    const std::string head = "**[" + id + "] " + EXIT_GBK + " ";
    const std::string s(text);
    // For the id QUIET the head is 3 + 5 + 2 + 4 + 1 = 15 bytes, so the whole line is 36. A wrong
    // size returns here, before the indexing and substr below could run past a short text, but it
    // does not end the calling test.
    ASSERT_EQ(s.size(), head.size() + 19 + 2) << s;
    EXPECT_EQ(s.substr(0, head.size()), head);
    // The time varies from run to run, so only its first character is checked. The cast matters
    // because isdigit is undefined for negative char values.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(s[head.size()])));
    EXPECT_EQ(s.substr(s.size() - 2), "\r\n");
}

// A data frame from the centre: the terminal's layout with type 0x89.
bytes centre_data_frame(const std::string& id, const bytes& payload) {
    bytes f = udp_data_frame(id, payload);
    // Byte 1 is the frame type; the rest stays as udp_data_frame laid it out.
    f[1] = 0x89;
    return f;
}

class Commands : public UdpService {
protected:
    void SetUp() override {
        UdpService::SetUp();
        start(WORK_MODE_BLOCKING);
    }
};

TEST_F(Commands, SendCmdMapsCodesToFrameTypes) {
    udp_terminal t;
    // Codes without a type of their own, such as 0, 10 and 200, expect 0x84. Code 257 is 0x101,
    // whose low byte is 1, and expects the same 0x81 as code 1.
    const struct {
        std::uint32_t code;
        std::uint8_t type;
    } rows[] = {{1, 0x81}, {2, 0x82}, {3, 0x84},  {4, 0x84}, {5, 0x85},   {6, 0x83},
                {7, 0x84}, {8, 0x84}, {10, 0x84}, {0, 0x84}, {200, 0x84}, {257, 0x81}};
    for (const auto& r : rows) {
        ASSERT_EQ(send_cmd(LOOPBACK, t.port(), "12345678901", r.code), 0);
        bytes got;
        ASSERT_TRUE(t.receive(&got)) << r.code;
        EXPECT_EQ(got, header_frame(r.type, "12345678901")) << r.code;
    }
    // Each row took its own frame off the socket, so anything arriving now would come from this
    // refused call or be a duplicate.
    EXPECT_EQ(send_cmd(LOOPBACK, t.port(), nullptr, 1), -1);
    EXPECT_TRUE(t.quiet_for(20));
}

TEST_F(Commands, SendDataLayoutsAndLimits) {
    udp_terminal t;
    bytes got;
    ASSERT_EQ(send_data(LOOPBACK, t.port(), "ID", "\x01\x02\x03", 3), 0);
    ASSERT_TRUE(t.receive(&got));
    EXPECT_EQ(got, centre_data_frame("ID", {1, 2, 3})) << hex(got);

    // A null pointer is accepted with length 0 and gives a bare header; with length 1, below, it
    // is refused.
    ASSERT_EQ(send_data(LOOPBACK, t.port(), "ID", nullptr, 0), 0);
    ASSERT_TRUE(t.receive(&got));
    EXPECT_EQ(got, header_frame(0x89, "ID"));

    bytes big(1024, 0xAB);
    ASSERT_EQ(send_data(LOOPBACK, t.port(), "ID", big.data(), 1024), 0);
    ASSERT_TRUE(t.receive(&got));
    // 1,024 bytes of payload plus 16 bytes of framing.
    EXPECT_EQ(got.size(), 1040u);

    bytes too_big(1025, 0);
    EXPECT_EQ(send_data(LOOPBACK, t.port(), "ID", too_big.data(), 1025), -1);
    EXPECT_EQ(send_data(LOOPBACK, t.port(), "ID", nullptr, 1), -1);
    EXPECT_EQ(send_data(LOOPBACK, t.port(), nullptr, "x", 1), -1);
    // One wait covers all three refused calls above.
    EXPECT_TRUE(t.quiet_for(20));
}

TEST_F(Commands, SendUserDataReachesOnlineUsersOnly) {
    udp_terminal t;
    add_user("ONLINE", t);
    ASSERT_EQ(do_send_user_data("ONLINE", "hi", 2, 0), 0);
    bytes got;
    ASSERT_TRUE(t.receive(&got));
    EXPECT_EQ(got, centre_data_frame("ONLINE", {'h', 'i'}));

    // Length 0 is refused here, although send_data accepts it.
    EXPECT_EQ(do_send_user_data("ONLINE", "hi", 0, 0), -1);
    EXPECT_EQ(do_send_user_data("ONLINE", "hi", 1025, 0), -1);
    EXPECT_EQ(do_send_user_data("NOBODY", "hi", 2, 0), -1);
    // Logged out: the entry keeps its id but is free.
    t.send_to(port, header_frame(0x02, "ONLINE"));
    data_record rec;
    // The logout takes effect only when a read handles it, so this must come before the next send.
    ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
    // Left unread, this answer would make quiet_for below fail.
    ASSERT_TRUE(t.receive(&got));  // the logout answer
    EXPECT_EQ(do_send_user_data("ONLINE", "hi", 2, 0), -1);
    EXPECT_TRUE(t.quiet_for(20));
}

TEST_F(Commands, CloseOneUserQuietlyOrTellingIt) {
    udp_terminal t;
    add_user("QUIET", t);
    add_user("TOLD", t);
    char text[128] = "untouched";

    ASSERT_EQ(do_close_one_user("QUIET", text), 0);
    expect_close_line(text, "QUIET");
    EXPECT_TRUE(t.quiet_for(30));
    user_info u;
    // QUIET was added first, so it is entry 0. Closing clears the id as well as the online flag,
    // whereas a logout frame clears only the flag.
    ASSERT_EQ(get_user_at(0, &u), 0);
    EXPECT_STREQ(u.user_id, "");
    EXPECT_EQ(u.online, 0);
    EXPECT_EQ(u.port, t.port());  // the rest stays
    // The successful close overwrote the marker, so it is set again to show that a failed close
    // writes nothing.
    std::strcpy(text, "untouched");
    EXPECT_EQ(do_close_one_user("QUIET", text), -1);
    EXPECT_STREQ(text, "untouched");

    ASSERT_EQ(do_close_one_user2("TOLD", text), 0);
    expect_close_line(text, "TOLD");
    bytes got;
    ASSERT_TRUE(t.receive(&got));
    EXPECT_EQ(got, header_frame(0x82, "TOLD"));
    EXPECT_EQ(do_close_one_user2("TOLD", nullptr), -1);
    EXPECT_EQ(do_close_one_user(nullptr, text), -1);
    EXPECT_EQ(get_online_user_amount(), 0);
}

// The lookup compares 11 characters, so a longer id closes the user whose
// id it begins with; the line names that user as the table holds it, and
// stays within the 1,280 bytes the header promises. (It held the id as
// given: 3,011 characters wrote 3,042 bytes.)
TEST_F(Commands, ALongIdClosesItsUserAndTheLineNamesTheTablesId) {
    udp_terminal t;
    const std::string id = "13900000001";
    const std::string given = id + std::string(3000, 'X');
    for (int told = 0; told < 2; ++told) {
        SCOPED_TRACE(told);
        // Each round closes the user, so it has to be added again. Round 0 closes quietly, round 1
        // sends the 0x82 frame.
        add_user(id.c_str(), t);
        std::vector<char> text(1280 + 4000, '#');  // the promised size, then room to see past it
        ASSERT_EQ((told ? do_close_one_user2 : do_close_one_user)(given.c_str(), text.data()), 0);
        expect_close_line(text.data(), id);
        // With an 11-character id the line is 42 bytes: its terminator is at index 42, and index
        // 43 must still hold the fill character.
        EXPECT_EQ(text[std::strlen(text.data()) + 1], '#') << "nothing past the line";
        EXPECT_EQ(get_online_user_amount(), 0);
        if (told) {
            bytes got;
            ASSERT_TRUE(t.receive(&got));
            EXPECT_EQ(got, header_frame(0x82, id));
        }
    }
}

TEST_F(Commands, CloseAllUsersInIndexOrderSkippingTheReservedId) {
    udp_terminal t;
    add_user("FIRST", t);
    // Placed at index 1, between ordinary users, so that the loop must step over it and go on.
    add_user("00000000000", t);
    add_user("SECOND", t);
    add_user("THIRD", t);
    char text[128];
    ASSERT_EQ(do_close_all_user2(text), 0);
    for (const char* id : {"FIRST", "SECOND", "THIRD"}) {
        bytes got;
        ASSERT_TRUE(t.receive(&got)) << id;
        EXPECT_EQ(got, header_frame(0x82, id));
    }
    EXPECT_TRUE(t.quiet_for(30));
    // Three users were closed, but the text holds a single line, that of the last one;
    // expect_close_line would fail on the length if lines were joined.
    expect_close_line(text, "THIRD");
    EXPECT_EQ(get_online_user_amount(), 1);
    user_info reserved;
    ASSERT_EQ(get_user_at(1, &reserved), 0);
    EXPECT_EQ(reserved.online, 1);

    // Nobody left to close: the text stays, the result is 0.
    std::strcpy(text, "untouched");
    // Removes the reserved user too, which the close left online.
    DeleteAllUser();
    // Closing nobody counts as success here, while closing a single unknown user returns -1.
    EXPECT_EQ(do_close_all_user(text), 0);
    EXPECT_STREQ(text, "untouched");

    add_user("QUIET1", t);
    add_user("QUIET2", t);
    ASSERT_EQ(do_close_all_user(text), 0);
    expect_close_line(text, "QUIET2");
    EXPECT_EQ(get_online_user_amount(), 0);
    EXPECT_TRUE(t.quiet_for(30));
}

TEST_F(Commands, ControlCommandsSendWhileRunningAndAlwaysAnswerMinusOne) {
    udp_terminal t;
    add_user("CTRL", t);
    const struct {
        std::int32_t(QUARN_CALL* command)(const char*, std::int32_t);
        std::uint8_t type;
    } rows[] = {{do_disconnect_ppp_link, 0x83},
                {do_stop_send_data, 0x84},
                {do_start_send_data, 0x84},
                {do_flush_cache_data, 0x84}};
    for (const auto& r : rows) {
        // The result is -1 even though the frame goes out, so only the receive below can show that
        // the command worked.
        EXPECT_EQ(r.command("CTRL", 0), -1);
        bytes got;
        ASSERT_TRUE(t.receive(&got));
        EXPECT_EQ(got, header_frame(r.type, "CTRL"));
        // An unknown or null id gives the same -1, but no frame; the wait after the loop checks
        // that.
        EXPECT_EQ(r.command("NOBODY", 0), -1);
        EXPECT_EQ(r.command(nullptr, 0), -1);
    }
    EXPECT_TRUE(t.quiet_for(30));
    EXPECT_EQ(get_online_user_amount(), 1);  // the table is not changed
}

TEST_F(Commands, DeleteOneUserWhileRunningAndClosingWhileStopped) {
    udp_terminal t;
    add_user("DEL", t);
    add_user("LATER", t);
    // Deleting sends the user nothing, and the second call finds no entry to delete.
    ASSERT_EQ(delete_one_user("DEL", 0), 0);
    EXPECT_EQ(delete_one_user("DEL", 0), -1);
    EXPECT_TRUE(t.quiet_for(20));

    ASSERT_EQ(stop_gprs_server(nullptr), 0);
    // LATER is still in the table: the refusal comes from the stopped service, as the successful
    // close below shows.
    EXPECT_EQ(delete_one_user("LATER", 0), -1);
    char text[128];
    ASSERT_EQ(do_close_one_user2("LATER", text), 0);  // works stopped, the frame goes nowhere
    expect_close_line(text, "LATER");
    EXPECT_EQ(get_online_user_amount(), 0);
}

}  // namespace
