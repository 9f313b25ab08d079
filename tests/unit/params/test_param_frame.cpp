// The parameter frame buffer: ClearParam, SetParam's rules per id, the
// serial line conversion, and the frame bytes.
#include "frame_bytes.h"
#include "params/param_frame.h"
#include "quarn_dll.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using testing_support::bytes;
using testing_support::entry;

constexpr std::int32_t UNTOUCHED = 12345;

// The frame bytes in use.
bytes in_use() {
    const params::param_frame& f = params::current_param_frame();
    return bytes(f.bytes, f.bytes + f.length);
}

// The whole buffer, length included: a refused call must leave all of it.
bytes whole_buffer() {
    const params::param_frame& f = params::current_param_frame();
    const auto* p = reinterpret_cast<const std::uint8_t*>(&f);
    return bytes(p, p + sizeof f);
}

// An update frame with no user id and these entries, built from the layout.
bytes update_frame(const std::vector<entry>& entries) {
    return testing_support::entry_frame(0x8D, "", entries);
}

bytes text(const char* s) { return bytes(s, s + std::strlen(s)); }

std::int32_t set(std::uint32_t id, const bytes& value, std::int32_t* error) {
    return SetParam(id, value.data(), static_cast<std::int32_t>(value.size()), error);
}

std::int32_t set_text(std::uint32_t id, const char* s, std::int32_t* error) {
    return SetParam(id, s, static_cast<std::int32_t>(std::strlen(s)), error);
}

class ParamFrame : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ClearParam(), 0); }
    std::int32_t error = UNTOUCHED;
};

TEST_F(ParamFrame, ClearParamStartsAnEmptyUpdateFrame) {
    ASSERT_EQ(set_text(1, "ABC", &error), 0);
    params::reset_param_frame(FRAME_CHLCTRLLEVEL_UPDATE);
    ASSERT_EQ(set(7, {1, 2}, &error), 0);

    ASSERT_EQ(ClearParam(), 0);
    const params::param_frame& f = params::current_param_frame();
    EXPECT_EQ(f.length, 16);
    bytes expected(sizeof f.bytes, 0);
    expected[0] = 0x7B;
    expected[1] = 0x8D;
    EXPECT_EQ(bytes(f.bytes, f.bytes + sizeof f.bytes), expected);
}

TEST_F(ParamFrame, FirstEntryWritesLengthFieldAndEndByte) {
    ASSERT_EQ(set_text(1, "ABCDEFGH", &error), 0);
    const bytes expected = {0x7B, 0x8D, 0x00, 0x1A, 0,   0,   0,   0,   0,   0,   0,   0,   0,
                            0,    0,    0x01, 0x0A, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 0x7B};
    EXPECT_EQ(in_use(), expected);
    EXPECT_EQ(update_frame({{1, text("ABCDEFGH")}}), expected);  // the helper below agrees
    EXPECT_EQ(error, UNTOUCHED);
}

TEST_F(ParamFrame, AcceptedSizesAppendTheValueUnchanged) {
    const struct {
        std::uint32_t id;
        bytes value;
    } cases[] = {
        {2, {}},                   // an empty text: tag and 02
        {5, text("12345678")},     // largest text of id 5
        {6, text("13912345678")},  // exactly 11
        {7, {}},
        {7, {0x12}},
        {7, {0x12, 0x34}},
        {11, {0x01}},
        {13, {1, 2, 3, 4}},
        {14, bytes(128, 'x')},  // largest of all
        {23, text("ABCDEFGHIJK")},
        {25, {0xFF}},
        {32, {0, 0, 0, 0}},
        {37, {0x80}},
        {38, bytes(128, 0x00)},  // bytes, NULs kept
    };
    for (const auto& c : cases) {
        ASSERT_EQ(ClearParam(), 0);
        EXPECT_EQ(set(c.id, c.value, &error), 0) << "id " << c.id << " size " << c.value.size();
        EXPECT_EQ(in_use(), update_frame({{static_cast<std::uint8_t>(c.id), c.value}}))
            << "id " << c.id << " size " << c.value.size();
    }
    EXPECT_EQ(error, UNTOUCHED);
}

TEST_F(ParamFrame, RefusedSizesSetTheErrorAndChangeNothing) {
    const struct {
        std::uint32_t id;
        std::int32_t size;
    } cases[] = {
        {6, 0},  {6, 10}, {6, 12}, {7, 3},    {7, -1},        {1, 9},  {1, -1},
        {2, 31}, {11, 2}, {13, 5}, {14, 129}, {23, 12},       {37, 2}, {38, 129},
        {25, 2}, {36, 3}, {17, 5}, {4, 25},   {1, INT32_MIN},
    };
    ASSERT_EQ(set_text(3, "kept", &error), 0);  // a refused entry leaves this one
    const bytes before = whole_buffer();
    const bytes value(200, 'v');
    for (const auto& c : cases) {
        error = UNTOUCHED;
        EXPECT_EQ(SetParam(c.id, value.data(), c.size, &error), -1)
            << "id " << c.id << " size " << c.size;
        EXPECT_EQ(error, -1) << "id " << c.id << " size " << c.size;
        EXPECT_EQ(SetParam(c.id, value.data(), c.size, nullptr), -1);
    }
    EXPECT_EQ(whole_buffer(), before);
}

