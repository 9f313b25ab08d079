// Parameter frames over UDP: read requests, updates to an address and to
// online users, and the channel-control frame, as a terminal receives them.
#include "service_fixture.h"
#include "tcp_terminal.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace testing_support;

// Exercises the parameter calls over real loopback sockets and compares each datagram a terminal
// receives, byte for byte, with the frame it should be. SetParam builds up a shared list of
// entries, the update calls send that list, and the channel-control call replaces it, so one
// test's entries would reach the next without the clearing in the fixture. DoReadParam and
// DoUpdateParam take an address and return 1 or 0; do_read_param and do_update_param take a user
// id, need that user online and return 0 or -1. The last test runs the full circle from SetParam
// through a terminal's reply to GetParam.
bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// Starts each test with a blocking UDP service already running and no parameters set; tests that
// need another state stop the service themselves.
class ParamExchange : public UdpService {
protected:
    void SetUp() override {
        UdpService::SetUp();
        start(WORK_MODE_BLOCKING);
        ASSERT_EQ(ClearParam(), 0);
    }
    // Clears before the base teardown because the entries belong to the library and not to this
    // object, so they would outlive the test.
    void TearDown() override {
        ClearParam();
        UdpService::TearDown();
    }
    // Filled by SetParam; the tests judge only its return value.
    std::int32_t error = 0;
};

// Bytes 2 and 3 hold the length of the whole frame, high byte first: 0x0011 is 17, made of 4
// leading bytes, 11 for the id, a zero and the closing 0x7B. "ABC" therefore gets 8 zeros of
// padding.
TEST_F(ParamExchange, ReadRequestCarriesTheIdZeroPadded) {
    udp_terminal t;
    const struct {
        const char* id;
        bytes frame;
    } cases[] = {
        {"12345678901",
         {0x7B, 0x8B, 0x00, 0x11, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', 0x00,
          0x7B}},
        {"ABC", {0x7B, 0x8B, 0x00, 0x11, 'A', 'B', 'C', 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x7B}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DoReadParam(LOOPBACK, t.port(), c.id), 1u) << c.id;
        bytes got;
        ASSERT_TRUE(t.receive(&got)) << c.id;
        EXPECT_EQ(got, c.frame) << hex(got);
    }
}

TEST_F(ParamExchange, IdsOfWrongLengthSendNothing) {
    udp_terminal t;
    // With an entry set, an update has something to send, so a refusal below comes from the id
    // alone.
    ASSERT_EQ(SetParam(1, "A", 1, &error), 0);
    // An id without a terminator within 12 characters is too long as well.
    const char unterminated[12] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2'};
    const std::string long_id(100, 'L');
    for (const char* id :
         {"123456789012", "", static_cast<const char*>(nullptr), unterminated, long_id.c_str()}) {
        EXPECT_EQ(DoReadParam(LOOPBACK, t.port(), id), 0u);
        EXPECT_EQ(DoUpdateParam(LOOPBACK, t.port(), id), 0u);
    }
    // The calls by user id report a null id as -1, where the address calls above return 0.
    EXPECT_EQ(do_read_param(nullptr, 0, 0), -1);
    EXPECT_EQ(do_update_param(nullptr, 0), -1);
    EXPECT_TRUE(t.quiet_for(50));
}

// Sending does not use up the entries: three updates in a row carry the same two.
TEST_F(ParamExchange, UpdateSendsTheFrameToEachIdInTurn) {
    udp_terminal t;
    ASSERT_EQ(SetParam(1, "ABCDEFGH", 8, &error), 0);
    ASSERT_EQ(SetParam(7, "\x01\x02", 2, &error), 0);
    const std::vector<entry> entries = {{1, text("ABCDEFGH")}, {7, {0x01, 0x02}}};

    // The longer id first: the shorter one after it must be zero-padded.
    for (const char* id : {"LONGERID123", "AB", "LONGERID123"}) {
        EXPECT_EQ(DoUpdateParam(LOOPBACK, t.port(), id), 1u) << id;
        bytes got;
        ASSERT_TRUE(t.receive(&got)) << id;
        EXPECT_EQ(got, entry_frame(0x8D, id, entries)) << hex(got);
    }
    EXPECT_TRUE(t.quiet_for(20));
}

