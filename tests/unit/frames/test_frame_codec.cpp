// Frame builders, the check of received frames and the big-endian helpers.
#include "frames/frame_codec.h"
#include "quarn_dll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// Eleven characters before the NUL, so id_bytes can take it whole. A frame without data is then 4
// header bytes, 11 id bytes and 1 end byte, 16 in all.
const char ELEVEN_DIGITS[] = "13912345678";

bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Copies ID_CHARS bytes without looking for a NUL, so the argument must hold at least that many. A
// shorter id would be read past its end.
bytes id_bytes(const char* id) {
    return bytes(reinterpret_cast<const std::uint8_t*>(id),
                 reinterpret_cast<const std::uint8_t*>(id) + frames::ID_CHARS);
}

// The data frame and the check depend on the protocol, which they are given.
frames::transport transport_of(std::int32_t protocol) {
    // Every value other than PROTOCOL_TCP selects udp.
    return protocol == PROTOCOL_TCP ? frames::transport::tcp : frames::transport::udp;
}

// The check's result as a number: the type, or -1 for a rejected frame.
int type_or_rejected(std::optional<std::uint8_t> type) { return type ? int{*type} : -1; }

class FrameCodec : public ::testing::Test {};

TEST_F(FrameCodec, BigEndianHelpers) {
    std::uint8_t buf[4] = {};
    // The returned pointer is just past the two bytes written, so a caller can go on writing from
    // there.
    EXPECT_EQ(frames::put_be16(buf, 0xA17Bu), buf + 2);
    EXPECT_EQ(buf[0], 0xA1);
    EXPECT_EQ(buf[1], 0x7B);
    EXPECT_EQ(frames::get_be16(buf), 0xA17Bu);

    // Bytes with the top bit set show a sign extension while they are widened and joined: 0x80 and
    // 0xFF must give 0x80FF, with nothing carried into the higher bits.
    const std::uint8_t word[4] = {0x80, 0xFF, 0x01, 0xFE};
    EXPECT_EQ(frames::get_be16(word), 0x80FFu);
    EXPECT_EQ(frames::get_be32(word), 0x80FF01FEu);
}

// Only the low eight bits of the code choose the type. 257 is 0x101, low byte 1, and gives 0x81;
// 0xFFFFFF05 gives 0x85; 0x100 has low byte 0 and gets 0x84, the type shared by codes that have
// none of their own.
TEST_F(FrameCodec, CommandCodesMapToFrameTypes) {
    struct {
        std::uint32_t code;
        std::uint8_t type;
    } cases[] = {
        {CMD_LOGON_ACK, 0x81},
        {CMD_LOGOUT_ACK, 0x82},
        {3, 0x84},
        {CMD_INVALID_CMD_ACK, 0x84},
        {CMD_DATA_ACK, 0x85},
        {CMD_DISCONNECT_PPP_LINK, 0x83},
        {CMD_STOP_SEND_DATA, 0x84},
        {CMD_START_SEND_DATA, 0x84},
        {9, 0x84},
        {CMD_FLUSH_CACHE_DATA, 0x84},
        {0, 0x84},
        {11, 0x84},
        {200, 0x84},
        {255, 0x84},
        {257, 0x81},
        {0x106, 0x83},
        {0xFFFFFF05u, 0x85},
        {0x100, 0x84},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frames::cmd_frame_type(c.code), c.type) << "code " << c.code;
        // One byte longer than the frame. The spare byte keeps its 0xEE fill unless the builder
        // writes too far.
        std::uint8_t buf[frames::CMD_FRAME_LEN + 1];
        std::memset(buf, 0xEE, sizeof buf);
        ASSERT_EQ(frames::make_cmd_frame(buf, ELEVEN_DIGITS, c.code), 16u);
        const bytes expected =
            concat({{0x7B, c.type, 0x00, 0x10}, id_bytes(ELEVEN_DIGITS), {0x7B}});
        EXPECT_EQ(bytes(buf, buf + 16), expected) << "code " << c.code;
        EXPECT_EQ(buf[16], 0xEE) << "written past the frame, code " << c.code;
    }
}

