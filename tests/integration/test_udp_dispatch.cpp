// The read call over UDP: every row of the dispatch table, the read's
// failures, the record the host gets and the handler record, and what the
// default handlers do to the table and answer on the wire.
#include "service_fixture.h"

#include <ctime>
#include <vector>

namespace {

using namespace testing_support;

bool record_is_reset(const data_record& r) {
    const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(&r);
    for (std::size_t i = 0; i < sizeof r; ++i)
        if (p[i] != 0) return false;
    return true;
}

class Dispatch : public UdpService {
protected:
    void SetUp() override {
        UdpService::SetUp();
        start(WORK_MODE_BLOCKING);
    }
};

TEST_F(Dispatch, EveryFrameTypeGivesItsRecordResultAndAnswer) {
    udp_terminal t;
    log_on(t, "ONLINE");

    struct row {
        const char* what;
        bytes frame;
        std::int32_t ack;
        std::int32_t result;
        std::uint8_t type;
        int answer;  // frame type answered, or -1 for none
        bool has_time;
    } rows[] = {
        {"logon 33", logon_frame("NEWCOMER", 1, 2, 33), 0, 0, 0x01, 0x81, true},
        {"logon 16", logon_frame("BADLEN", 1, 2, 16), 0, -1, 0x00, -1, true},
        {"logout online", header_frame(0x02, "NEWCOMER"), 0, 0, 0x02, 0x82, true},
        {"logout offline", header_frame(0x02, "NOBODY"), 0, 0, 0x02, -1, true},
        {"invalid-cmd notice", header_frame(0x04, "ONLINE"), 0, 0, 0x04, -1, true},
        {"data reply", header_frame(0x05, "ONLINE"), 0, 0, 0x05, -1, true},
        {"data, no ack", udp_data_frame("ONLINE", {1, 2, 3}), 0, 0, 0x09, -1, true},
        {"data, ack", udp_data_frame("ONLINE", {1, 2, 3}), 1, 0, 0x09, 0x85, true},
        {"data, not online", udp_data_frame("NOBODY", {1, 2, 3}), 1, 0, 0x06, 0x83, true},
        {"param reply", header_frame(0x0B, "ONLINE"), 0, 0, 0x0B, -1, true},
        {"param update reply", header_frame(0x0D, "ONLINE"), 0, 0, 0x0D, -1, true},
        {"notice", header_frame(0x13, "ONLINE"), 0, 0, 0x13, -1, false},
        {"type 0x03 online", header_frame(0x03, "ONLINE"), 0, 0, 0x04, 0x84, true},
        {"type 0x07 online", header_frame(0x07, "ONLINE"), 0, 0, 0x04, 0x84, true},
        {"type 0xFF online", header_frame(0xFF, "ONLINE"), 0, 0, 0x04, 0x84, true},
        {"type 0x07 unknown id", header_frame(0x07, "NOBODY"), 0, 0, 0x04, -1, true},
    };
    bytes notice_no_end = header_frame(0x13, "ONLINE");
    notice_no_end[15] = 0;

    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        t.send_to(port, r.frame);
        data_record rec;
        char text[128] = "untouched";
        ASSERT_EQ(do_read_proc(&rec, text, r.ack), r.result);
        EXPECT_STREQ(text, "untouched");
        EXPECT_EQ(rec.type, r.type);
        std::string id(reinterpret_cast<const char*>(&r.frame[4]), 11);
        EXPECT_STREQ(rec.user_id, id.c_str());
        EXPECT_EQ(std::strlen(rec.recv_time), r.has_time ? 19u : 0u);
        if (r.type == 0x09) {
            ASSERT_EQ(rec.data_len, 3);
            EXPECT_EQ(rec.data[0], 1);
            EXPECT_EQ(rec.data[2], 3);
        } else {
            EXPECT_EQ(rec.data_len, 0);
        }
        if (r.answer < 0) {
            EXPECT_TRUE(t.quiet_for(50));
        } else {
            bytes answer;
            ASSERT_TRUE(t.receive(&answer));
            EXPECT_EQ(answer, header_frame(static_cast<std::uint8_t>(r.answer), id));
        }
    }

    t.send_to(port, notice_no_end);
    data_record rec;
    EXPECT_EQ(do_read_proc(&rec, nullptr, 0), -1);
    EXPECT_EQ(rec.type, 0);
    EXPECT_STREQ(rec.user_id, "ONLINE");
}