// Covers three users: one online, one never seen, and one whose table entry remains after its
// logout.
TEST_F(ParamExchange, SendsToOnlineUsersOnly) {
    udp_terminal t;
    add_user("ONLINE", t);
    ASSERT_EQ(SetParam(5, "v1", 2, &error), 0);

    EXPECT_EQ(do_update_param("ONLINE", 0), 0);
    bytes got;
    ASSERT_TRUE(t.receive(&got));
    EXPECT_EQ(got, entry_frame(0x8D, "ONLINE", {{5, text("v1")}})) << hex(got);
    EXPECT_EQ(do_read_param("ONLINE", 0, 0), 0);
    ASSERT_TRUE(t.receive(&got));
    EXPECT_EQ(got.size(), 17u);
    EXPECT_EQ(got[1], 0x8B);

    EXPECT_EQ(do_update_param("NOBODY", 0), -1);
    EXPECT_EQ(do_read_param("NOBODY", 0, 0), -1);

    // Logged on and off again: the entry keeps its id but is not online.
    udp_terminal gone;
    log_on(gone, "GONE");
    gone.send_to(port, header_frame(0x02, "GONE"));
    data_record rec;
    // The logout takes effect when the host reads the frame, so this read must come before the
    // table is inspected.
    ASSERT_EQ(read(&rec), 0);
    // Taken off the socket here, or the quiet check on this terminal at the end would find it.
    ASSERT_TRUE(gone.receive(&got));  // the logout answer
    user_info entry;
    // ONLINE holds entry 0, so GONE is in entry 1. These checks prove the entry still exists, so
    // the -1 results below come from its offline state and not from an unknown id.
    ASSERT_EQ(get_user_at(1, &entry), 0);
    ASSERT_EQ(std::string(entry.user_id), "GONE");
    ASSERT_EQ(entry.online, 0);
    EXPECT_EQ(do_update_param("GONE", 0), -1);
    EXPECT_EQ(do_read_param("GONE", 0, 0), -1);
    EXPECT_TRUE(t.quiet_for(20));
    EXPECT_TRUE(gone.quiet_for(20));
}

TEST_F(ParamExchange, NothingGoesOutWhileStopped) {
    udp_terminal t;
    add_user("ONLINE", t);
    ASSERT_EQ(SetParam(5, "v1", 2, &error), 0);
    ASSERT_EQ(stop_gprs_server(nullptr), 0);
    // ONLINE still counts as online, so the failures below are due to the stop and not to a
    // missing user.
    ASSERT_EQ(get_online_user_amount(), 1);  // the table survives the stop

    EXPECT_EQ(do_update_param("ONLINE", 0), -1);
    EXPECT_EQ(do_read_param("ONLINE", 0, 0), -1);
    EXPECT_EQ(do_change_chlctrllevel_mem("ONLINE", 1, 2, 3, 4, 0), -1);
    // The address calls try, and fail on the closed socket.
    EXPECT_EQ(DoUpdateParam(LOOPBACK, t.port(), "ONLINE"), 0u);
    EXPECT_EQ(DoReadParam(LOOPBACK, t.port(), "ONLINE"), 0u);
    EXPECT_TRUE(t.quiet_for(50));
}

// (A TCP service of its own: the protocol is the start's.)
TEST_F(ParamExchange, OverTcpTheAddressIsNotUsed) {
    udp_terminal t;
    ASSERT_EQ(SetParam(5, "v1", 2, &error), 0);
    // The running service has to stop first, since a selected protocol applies from the next
    // start.
    ASSERT_EQ(stop_gprs_server(nullptr), 0);
    SelectProtocol(PROTOCOL_TCP);
    char started[1024] = {};
    ASSERT_EQ(start_gprs_server(nullptr, 0, free_tcp_port(), started), 0) << started;
    EXPECT_EQ(DoUpdateParam(LOOPBACK, t.port(), "UNBOUND"), 0u);
    EXPECT_EQ(DoReadParam(LOOPBACK, t.port(), "UNBOUND"), 0u);
    // Puts the setting back for later starts; the TCP service already running is not changed by
    // it.
    SelectProtocol(PROTOCOL_UDP);
    EXPECT_TRUE(t.quiet_for(50));
}

