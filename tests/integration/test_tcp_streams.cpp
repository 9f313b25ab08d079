// Terminals' byte streams over TCP cut into frames: several frames in one
// segment, one frame over several, junk and bad headers, the length bounds,
// and one window message per frame in the message work mode.
#include "host_window.h"
#include "tcp_fixture.h"

#include <vector>

namespace {

using namespace testing_support;

// Takes data frames as they come, logged on or not.
void QUARN_CALL keep_data(user_info*, data_record*, std::int32_t) {}

class Streams : public TcpService {
protected:
    void SetUp() override {
        TcpService::SetUp();
        SetRecvdataCALLBACK(keep_data);
    }
};

constexpr std::uint32_t MESSAGE_ID = 0x0401;

bytes payload_of(std::size_t n) {
    bytes p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return p;
}

bytes cat(const std::vector<bytes>& parts) {
    bytes all;
    for (const bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(Streams, TwoFramesInOneSegmentGiveTwoReadsAndTwoMessages) {
    host_window window;
    start(WORK_MODE_MESSAGE, window.handle(), MESSAGE_ID);
    tcp_terminal t(port);
    ASSERT_TRUE(t.connected());
    const bytes payload = payload_of(3);
    t.send(cat({logon_frame("PAIR", 0x0A000001u, 7000), tcp_data_frame("PAIR", payload)}));

    for (int i = 0; i < 2; ++i) {
        std::uint32_t message = 0;
        std::uintptr_t wparam = 1;
        std::intptr_t lparam = 1;
        ASSERT_TRUE(window.wait_message(&message, &wparam, &lparam, 3000)) << i;
        EXPECT_EQ(message, MESSAGE_ID);
        EXPECT_EQ(wparam, 0u);
        EXPECT_EQ(lparam, 0);
    }
    data_record rec;
    ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
    EXPECT_EQ(rec.type, FRAME_LOGON);
    ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
    EXPECT_EQ(rec.type, FRAME_DATA);
    EXPECT_STREQ(rec.user_id, "PAIR");
    ASSERT_EQ(rec.data_len, payload.size());
    EXPECT_EQ(bytes(rec.data, rec.data + rec.data_len), payload);
    std::uint32_t message = 0;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
    EXPECT_FALSE(window.wait_message(&message, &wparam, &lparam, 200)) << "one message per frame";
}

TEST_F(Streams, AFrameSplitOverThreeSegmentsIsReadOnceWhole) {
    start(WORK_MODE_BLOCKING);
    tcp_terminal t(port);
    log_on(t, "SPLIT");
    const bytes payload = payload_of(40);
    const bytes f = tcp_data_frame("SPLIT", payload);
    t.send(bytes(f.begin(), f.begin() + 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    t.send(bytes(f.begin() + 10, f.begin() + 30));
    EXPECT_TRUE(no_frame_for(300)) << "nothing before the last part";
    t.send(bytes(f.begin() + 30, f.end()));
    data_record rec;
    ASSERT_EQ(read_next(&rec), 0);
    EXPECT_EQ(rec.type, FRAME_DATA);
    EXPECT_EQ(bytes(rec.data, rec.data + rec.data_len), payload);
    EXPECT_TRUE(no_frame_for(200));
}

// A terminal on a slow link: the frame trickles in a byte at a time, and
// arrives once, whole, when its last byte does.
TEST_F(Streams, AFrameSentOneByteAtATimeArrivesWholeWithItsLastByte) {
    start(WORK_MODE_BLOCKING);
    tcp_terminal t(port);
    log_on(t, "SLOW");
    const bytes payload = {0x7B, 0x00, 0x55};  // a start byte inside the payload too
    const bytes f = tcp_data_frame("SLOW", payload);
    for (std::size_t i = 0; i + 1 < f.size(); ++i) {
        t.send(bytes(1, f[i]));
        ASSERT_TRUE(no_frame_for(120)) << "a frame after byte " << i + 1 << " of " << f.size();
    }
    t.send(bytes(1, f.back()));
    data_record rec;
    ASSERT_EQ(read_next(&rec), 0);
    EXPECT_EQ(rec.type, FRAME_DATA);
    EXPECT_STREQ(rec.user_id, "SLOW");
    EXPECT_EQ(bytes(rec.data, rec.data + rec.data_len), payload);
    EXPECT_TRUE(no_frame_for(200));
}

// Each stream is followed by a marker frame: what the reads return shows
// what was cut from the stream before it. Every frame is of the one user the
// connection logs on as (a connection speaks as no other); the frames tell
// themselves apart by their data's length, the marker's being 1.
TEST_F(Streams, JunkBadHeadersAndLengthBounds) {
    start(WORK_MODE_BLOCKING);
    const std::string id = "MARK";
    bytes bad_end = tcp_data_frame(id, payload_of(4));
    bad_end.back() = 0x00;  // the header's length ends on a byte that is not 7B
    bytes too_long = tcp_data_frame(id, payload_of(20));
    too_long[2] = 0x04;  // declares 1200
    too_long[3] = 0xB0;
    too_long.back() = 0x00;
    const bytes full = tcp_data_frame(id, payload_of(1024));  // 1040 bytes
    ASSERT_EQ(full.size(), 1040u);
    bytes over = tcp_data_frame(id, payload_of(1025));  // 1041 bytes: refused
    over.back() = 0x00;

    struct {
        const char* name;
        bytes stream;
        std::vector<std::size_t> data_lens;  // of the frames read, in order
        bool junk;  // bytes dropped: a refusal noted once the frames are read
    } cases[] = {
        {"three junk bytes before a frame",
         cat({{0x01, 0x02, 0x03}, tcp_data_frame(id, payload_of(2))}),
         {2, 1},
         true},
        {"a header whose end byte is missing", bad_end, {1}, true},
        {"a header declaring 1200 bytes", too_long, {1}, true},
        {"a frame of 1040 bytes", full, {1024, 1}, false},
        {"a frame of 1041 bytes", over, {1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tcp_terminal t(port);
        ASSERT_TRUE(t.connected());
        log_on(t, id);
        t.send(cat({c.stream, tcp_data_frame(id, payload_of(1))}));
        // The dropped bytes are told (once the frames then waiting are read,
        // so maybe between them), naming the connection's peer; nothing is
        // told when receive() in tcp/workers.cpp does not note them (the
        // refuse(REFUSED_NO_FRAME) line removed: the junk cases fail).
        int notes = 0;
        const auto note_seen = [&](const data_record& note) {
            const refusal_info why = refusal_of(note);
            EXPECT_EQ(why.reason, REFUSED_NO_FRAME);
            EXPECT_EQ(why.addr, LOOPBACK);
            EXPECT_GE(why.count, 1u);
            EXPECT_EQ(note.user_id[0], '\0');
            ++notes;
        };
        for (std::size_t i = 0; i < c.data_lens.size(); ++i) {
            data_record rec;
            std::int32_t r;
            while ((r = read_next(&rec)) == -1) note_seen(rec);
            ASSERT_EQ(r, 0);
            ASSERT_EQ(rec.type, FRAME_DATA);
            EXPECT_STREQ(rec.user_id, id.c_str());
            EXPECT_EQ(rec.data_len, c.data_lens[i]);
        }
        data_record last;
        while (read_next(&last, 300) == -1) note_seen(last);
        EXPECT_EQ(last.type, 0) << "no further frame";
        EXPECT_EQ(notes > 0, c.junk);
        t.close();  // its logout, read before the next case logs on
        data_record gone;
        ASSERT_EQ(read_next(&gone), 0);
        EXPECT_EQ(gone.type, FRAME_LOGOUT);
    }
}

TEST_F(Streams, NoMessageOutsideTheMessageMode) {
    host_window window;
    SetWorkMode(7);  // treated as the message mode, but the layer posts nothing
    port = free_tcp_port();
    SelectProtocol(PROTOCOL_TCP);
    SetCustomIP(loopback_net());
    char text[1024] = {};
    ASSERT_EQ(start_gprs_server(window.handle(), MESSAGE_ID, port, text), 0) << text;
    tcp_terminal t(port);
    log_on(t, "SEVEN");
    t.send(tcp_data_frame("SEVEN", payload_of(1)));
    data_record rec;
    ASSERT_EQ(read_next(&rec), 0);
    EXPECT_EQ(rec.type, FRAME_DATA);
    std::uint32_t message = 0;
    std::uintptr_t wparam = 0;
    std::intptr_t lparam = 0;
    EXPECT_FALSE(window.wait_message(&message, &wparam, &lparam, 100));
}

}  // namespace