TEST_F(Dispatch, RejectedAndShortDatagrams) {
    udp_terminal t;
    bytes bad_start = header_frame(0x01, "X");
    bad_start[0] = 0x7A;
    bytes long_data_length = udp_data_frame("X", {1});
    long_data_length[3] = 34;  // a UDP data frame's length may not pass 33

    // The record names who was refused and why (refusal_info at the start
    // of data): left zero, as it was, when read_frame does not copy it.
    struct row {
        const char* what;
        bytes datagram;
        std::int32_t result;
        const char* text;
        std::uint8_t reason;  // 0: nothing refused
    } rows[] = {
        {"reserved id", header_frame(0x02, "00000000000"), -1, "Error packet\r\n",
         REFUSED_MALFORMED},
        {"start byte", bad_start, -1, "Error packet\r\n", REFUSED_MALFORMED},
        {"length 15", header_frame(0x02, "X", 15), -1, "Error packet\r\n", REFUSED_MALFORMED},
        {"data length 34", long_data_length, -1, "Error packet\r\n", REFUSED_MALFORMED},
        {"15 bytes", bytes(15, 0x7B), 0, "untouched", REFUSED_SHORT},
        {"1041 bytes", bytes(1041, 0x7B), -1, "Error occurred during read,errorcode:10040\r\n", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        t.send_to(port, r.datagram);
        data_record rec;
        std::memset(&rec, 0x55, sizeof rec);
        char text[128] = "untouched";
        EXPECT_EQ(do_read_proc(&rec, text, 0), r.result);
        EXPECT_STREQ(text, r.text);
        EXPECT_TRUE(reset_but_refusal(rec));
        const refusal_info why = refusal_of(rec);
        EXPECT_EQ(why.reason, r.reason);
        if (r.reason != 0) {
            EXPECT_EQ(why.addr, LOOPBACK);
            EXPECT_EQ(why.port, t.port());
            EXPECT_EQ(why.count, 1u);
        }
        EXPECT_TRUE(t.quiet_for(20));
    }
    // A null text changes no result.
    t.send_to(port, header_frame(0x02, "00000000000"));
    data_record rec;
    EXPECT_EQ(do_read_proc(&rec, nullptr, 0), -1);
}

// Datagrams longer than any frame, mixed with data frames: each long one
// fails its own read with 10040 and is lost; the frames all come, in order.
TEST_F(Dispatch, AFloodOfLongDatagramsAmongValidFrames) {
    udp_terminal t;
    log_on(t, "FLOOD");
    std::uint32_t rng = 12345;  // a fixed sequence of sizes and kinds
    auto next = [&rng] { return rng = rng * 1103515245u + 12345u; };
    std::uint16_t sent_frames = 0;
    std::uint16_t read_frames = 0;
    int long_ones = 0;
    // Bursts small enough for the socket's receive buffer: none is dropped.
    for (int burst = 0; burst < 40; ++burst) {
        std::vector<bool> is_long;
        for (int i = 0; i < 10; ++i) {
            if ((next() >> 16) % 2 == 0) {
                t.send_to(port, bytes(1041 + (next() >> 16) % 460, 0x7B));
                is_long.push_back(true);
                ++long_ones;
            } else {
                const std::uint16_t n = sent_frames++;
                t.send_to(port, udp_data_frame("FLOOD", {std::uint8_t(n >> 8), std::uint8_t(n)}));
                is_long.push_back(false);
            }
        }
        for (bool expect_long : is_long) {
            SCOPED_TRACE(burst);
            data_record rec;
            char text[128] = "untouched";
            const std::int32_t r = do_read_proc(&rec, text, 0);
            if (expect_long) {
                ASSERT_EQ(r, -1);
                ASSERT_STREQ(text, "Error occurred during read,errorcode:10040\r\n");
                ASSERT_TRUE(record_is_reset(rec));
            } else {
                ASSERT_EQ(r, 0);
                ASSERT_STREQ(text, "untouched");
                ASSERT_EQ(rec.type, FRAME_DATA);
                ASSERT_EQ(rec.data_len, 2);
                ASSERT_EQ((rec.data[0] << 8) | rec.data[1], read_frames) << "in order, none lost";
                ++read_frames;
            }
        }
    }
    EXPECT_EQ(read_frames, sent_frames);
    EXPECT_GT(long_ones, 100);
    EXPECT_GT(sent_frames, 100);
    EXPECT_TRUE(t.quiet_for(50)) << "nothing answered to either";
}

TEST_F(Dispatch, LargestDataFrameFillsTheRecord) {
    udp_terminal t;
    log_on(t, "BIG");
    bytes payload(1024);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
    t.send_to(port, udp_data_frame("BIG", payload));
    data_record rec;
    ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
    ASSERT_EQ(rec.data_len, 1024);
    EXPECT_EQ(std::memcmp(rec.data, payload.data(), 1024), 0);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(&rec)[1058], 0x09);

    t.send_to(port, udp_data_frame("BIG", {}));  // header only: no payload
    ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
    EXPECT_EQ(rec.type, 0x09);
    EXPECT_EQ(rec.data_len, 0);
}

