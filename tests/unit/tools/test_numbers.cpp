// The programs' numbers: decimal everywhere, hex only after an explicit 0x
// where a code is asked for.
#include "tools/common/text.h"

#include <gtest/gtest.h>

namespace {

struct number_case {
    const char* text;
    std::uint64_t max;
    bool decimal_ok;        // parse_number takes it
    std::uint64_t decimal;  // and gives this
    bool code_ok;           // parse_code takes it
    std::uint64_t code;
};

// Octal or hex read by mistake (010 as 8, 08 refused, 0x10 as 16) is the
// fault these guard.
const number_case k_cases[] = {
    {"0", 255, true, 0, true, 0},
    {"010", 65535, true, 10, true, 10},
    {"08", 65535, true, 8, true, 8},
    {"255", 255, true, 255, true, 255},
    {"256", 255, false, 0, false, 0},
    {"0x10", 255, false, 0, true, 16},
    {"0X1f", 255, false, 0, true, 31},
    {"0xFF", 255, false, 0, true, 255},
    {"0x100", 255, false, 0, false, 0},
    {"0x", 255, false, 0, false, 0},
    {"1f", 255, false, 0, false, 0},
    {"", 255, false, 0, false, 0},
    {"-1", 255, false, 0, false, 0},
    {"+1", 255, false, 0, false, 0},
    {" 1", 255, false, 0, false, 0},
    {"1 ", 255, false, 0, false, 0},
    {"9", 5, false, 0, false, 0},
    {"18446744073709551615", UINT64_MAX, true, UINT64_MAX, true, UINT64_MAX},
    {"18446744073709551616", UINT64_MAX, false, 0, false, 0},
    {"99999999999999999999999", UINT64_MAX, false, 0, false, 0},
    {"0x10000000000000000", UINT64_MAX, false, 0, false, 0},
};

TEST(Numbers, DecimalEverywhereHexOnlyAfter0xInCodes) {
    for (const number_case& c : k_cases) {
        std::uint64_t v = 12345;
        EXPECT_EQ(text::parse_number(c.text, c.max, &v), c.decimal_ok) << "parse_number " << c.text;
        if (c.decimal_ok) {
            EXPECT_EQ(v, c.decimal) << c.text;
        }
        v = 12345;
        EXPECT_EQ(text::parse_code(c.text, c.max, &v), c.code_ok) << "parse_code " << c.text;
        if (c.code_ok) {
            EXPECT_EQ(v, c.code) << c.text;
        }
    }
}

TEST(Numbers, ARefusalLeavesTheValue) {
    std::uint64_t v = 7;
    EXPECT_FALSE(text::parse_number("x", 10, &v));
    EXPECT_FALSE(text::parse_code("0xG", 10, &v));
    EXPECT_EQ(v, 7u);
}

}  // namespace