TEST_F(ParamFrame, IdsThatAreNoParameterLeaveTheErrorAlone) {
    const std::uint32_t ids[] = {0, 26, 27, 31, 39, 111, 112, 117, 118, 255, 256 + 1, 0xFFFFFFFFu};
    const bytes before = whole_buffer();
    const bytes value = {1};
    for (std::uint32_t id : ids) {
        EXPECT_EQ(SetParam(id, value.data(), 1, &error), -1) << id;
        EXPECT_EQ(SetParam(id, value.data(), 500, &error), -1) << id;  // not a size refusal
        EXPECT_EQ(SetParam(id, value.data(), 1, nullptr), -1) << id;
    }
    EXPECT_EQ(error, UNTOUCHED);
    EXPECT_EQ(whole_buffer(), before);
}

TEST_F(ParamFrame, NullPointers) {
    const bytes before = whole_buffer();
    EXPECT_EQ(SetParam(1, nullptr, 3, &error), -1);
    EXPECT_EQ(SetParam(6, nullptr, 11, &error), -1);
    EXPECT_EQ(SetParam(18, nullptr, 12, &error), -1);
    EXPECT_EQ(error, UNTOUCHED);
    EXPECT_EQ(whole_buffer(), before);

    // No value is needed for an empty one, and no error pointer for success.
    EXPECT_EQ(SetParam(2, nullptr, 0, nullptr), 0);
    EXPECT_EQ(in_use(), update_frame({{2, {}}}));
}