// Reads reuse their buffers: nothing of an earlier datagram may show in a
// later, shorter one, nor in the host's record. (Handing the check the
// whole frame buffer instead of the bytes taken accepts the short data
// frame below, whose end byte the long one left behind.)
TEST_F(Dispatch, NothingOfAnEarlierFrameShowsInALaterOne) {
    udp_terminal t;
    log_on(t, "ONLINE");
    const bytes long_frame = udp_data_frame("ONLINE", bytes(200, 0x7B));
    data_record rec;
    auto read_long = [&] {
        t.send_to(port, long_frame);
        ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
        ASSERT_EQ(rec.data_len, 200);
    };

    // A data frame whose length field puts its end byte past the datagram.
    read_long();
    bytes short_frame = udp_data_frame("ONLINE", {1, 2, 3, 4});
    short_frame[3] = 30;  // the end byte at 29: 0x7B in the long frame
    t.send_to(port, short_frame);
    char text[64] = "untouched";
    EXPECT_EQ(do_read_proc(&rec, text, 0), -1);
    EXPECT_STREQ(text, "Error packet\r\n");
    EXPECT_TRUE(reset_but_refusal(rec));
    EXPECT_EQ(refusal_of(rec).reason, REFUSED_MALFORMED);

    // A shorter data frame into the same record: zeros after its payload.
    read_long();
    t.send_to(port, udp_data_frame("ONLINE", {9, 8, 7}));
    ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
    ASSERT_EQ(rec.type, FRAME_DATA);
    ASSERT_EQ(rec.data_len, 3);
    EXPECT_EQ(rec.data[2], 7);
    for (std::size_t i = 3; i < sizeof rec.data; ++i) ASSERT_EQ(rec.data[i], 0) << i;

    // A logon of 16 bytes whose length field says 22: its address begins
    // with the datagram's last byte, the rest of it and the port lie past
    // the datagram and read as zeros.
    read_long();
    bytes logon = logon_frame("SHORT", 0x01020304, 0x0506);
    logon.resize(16);
    logon[15] = 0x7B;
    t.send_to(port, logon);
    ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
    ASSERT_EQ(rec.type, FRAME_LOGON);
    for (std::uint8_t b : rec.data) ASSERT_EQ(b, 0);
    user_info u;
    ASSERT_EQ(get_user_info("SHORT", &u), 0);
    EXPECT_EQ(u.logon_addr, 0x7B000000u);
    EXPECT_EQ(u.logon_port, 0u);
}

// Host handlers that keep a copy of what they were given.
std::vector<user_info> g_seen;
std::vector<std::int32_t> g_acks;
void QUARN_CALL keep_user(user_info* u) { g_seen.push_back(*u); }
void QUARN_CALL keep_data(user_info* u, data_record* rec, std::int32_t ack) {
    g_seen.push_back(*u);
    g_acks.push_back(ack);
    rec->type = 0x42;  // a host handler may change the record
}