// The id is read up to its NUL and padded with zeros: a short id string is
// never read past its end, and nothing after the NUL reaches the wire.
TEST_F(FrameCodec, IdStopsAtItsNulAndIsZeroPadded) {
    // The letters after the first NUL are bait: a builder that copied eleven bytes blindly would
    // put 'C' at buf[7], where a zero is expected.
    const char id[12] = {'A', 'B', '\0', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', '\0'};
    const std::uint8_t expected[11] = {'A', 'B'};
    std::uint8_t buf[frames::CMD_FRAME_LEN];
    frames::make_cmd_frame(buf, id, CMD_LOGON_ACK);
    EXPECT_EQ(std::memcmp(buf + 4, expected, 11), 0);

    std::uint8_t data_buf[frames::CMD_FRAME_LEN];
    // A null data pointer goes with a length of 0, so the frame fits a buffer of CMD_FRAME_LEN.
    frames::make_data_frame(data_buf, id, nullptr, 0, frames::transport::udp);
    EXPECT_EQ(std::memcmp(data_buf + 4, expected, 11), 0);

    // A three-byte id on the heap: AddressSanitizer sees any read past it.
    char* short_id = new char[3]{'X', 'Y', '\0'};
    // The id is freed before the frame is compared, so the builder must have copied the characters
    // and not kept the pointer.
    frames::make_cmd_frame(buf, short_id, CMD_LOGON_ACK);
    delete[] short_id;
    const std::uint8_t xy[11] = {'X', 'Y'};
    EXPECT_EQ(std::memcmp(buf + 4, xy, 11), 0);
}

TEST_F(FrameCodec, DataFrameLayoutFollowsTheProtocol) {
    // The middle byte equals the end byte 0x7B, so the data must pass through unchanged even when
    // it looks like a frame end.
    const bytes payload3 = {0x01, 0x7B, 0xFF};
    // With 1024 bytes of data the TCP length is 1040, or 0x0410, which puts a nonzero value in
    // both length bytes. The fill by i * 7 gives 256 different values before it repeats, so a
    // shifted or cut copy does not compare equal.
    bytes payload1024(frames::MAX_DATA_LEN);
    for (std::size_t i = 0; i < payload1024.size(); ++i)
        payload1024[i] = static_cast<std::uint8_t>(i * 7);
    const bytes id = id_bytes(ELEVEN_DIGITS);
    // The UDP length stays 0x0010 whatever the data size; the receiver has to learn the size of
    // the data from elsewhere than this field.
    const bytes header_udp = {0x7B, 0x89, 0x00, 0x10};

    struct {
        std::int32_t protocol;
        const bytes* data;
        bytes expected;
    } cases[] = {
        // TCP: length counts the whole frame, data before the end byte.
        {PROTOCOL_TCP, &payload3, concat({{0x7B, 0x89, 0x00, 0x13}, id, payload3, {0x7B}})},
        {PROTOCOL_TCP, &payload1024, concat({{0x7B, 0x89, 0x04, 0x10}, id, payload1024, {0x7B}})},
        // UDP: length covers the header, data after the end byte.
        {PROTOCOL_UDP, &payload3, concat({header_udp, id, {0x7B}, payload3})},
        {PROTOCOL_UDP, &payload1024, concat({header_udp, id, {0x7B}, payload1024})},
    };
    for (const auto& c : cases) {
        // The buffer must reach past the longest frame, since buf[n] is read below with n up to
        // 1040.
        std::vector<std::uint8_t> buf(frames::READ_BUFFER_LEN + 8, 0xEE);
        const std::uint32_t n = frames::make_data_frame(buf.data(), ELEVEN_DIGITS, c.data->data(),
                                                        static_cast<std::uint32_t>(c.data->size()),
                                                        transport_of(c.protocol));
        // The return value counts header, id, end byte and data in both layouts, also over UDP
        // where the length field says 16. It is asserted because n bounds the range copied next.
        ASSERT_EQ(n, 16 + c.data->size());
        EXPECT_EQ(bytes(buf.begin(), buf.begin() + n), c.expected)
            << "protocol " << c.protocol << ", " << c.data->size() << " bytes";
        EXPECT_EQ(buf[n], 0xEE) << "written past the frame";
    }
}

// With no data the layouts coincide: the whole frame is 16 bytes, and the end byte falls at offset
// 15 whether data would go before or after it.
TEST_F(FrameCodec, EmptyDataFrameIsACommandFrameOfType89InBothLayouts) {
    const bytes expected = concat({{0x7B, 0x89, 0x00, 0x10}, id_bytes(ELEVEN_DIGITS), {0x7B}});
    for (std::int32_t protocol : {PROTOCOL_UDP, PROTOCOL_TCP}) {
        std::uint8_t buf[frames::CMD_FRAME_LEN + 1];
        std::memset(buf, 0xEE, sizeof buf);
        ASSERT_EQ(frames::make_data_frame(buf, ELEVEN_DIGITS, nullptr, 0, transport_of(protocol)),
                  16u);
        EXPECT_EQ(bytes(buf, buf + 16), expected) << "protocol " << protocol;
        EXPECT_EQ(buf[16], 0xEE);
    }
}

// ---- check_frame -----------------------------------------------------------

// A received frame in a zeroed buffer of exactly capacity bytes on the heap,
// so that AddressSanitizer reports any read past it.
struct received {
    std::vector<std::uint8_t> buf;

    // The length field is written as given and is not tied to capacity, so a frame can claim more
    // bytes than it has. No end byte is placed; a case that needs one adds it with set.
    received(std::size_t capacity, std::uint8_t type, std::uint16_t length,
             const char* id = ELEVEN_DIGITS)
        : buf(capacity, 0) {
        // Too small for the header, so the buffer stays zeroed. Going on would also wrap the
        // unsigned capacity - 4 below.
        if (capacity < 4) return;
        buf[0] = 0x7B;
        buf[1] = type;
        buf[2] = static_cast<std::uint8_t>(length >> 8);
        buf[3] = static_cast<std::uint8_t>(length);
        const std::size_t n = std::min<std::size_t>(11, capacity - 4);
        std::memcpy(buf.data() + 4, id, std::min(n, std::strlen(id)));
    }
    // Returns the frame itself so that calls chain inside a case table. The offset is checked by
    // at(), which throws if a case points outside its buffer.
    received& set(std::size_t offset, std::uint8_t value) {
        buf.at(offset) = value;
        return *this;
    }
    int check(std::uint32_t* length, std::int32_t protocol) const {
        char id[12] = {};
        return type_or_rejected(
            frames::check_frame(buf.data(), buf.size(), id, length, transport_of(protocol)));
    }
};

constexpr std::size_t FULL = frames::READ_BUFFER_LEN;

struct check_case {
    const char* what;
    std::int32_t protocol;
    received frame;
    int result;
    std::uint32_t length;  // expected in *length
};

// The length starts at 0xDEADBEEF, so a case that expects this value says the frame was refused
// before its length was stored. A refusal that expects the field's own value, such as 15, says the
// length was stored first.
void run(const std::vector<check_case>& cases) {
    for (const check_case& c : cases) {
        std::uint32_t length = 0xDEADBEEF;
        EXPECT_EQ(c.frame.check(&length, c.protocol), c.result) << c.what;
        EXPECT_EQ(length, c.length) << c.what;
    }
}

// Lengths below 16 are refused for any type, even with 0x7B at the last counted byte, as in the
// two cases of 15. A logon of 22 passes here; the limits on logon lengths belong to kept_by_type.
TEST_F(FrameCodec, CheckHeaderAndLength) {
    run({
        {"bad start byte", PROTOCOL_UDP, received(FULL, 0x02, 16).set(0, 0x7A), -1, 0xDEADBEEF},
        {"length 15", PROTOCOL_UDP, received(FULL, 0x02, 15).set(14, 0x7B), -1, 15},
        {"length 15, data frame", PROTOCOL_TCP, received(FULL, 0x09, 15).set(14, 0x7B), -1, 15},
        {"length 0", PROTOCOL_TCP, received(FULL, 0x01, 0), -1, 0},
        // Only type 0x09 is checked for its end byte.
        {"length 16, type 02, no end byte", PROTOCOL_UDP, received(FULL, 0x02, 16), 0x02, 16},
        {"length 16, type 13, no end byte", PROTOCOL_TCP, received(FULL, 0x13, 16), 0x13, 16},
        {"length 16, type 00", PROTOCOL_UDP, received(FULL, 0x00, 16), 0x00, 16},
        {"length 16, type FF", PROTOCOL_UDP, received(FULL, 0xFF, 16), 0xFF, 16},
        {"logon length 22", PROTOCOL_UDP, received(FULL, 0x01, 22), 0x01, 22},
        {"big length, type 0B", PROTOCOL_UDP, received(FULL, 0x0B, 0x0400), 0x0B, 0x0400},
    });
}

// Over UDP the end byte must be at length - 1 and the length may be at most 33. Length 33 with
// 0x7B at 32 passes, while 34 fails although its end byte is in place at 33. Bytes after the end
// byte are data and are not examined, as with 0xAA at 16.
TEST_F(FrameCodec, CheckDataFrameEndByteOverUdp) {
    run({
        {"length 34, 7B at 33", PROTOCOL_UDP, received(FULL, 0x09, 34).set(33, 0x7B), -1, 34},
        {"length 33, 7B at 32", PROTOCOL_UDP, received(FULL, 0x09, 33).set(32, 0x7B), 0x09, 33},
        {"length 33, 7B at 33 only", PROTOCOL_UDP, received(FULL, 0x09, 33).set(33, 0x7B), -1, 33},
        {"length 16, 7B at 15, data after", PROTOCOL_UDP,
         received(FULL, 0x09, 16).set(15, 0x7B).set(16, 0xAA).set(17, 0x7B), 0x09, 16},
        {"length 16, no end byte", PROTOCOL_UDP, received(FULL, 0x09, 16).set(16, 0x7B), -1, 16},
        {"length 1040 (TCP rule would accept)", PROTOCOL_UDP,
         received(FULL, 0x09, 1040).set(1039, 0x7B), -1, 1040},
    });
}

// Over TCP the end byte is also at length - 1, so length 100 needs it at 99; a 0x7B at 15 or 100
// does not help. The limit of 33 is absent because the length includes the data.
TEST_F(FrameCodec, CheckDataFrameEndByteOverTcp) {
    run({
        {"length 100, 7B at 99", PROTOCOL_TCP, received(FULL, 0x09, 100).set(99, 0x7B), 0x09, 100},
        {"length 100, 7B at 15 and 100", PROTOCOL_TCP,
         received(FULL, 0x09, 100).set(15, 0x7B).set(100, 0x7B), -1, 100},
        {"length 34 (UDP limit does not apply)", PROTOCOL_TCP,
         received(FULL, 0x09, 34).set(33, 0x7B), 0x09, 34},
        {"length 16, 7B at 15", PROTOCOL_TCP, received(FULL, 0x09, 16).set(15, 0x7B), 0x09, 16},
    });
}

// The length field is the sender's word: it may point past the buffer.
TEST_F(FrameCodec, CheckNeverReadsOutsideTheBuffer) {
    // Fewer than 16 bytes are refused before the length is stored, even when the header fits. For
    // data frames the end byte's offset must lie inside the buffer: length 41 in 40 bytes points
    // at offset 40, one past. UDP length 30 is below the limit of 33, so only the 20-byte capacity
    // can refuse it.
    run({
        {"capacity 15", PROTOCOL_UDP, received(15, 0x02, 16), -1, 0xDEADBEEF},
        {"capacity 0", PROTOCOL_TCP, received(0, 0x02, 16), -1, 0xDEADBEEF},
        {"capacity 16, command frame", PROTOCOL_UDP, received(16, 0x02, 16), 0x02, 16},
        {"capacity 16, UDP data frame", PROTOCOL_UDP, received(16, 0x09, 16).set(15, 0x7B), 0x09,
         16},
        {"capacity 16, TCP data frame", PROTOCOL_TCP, received(16, 0x09, 16).set(15, 0x7B), 0x09,
         16},
        {"TCP end byte at the last byte", PROTOCOL_TCP, received(40, 0x09, 40).set(39, 0x7B), 0x09,
         40},
        {"TCP length one past", PROTOCOL_TCP, received(40, 0x09, 41).set(39, 0x7B), -1, 41},
        {"TCP length FFFF", PROTOCOL_TCP, received(40, 0x09, 0xFFFF), -1, 0xFFFF},
        {"TCP length FFFF, full buffer", PROTOCOL_TCP, received(FULL, 0x09, 0xFFFF), -1, 0xFFFF},
        {"TCP length 1041 in 1041 bytes", PROTOCOL_TCP, received(FULL, 0x09, 1041).set(1040, 0x7B),
         0x09, 1041},
        {"UDP length 30 in 20 bytes", PROTOCOL_UDP, received(20, 0x09, 30).set(19, 0x7B), -1, 30},
    });
}

// The rules by which a type refuses a frame that the check took: a logon's
// two lengths, a notice's end byte after the header; other types keep none.
TEST_F(FrameCodec, TypesRefuseByTheirOwnRules) {
    // The notice's end byte is looked for at offset 15, not at length - 1: a notice of 20 is kept
    // with it at 15. The logon rule covers type 0x01 only, so an answer of type 0x81 with length
    // 16 is kept.
    struct {
        const char* what;
        received frame;
        bool kept;
    } cases[] = {
        {"logon of 22", received(FULL, 0x01, 22), true},
        {"logon of 33", received(FULL, 0x01, 33), true},
        {"logon of 16", received(FULL, 0x01, 16).set(15, 0x7B), false},
        {"logon of 34", received(FULL, 0x01, 34), false},
        {"notice, 7B at 15", received(FULL, 0x13, 16).set(15, 0x7B), true},
        {"notice of 20, 7B at 15", received(FULL, 0x13, 20).set(15, 0x7B), true},
        {"notice without it", received(FULL, 0x13, 16).set(16, 0x7B), false},
        {"logout of 20, no end byte", received(FULL, 0x02, 20), true},
        {"the centre's logon answer", received(FULL, 0x81, 16), true},
    };
    for (const auto& c : cases) {
        char id[12] = {};
        std::uint32_t length = 0;
        for (auto t : {frames::transport::udp, frames::transport::tcp}) {
            // The check must accept the frame first, as it supplies the length that kept_by_type
            // is given. Both transports must agree, since these rules do not depend on the layout.
            ASSERT_TRUE(frames::check_frame(c.frame.buf.data(), c.frame.buf.size(), id, &length, t))
                << c.what;
            EXPECT_EQ(frames::kept_by_type(c.frame.buf.data(), c.frame.buf.size(), length, t),
                      c.kept)
                << c.what;
        }
    }
}

TEST_F(FrameCodec, CheckDeliversTheIdAndRejectsTheReservedOne) {
    struct {
        const char* what;
        std::uint8_t type;
        // Raw bytes with no terminator, so a case can carry characters after a NUL. The reserved
        // id is eleven '0' characters; changing only the last one to '1' makes it an ordinary id.
        char wire_id[11];
        int result;
        char delivered[11];
    } cases[] = {
        {"eleven digits",
         0x02,
         {'1', '3', '9', '1', '2', '3', '4', '5', '6', '7', '8'},
         0x02,
         {'1', '3', '9', '1', '2', '3', '4', '5', '6', '7', '8'}},
        {"NUL after 5",
         0x02,
         {'1', '2', '3', '4', '5', '\0', 'A', 'B', 'C', 'D', 'E'},
         0x02,
         {'1', '2', '3', '4', '5'}},
        {"NUL first", 0x05, {'\0', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J'}, 0x05, {}},
        {"reserved, last differs",
         0x01,
         {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '1'},
         0x01,
         {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '1'}},
        {"reserved, logon", 0x01, {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'}, -1, {}},
        {"reserved, data", 0x09, {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'}, -1, {}},
        {"reserved, notice", 0x13, {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'}, -1, {}},
        {"reserved, unknown",
         0x42,
         {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'},
         -1,
         {}},
    };
    for (const auto& c : cases) {
        received frame(FULL, c.type, 16);
        // Written over the constructor's id, which stops at the first NUL and could not place the
        // letters that follow it.
        std::memcpy(frame.buf.data() + 4, c.wire_id, 11);
        // The end byte is set for each type, so the data frame with the reserved id can be refused
        // for its id alone.
        frame.set(15, 0x7B);
        char id[12];
        // The fill shows what check_frame writes: after "12345" the rest of the eleven bytes must
        // be zero, not 'Z'. It adds no terminator at id[11], so a caller that wants a string must
        // zero that byte itself, as received::check does.
        std::memset(id, 'Z', sizeof id);
        std::uint32_t length = 0;
        EXPECT_EQ(type_or_rejected(frames::check_frame(frame.buf.data(), frame.buf.size(), id,
                                                       &length, frames::transport::udp)),
                  c.result)
            << c.what;
        EXPECT_EQ(id[11], 'Z') << c.what << ": the last byte is the caller's";
        // For a refused frame the id's contents are left open, so nothing may rely on them.
        if (c.result >= 0) {
            EXPECT_EQ(std::memcmp(id, c.delivered, 11), 0) << c.what;
        }
    }
}

}  // namespace