// Each level goes out as its low byte only: 0x1FF is sent as 0xFF and 0x100 as 0x00. The entry set
// beforehand must not appear in the frame.
TEST_F(ParamExchange, ChannelControlFrameReplacesTheBuffer) {
    udp_terminal t;
    add_user("CTL", t);
    ASSERT_EQ(SetParam(1, "DROPPED", 7, &error), 0);

    const struct {
        std::uint32_t levels[4];
        bytes sent;
    } cases[] = {
        {{1, 2, 3, 4}, {1, 2, 3, 4}},
        {{0x1FF, 0, 0x100, 0xFFFFFFFFu}, {0xFF, 0x00, 0x00, 0xFF}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(do_change_chlctrllevel_mem("CTL", c.levels[0], c.levels[1], c.levels[2],
                                             c.levels[3], 0),
                  0);
        bytes got;
        ASSERT_TRUE(t.receive(&got));
        const bytes expected = entry_frame(
            0x8E, "CTL",
            {{0x2B, {c.sent[0]}}, {0x3B, {c.sent[1]}}, {0x4B, {c.sent[2]}}, {0x5B, {c.sent[3]}}});
        // The size fits 16 fixed bytes plus, for each entry, two bytes and its value: 16 + 4 * 3 =
        // 28.
        ASSERT_EQ(expected.size(), 28u);
        EXPECT_EQ(got, expected) << hex(got);
    }
}

// The entries are replaced before the user is looked up, so a call that returns -1 has still
// changed what the next update sends.
TEST_F(ParamExchange, ChannelControlFrameStaysEvenWhenItsSendFails) {
    udp_terminal t;
    ASSERT_EQ(SetParam(1, "DROPPED", 7, &error), 0);
    EXPECT_EQ(do_change_chlctrllevel_mem("NOBODY", 9, 8, 7, 6, 0), -1);
    EXPECT_TRUE(t.quiet_for(20));

    const std::vector<entry> channel = {{0x2B, {9}}, {0x3B, {8}}, {0x4B, {7}}, {0x5B, {6}}};
    // An ordinary update now goes out as 0x8E instead of 0x8D: the frame type stays with the
    // entries, and the SetParam further down does not reset it.
    EXPECT_EQ(DoUpdateParam(LOOPBACK, t.port(), "AGAIN"), 1u);
    bytes got;
    ASSERT_TRUE(t.receive(&got));
    EXPECT_EQ(got, entry_frame(0x8E, "AGAIN", channel)) << hex(got);

    // A SetParam without ClearParam extends the channel-control frame.
    ASSERT_EQ(SetParam(11, "\x01", 1, &error), 0);
    EXPECT_EQ(DoUpdateParam(LOOPBACK, t.port(), "AGAIN"), 1u);
    ASSERT_TRUE(t.receive(&got));
    std::vector<entry> extended = channel;
    extended.push_back({11, {0x01}});
    EXPECT_EQ(got, entry_frame(0x8E, "AGAIN", extended)) << hex(got);
}

TEST_F(ParamExchange, FullParameterSetArrivesByteForByte) {
    udp_terminal t;
    add_user("13912345678", t);

    // Every settable id at its largest size (by id; 18 is the serial line
    // text, 26 to 31 are no parameters), with NULs and 0x7B among the bytes.
    const std::size_t sizes[] = {0, 8, 30, 20, 24, 8, 11, 2, 2, 2, 2, 1, 2, 4, 128, 2, 2, 4, 0,  1,
                                 1, 2, 2,  11, 1,  1, 0,  0, 0, 0, 0, 0, 4, 2, 2,   1, 2, 1, 128};
    std::vector<entry> expected;
    for (std::uint32_t id = 1; id <= 38; ++id) {
        if (id >= 26 && id <= 31) continue;
        if (id == 18) {
            ASSERT_EQ(SetParam(18, "19200-7-2-1-3", 13, &error), 0);
            // The text is sent in binary, 13 characters becoming 7 bytes. The first three are
            // 19200 with the high byte first, 0x004B00.
            expected.push_back({18, {0x00, 0x4B, 0x00, 0x02, 0x04, 0x08, 0x03}});
            continue;
        }
        bytes value(sizes[id]);
        // The start differs by id, so swapped or shifted values show up. Sums above 255 wrap: id
        // 38 starts at 266, stored as 10, and reaches 0x7B at index 113.
        for (std::size_t i = 0; i < value.size(); ++i)
            value[i] = static_cast<std::uint8_t>(id * 7 + i);
        ASSERT_EQ(SetParam(id, value.data(), static_cast<std::int32_t>(value.size()), &error), 0)
            << id;
        expected.push_back({static_cast<std::uint8_t>(id), value});
    }

    ASSERT_EQ(do_update_param("13912345678", 0), 0);
    bytes got;
    ASSERT_TRUE(t.receive(&got));
    const bytes frame = entry_frame(0x8D, "13912345678", expected);
    // 418 value bytes, two more for each of the 32 entries, and the 16 fixed bytes: 418 + 64 + 16
    // = 498.
    ASSERT_EQ(frame.size(), 498u);
    EXPECT_EQ(got, frame) << hex(got);
}

// A host writes a full set of parameters to a terminal, the terminal answers
// a read request with the same entries, and the host reads every value back
// exactly as it wrote it.
TEST_F(ParamExchange, ParametersWrittenComeBackThroughAReply) {
    udp_terminal t;
    const std::string user = "13912345678";
    log_on(t, user);

    struct value {
        std::uint32_t id;
        bytes set;   // what SetParam is given
        bytes back;  // what GetParam hands out (texts without their zero)
    };
    std::vector<value> values;
    // Repeats after 26 bytes and never yields a zero, so no text can end early when it is read
    // back.
    auto letters = [](std::size_t n, char first) {
        bytes b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i % 26);
        return b;
    };
    const std::pair<std::uint32_t, std::size_t> texts[] = {{1, 8}, {2, 30},   {3, 20}, {4, 24},
                                                           {5, 8}, {14, 125}, {23, 11}};
    for (const auto& tx : texts) {
        const bytes b = letters(tx.second, static_cast<char>('A' + tx.first));
        values.push_back({tx.first, b, b});
    }
    values.push_back({6, text(user), text(user)});
    // 0x7B also opens and closes a frame, so these values, and those with 0x00 below, come back
    // whole only if the entries are split by their lengths and not by searching for a marker.
    for (std::uint32_t id : {7u, 8u, 9u, 10u, 12u, 15u, 16u, 21u, 22u, 33u, 34u, 36u})
        values.push_back(
            {id, {static_cast<std::uint8_t>(id), 0x7B}, {static_cast<std::uint8_t>(id), 0x7B}});
    for (std::uint32_t id : {13u, 17u, 32u})
        values.push_back({id,
                          {0x7B, 0x00, static_cast<std::uint8_t>(id), 0xFF},
                          {0x7B, 0x00, static_cast<std::uint8_t>(id), 0xFF}});
    for (std::uint32_t id : {19u, 20u, 24u, 25u, 35u})
        values.push_back(
            {id, {static_cast<std::uint8_t>(200 + id)}, {static_cast<std::uint8_t>(200 + id)}});
    values.push_back({11, {1}, {1}});
    bytes raw(100);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 13);
    // The value of 37 equals the number of bytes given to 38.
    values.push_back({37, {100}, {100}});
    values.push_back({38, raw, raw});
    // Goes out in its 7-byte form but must come back as the text that was set.
    values.push_back({18, text("19200-7-2-1-3"), text("19200-7-2-1-3")});

    for (const value& v : values)
        ASSERT_EQ(SetParam(v.id, v.set.data(), static_cast<std::int32_t>(v.set.size()), &error), 0)
            << v.id;
    ASSERT_EQ(do_update_param(user.c_str(), 0), 0);
    bytes update;
    ASSERT_TRUE(t.receive(&update));
    ASSERT_EQ(update[1], 0x8D);

    ASSERT_EQ(do_read_param(user.c_str(), 0, 0), 0);
    bytes request;
    ASSERT_TRUE(t.receive(&request));
    ASSERT_EQ(request[1], 0x8B);

    // Only the type byte has to change, because a reply has the same layout as an update and
    // already carries this user's id.
    bytes reply = update;  // the same entries, as the terminal reports them
    reply[1] = 0x0B;
    t.send_to(port, reply);
    data_record rec;
    // The host takes in the reply during this read, so GetParam is called only after it.
    ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
    ASSERT_EQ(rec.type, FRAME_PARAM_READ_REPLY);
    EXPECT_STREQ(rec.user_id, user.c_str());

    for (const value& v : values) {
        SCOPED_TRACE(v.id);
        std::uint8_t buf[256];
        // A filler other than zero, so a byte that GetParam failed to write cannot pass for a real
        // 0x00.
        std::memset(buf, 0xEE, sizeof buf);
        // Goes in as the room in the buffer and comes back as the length of the value.
        std::int32_t size = sizeof buf;
        ASSERT_EQ(GetParam(v.id, buf, &size), 0);
        ASSERT_EQ(size, static_cast<std::int32_t>(v.back.size()));
        EXPECT_EQ(bytes(buf, buf + size), v.back);
    }
}

}  // namespace