TEST_F(ParamFrame, SerialLineTextsConvertToSevenBytes) {
    const std::string longest = "9600-8-1-0-" + std::string(51, '0') + "1";  // 63 characters
    const struct {
        const char* text;
        bytes value;
    } cases[] = {
        {"9600-8-1-0-1", {0x00, 0x25, 0x80, 0x03, 0x00, 0x00, 0x01}},
        {"9600-8-1-1-1", {0x00, 0x25, 0x80, 0x03, 0x00, 0x08, 0x01}},  // odd parity
        {"9600-8-1-2-1", {0x00, 0x25, 0x80, 0x03, 0x00, 0x18, 0x01}},  // even parity
        {"115200-7-2-2-5", {0x01, 0xC2, 0x00, 0x02, 0x04, 0x18, 0x05}},
        {"1-5-1-0-3", {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03}},         // shortest text
        {"16787216-6-2-0-2", {0x00, 0x27, 0x10, 0x01, 0x04, 0x00, 0x02}},  // low 24 bits of baud
        {"9600-264-1-0-1", {0x00, 0x25, 0x80, 0x03, 0x00, 0x00, 0x01}},    // low 8 bits checked
        {longest.c_str(), {0x00, 0x25, 0x80, 0x03, 0x00, 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(ClearParam(), 0);
        EXPECT_EQ(set_text(18, c.text, &error), 0) << c.text;
        EXPECT_EQ(in_use(), update_frame({{18, c.value}})) << c.text;
    }
    EXPECT_EQ(error, UNTOUCHED);
}

TEST_F(ParamFrame, SerialLineTextsRefusedWithoutTouchingTheError) {
    // Past the cut a too-long text would read as a valid one (fifth code 1).
    const std::string too_long = "9600-8-1-0-" + std::string(51, '0') + "12";
    const char* cases[] = {
        "9600-9-1-0-1", "9600-4-1-0-1", "9600-8-3-0-1", "9600-8-0-0-1",
        "9600-8-1-3-1", "9600-8-1-0-6", "9600-8-1-0-0", "9600-8-1-0",
        "9600/8/1/0/1", "abcdefghijkl", "9600-8-1-0-x", too_long.c_str(),
    };
    const bytes before = whole_buffer();
    for (const char* t : cases) EXPECT_EQ(set_text(18, t, &error), -1) << t;
    EXPECT_EQ(error, UNTOUCHED);
    EXPECT_EQ(whole_buffer(), before);
}

TEST_F(ParamFrame, SerialLineSizeBelowNineSetsTheError) {
    const bytes before = whole_buffer();
    for (std::int32_t size : {8, 1, 0, -1}) {
        error = UNTOUCHED;
        EXPECT_EQ(SetParam(18, "9600-8-1-0-1", size, &error), -1) << size;
        EXPECT_EQ(error, -1) << size;
    }
    EXPECT_EQ(SetParam(18, "9600-8-1-0-1", 8, nullptr), -1);
    EXPECT_EQ(whole_buffer(), before);
}

TEST_F(ParamFrame, SerialLineReadsNoFurtherThanItsSize) {
    // No NUL anywhere: the digits past the size must not be read (the
    // sanitizer builds would also see a read past the end).
    const std::string s = "9600-8-1-0-12";
    std::vector<char> unterminated(s.begin(), s.end());
    EXPECT_EQ(SetParam(18, unterminated.data(), 12, &error), 0);   // "...-1"
    EXPECT_EQ(SetParam(18, unterminated.data(), 13, &error), -1);  // "...-12"
    EXPECT_EQ(in_use(), update_frame({{18, {0x00, 0x25, 0x80, 0x03, 0x00, 0x00, 0x01}}}));

    // A size beyond the text stops at its NUL.
    EXPECT_EQ(SetParam(18,
                       "9600-8-1-0-1\0"
                       "2",
                       14, &error),
              0);
    EXPECT_EQ(error, UNTOUCHED);
}

TEST_F(ParamFrame, FrameGrowsTo1042BytesAtMost) {
    const bytes big(128, 0x55);
    for (int i = 0; i < 7; ++i) ASSERT_EQ(set(14, big, &error), 0) << i;
    ASSERT_EQ(params::current_param_frame().length, 926);

    const bytes full = whole_buffer();
    EXPECT_EQ(set(14, big, &error), -1);               // 926 + 128 > 1040
    EXPECT_EQ(set(38, bytes(115, 0x66), &error), -1);  // 926 + 115 > 1040
    EXPECT_EQ(error, UNTOUCHED);
    EXPECT_EQ(whole_buffer(), full);

    ASSERT_EQ(set(38, bytes(114, 0x66), &error), 0);  // 926 + 114 = 1040
    const bytes frame = in_use();
    ASSERT_EQ(frame.size(), 1042u);
    EXPECT_EQ(frame[2], 0x04);
    EXPECT_EQ(frame[3], 0x12);
    EXPECT_EQ(frame[926 - 1], 38);  // the entry took the old end byte's place
    EXPECT_EQ(frame[926], 116);
    EXPECT_EQ(frame[1040], 0x66);
    EXPECT_EQ(frame[1041], 0x7B);

    // Not even an empty entry fits now.
    const bytes at_limit = whole_buffer();
    EXPECT_EQ(set(2, {}, &error), -1);
    const std::uint8_t level = 1;
    EXPECT_FALSE(params::append_param(0x2B, &level, 1));
    EXPECT_EQ(error, UNTOUCHED);
    EXPECT_EQ(whole_buffer(), at_limit);
}

TEST_F(ParamFrame, EntriesKeepCallOrderAndRepeatedIds) {
    ASSERT_EQ(set(7, {0x00, 0x01}, &error), 0);
    ASSERT_EQ(set_text(1, "A", &error), 0);
    ASSERT_EQ(set(7, {0x00, 0x02}, &error), 0);
    EXPECT_EQ(in_use(), update_frame({{7, {0x00, 0x01}}, {1, text("A")}, {7, {0x00, 0x02}}}));
}

}  // namespace

// The table the header publishes for hosts says what SetParam does: a
// settable parameter takes a value of min to max bytes and sets the error
// above that; one that is not settable is refused with the error left.
TEST(PublishedTable, SaysWhatSetParamTakes) {
    struct row {
        std::uint32_t id;
        const char* kind;
        std::int32_t min, max;
        bool settable;
    };
#define QUARN_TEST_ROW(id, kind, min, max, settable) {id, #kind, min, max, (settable) != 0},
    const row rows[] = {QUARN_PARAM_TABLE(QUARN_TEST_ROW)};
#undef QUARN_TEST_ROW
    const bytes big(200, '7');
    for (const row& r : rows) {
        SCOPED_TRACE(r.id);
        ASSERT_EQ(ClearParam(), 0);
        std::int32_t error = UNTOUCHED;
        if (!r.settable) {
            EXPECT_EQ(SetParam(r.id, big.data(), r.min, &error), -1);
            EXPECT_EQ(error, UNTOUCHED);
            continue;
        }
        if (std::string(r.kind) == "serial") {  // its text, for its 7 bytes
            ASSERT_EQ(set_text(r.id, "9600-8-1-0-1", &error), 0);
            EXPECT_EQ(in_use().size(), 16u + 2u + static_cast<std::size_t>(r.max));
            continue;
        }
        EXPECT_EQ(SetParam(r.id, big.data(), r.max, &error), 0);
        EXPECT_EQ(SetParam(r.id, big.data(), r.min, &error), 0);
        EXPECT_EQ(error, UNTOUCHED);
        EXPECT_EQ(SetParam(r.id, big.data(), r.max + 1, &error), -1);
        EXPECT_EQ(error, -1);
        if (r.min > 0) {
            error = UNTOUCHED;
            EXPECT_EQ(SetParam(r.id, big.data(), r.min - 1, &error), -1);
            EXPECT_EQ(error, -1);
        }
    }
    EXPECT_EQ(sizeof rows / sizeof rows[0], 38u);
}