TEST_F(Dispatch, HostHandlersReplaceTheDefaultsAndGetTheHandlerRecord) {
    g_seen.clear();
    g_acks.clear();
    SetEvtCALLBACK(keep_user, keep_user, keep_data, keep_user, keep_user);
    udp_terminal t;
    const std::uint32_t before = static_cast<std::uint32_t>(std::time(nullptr));
    t.send_to(port, logon_frame("HOSTED", 0xC0A80102u, 4321));
    t.send_to(port, udp_data_frame("HOSTED", {9}));
    t.send_to(port, header_frame(0x05, "HOSTED"));
    t.send_to(port, header_frame(0x30, "HOSTED"));
    t.send_to(port, header_frame(0x02, "HOSTED"));
    const std::uint8_t expected_types[] = {0x01, 0x42, 0x05, 0x04, 0x02};
    for (std::uint8_t type : expected_types) {
        data_record rec;
        ASSERT_EQ(do_read_proc(&rec, nullptr, 77), 0);
        EXPECT_EQ(rec.type, type);
    }
    const std::uint32_t after = static_cast<std::uint32_t>(std::time(nullptr));

    ASSERT_EQ(g_seen.size(), 5u);
    ASSERT_EQ(g_acks.size(), 1u);
    EXPECT_EQ(g_acks[0], 77);
    for (std::size_t i = 0; i < g_seen.size(); ++i) {
        SCOPED_TRACE(i);
        const user_info& u = g_seen[i];
        EXPECT_STREQ(u.user_id, "HOSTED");
        EXPECT_EQ(u.addr, LOOPBACK);
        EXPECT_EQ(u.port, t.port());
        std::uint32_t when;
        std::memcpy(&when, u.last_time, 4);
        EXPECT_GE(when, before);
        EXPECT_LE(when, after);
        for (int b = 4; b < 20; ++b) EXPECT_EQ(u.last_time[b], 0);
        for (char c : u.logon_time) EXPECT_EQ(c, 0);
        const bool logon = i == 0;
        EXPECT_EQ(u.online, logon ? 1 : 0);
        EXPECT_EQ(u.logon_addr, logon ? 0xC0A80102u : 0u);
        EXPECT_EQ(u.logon_port, logon ? 4321 : 0);
        EXPECT_EQ(u.reserved1, 0);
        EXPECT_EQ(u.reserved2, 0);
    }
    // The host's handlers keep the table and answer nothing.
    EXPECT_EQ(get_online_user_amount(), 0);
    EXPECT_TRUE(t.quiet_for(50));

    // A null handler puts the default back.
    SetLogonCALLBACK(nullptr);
    log_on(t, "HOSTED");
    EXPECT_EQ(get_online_user_amount(), 1);
}

TEST_F(Dispatch, DefaultHandlersKeepTheTable) {
    udp_terminal first, second;
    // Entries 0-2 online, 3 free.
    for (const char* id : {"A", "B", "C"}) log_on(first, id);
    log_on(first, "D");
    user_info d;
    ASSERT_EQ(get_user_at(3, &d), 0);
    EXPECT_STREQ(d.user_id, "D");
    EXPECT_EQ(d.online, 1);
    EXPECT_EQ(d.port, first.port());
    EXPECT_EQ(d.logon_addr, 0x0A000001u);
    EXPECT_EQ(d.logon_port, 7000);
    EXPECT_EQ(std::strlen(d.logon_time), 19u);

    // A repeated logon from elsewhere keeps the entry and its logon time.
    std::strcpy(reinterpret_cast<char*>(d.logon_time), "1999-01-01 00:00:00");
    DeleteAllUser();
    for (const char* id : {"A", "B", "C"}) {
        user_info u{};
        std::strcpy(u.user_id, id);
        u.addr = LOOPBACK;
        u.port = first.port();
        AddOneUser(&u);
    }
    ASSERT_EQ(AddOneUser(&d), 0);
    second.send_to(port, logon_frame("D", 0x0B000002u, 8000));
    data_record rec;
    ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
    bytes answer;
    ASSERT_TRUE(second.receive(&answer));
    EXPECT_EQ(answer, header_frame(0x81, "D"));
    user_info again;
    ASSERT_EQ(get_user_at(3, &again), 0);
    EXPECT_STREQ(again.logon_time, "1999-01-01 00:00:00");
    EXPECT_EQ(again.port, second.port());
    EXPECT_EQ(again.logon_addr, 0x0B000002u);
    EXPECT_EQ(again.logon_port, 8000);

    // A logout is answered at the stored address, and keeps the entry.
    first.send_to(port, header_frame(0x02, "D"));
    ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
    ASSERT_TRUE(second.receive(&answer));
    EXPECT_EQ(answer, header_frame(0x82, "D"));
    EXPECT_TRUE(first.quiet_for(20));
    ASSERT_EQ(get_user_info("D", &again), 0);
    EXPECT_EQ(again.online, 0);
    EXPECT_EQ(get_online_user_amount(), 3);

    // Logging on again after B went: the lowest free entry, not the old one.
    first.send_to(port, header_frame(0x02, "B"));
    ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
    ASSERT_TRUE(first.receive(&answer));
    log_on(first, "D");
    user_info e1, e3;
    get_user_at(1, &e1);
    get_user_at(3, &e3);
    EXPECT_STREQ(e1.user_id, "D");
    EXPECT_EQ(e1.online, 1);
    EXPECT_STREQ(e3.user_id, "D");
    EXPECT_EQ(e3.online, 0);

    // Data refresh the sender's address and time.
    second.send_to(port, udp_data_frame("D", {5}));
    ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
    get_user_at(1, &e1);
    EXPECT_EQ(e1.port, second.port());
}

// Logon, data, data replies and unknown frames move an online user's address
// and last time; the frames that raise no event do not.
TEST_F(Dispatch, WhichFramesRefreshAnOnlineUser) {
    udp_terminal home, away;
    user_info u{};
    std::strcpy(u.user_id, "MOVER");
    u.addr = LOOPBACK;
    u.port = home.port();  // last_time 0: any refresh moves it
    const struct {
        bytes frame;
        bool refreshes;
    } rows[] = {
        {header_frame(0x04, "MOVER"), false}, {header_frame(0x0B, "MOVER"), false},
        {header_frame(0x0D, "MOVER"), false}, {header_frame(0x13, "MOVER"), false},
        {header_frame(0x05, "MOVER"), true},  {header_frame(0x07, "MOVER"), true},
        {udp_data_frame("MOVER", {1}), true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(hex(r.frame));
        DeleteAllUser();
        ASSERT_EQ(AddOneUser(&u), 0);
        away.send_to(port, r.frame);
        data_record rec;
        ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
        user_info after;
        ASSERT_EQ(get_user_at(0, &after), 0);
        std::uint32_t when;
        std::memcpy(&when, after.last_time, 4);
        EXPECT_EQ(after.port, r.refreshes ? away.port() : home.port());
        EXPECT_EQ(when != 0, r.refreshes);
        bytes answer;
        while (away.receive(&answer, 20)) {
        }
    }
}

TEST_F(Dispatch, FullTableDropsALogonSilently) {
    for (int i = 0; i < 500; ++i) {
        user_info u{};
        std::snprintf(u.user_id, sizeof u.user_id, "U%d", i);
        ASSERT_EQ(AddOneUser(&u), 0);
    }
    udp_terminal t;
    t.send_to(port, logon_frame("LATE", 1, 1));
    data_record rec;
    ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
    EXPECT_EQ(rec.type, 0x01);
    user_info u;
    EXPECT_EQ(get_user_info("LATE", &u), -1);
    EXPECT_TRUE(t.quiet_for(50));
}

}  // namespace

namespace {

using namespace testing_support;

// parameter 1 as GetParam gives it
std::string param_1() {
    char value[16] = {};
    std::int32_t size = sizeof value;
    EXPECT_EQ(GetParam(1, value, &size), 0);
    return std::string(value, static_cast<std::size_t>(size));
}

// A parameter reply is taken only from an online user: a terminal answers
// what the centre asked it. (A reply from an id that never logged on
// replaced the parameter store.) Over UDP nothing tells more than the id.
TEST_F(Dispatch, AParameterReplyIsTakenOnlyFromAnOnlineUser) {
    udp_terminal t;
    log_on(t, "ASKED");
    const bytes real = entry_frame(0x0B, "ASKED", {{1, {'R', 'E', 'A', 'L'}}});
    t.send_to(port, real);
    data_record rec;
    char text[64] = "untouched";
    ASSERT_EQ(do_read_proc(&rec, text, 0), 0);
    EXPECT_EQ(rec.type, FRAME_PARAM_READ_REPLY);
    EXPECT_EQ(param_1(), "REAL");

    t.send_to(port, header_frame(0x02, "ASKED"));  // logged out: asked no longer
    ASSERT_EQ(do_read_proc(&rec, text, 0), 0);
    ASSERT_EQ(rec.type, FRAME_LOGOUT);
    bytes answer;
    ASSERT_TRUE(t.receive(&answer));
    for (const char* id : {"STRANGER", "ASKED"}) {
        SCOPED_TRACE(id);
        t.send_to(port, entry_frame(0x0B, id, {{1, {'F', 'A', 'K', 'E'}}}));
        EXPECT_EQ(do_read_proc(&rec, text, 0), -1);
        EXPECT_STREQ(text, "Error packet\r\n");
        EXPECT_TRUE(reset_but_refusal(rec));
        EXPECT_EQ(refusal_of(rec).reason, REFUSED_NOT_ONLINE);
        EXPECT_EQ(param_1(), "REAL") << "the store as the last reply taken left it";
    }
}

}  // namespace
