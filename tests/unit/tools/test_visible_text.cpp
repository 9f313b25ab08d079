// The one filter of text from outside: what a readable line shows of it
// (text::visible) and how a JSON line carries it (text::json_string). No
// control character a terminal may act on gets through raw: C0, DEL and C1
// (U+0080 to U+009F; 0x9B is a one-byte CSI). Without the C1 and DEL test
// in is_control, the rows marked so fail.
#include "tools/common/text.h"

#include <gtest/gtest.h>

namespace {

struct filter_case {
    const char* what;
    std::string in;
    std::string shown;  // text::visible
    std::string json;   // text::json_string
};

const std::string FFFD = "\xEF\xBF\xBD";

const filter_case k_cases[] = {
    {"plain", "ab c", "ab c", "\"ab c\""},
    {"ESC and a clear-screen", "\x1b[2J", FFFD + "[2J", "\"\\u001b[2J\""},
    {"OSC with BEL", "\x1b]0;x\x07", FFFD + "]0;x" + FFFD, "\"\\u001b]0;x\\u0007\""},
    {"a newline that would start a forged line", "a\nb", "a" + FFFD + "b", "\"a\\nb\""},
    {"DEL", "a\x7f", "a" + FFFD, "\"a\\u007f\""},  // C1 and DEL
    {"C1 CSI",
     "\xc2\x9b"
     "2J",
     FFFD + "2J", "\"\\u009b2J\""},                                                // C1 and DEL
    {"C1 NEL and U+0080", "\xc2\x85\xc2\x80", FFFD + FFFD, "\"\\u0085\\u0080\""},  // C1 and DEL
    {"no-break space is no control", "\xc2\xa0", "\xc2\xa0", "\"\xc2\xa0\""},
    {"a lone C1 byte is no UTF-8", "\x9b", FFFD, "\"" + FFFD + "\""},
    {"Chinese stands", "\xe4\xb8\xad", "\xe4\xb8\xad", "\"\xe4\xb8\xad\""},
    {"quote and backslash", "\"\\", "\"\\", "\"\\\"\\\\\""},
};

TEST(VisibleText, ControlsNeverPassRaw) {
    for (const filter_case& c : k_cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text::visible(c.in, 100), c.shown);
        EXPECT_EQ(text::json_string(c.in), c.json);
    }
}

TEST(VisibleText, ALongTextIsCutAtACharacter) {
    EXPECT_EQ(text::visible(std::string(10, 'x') + "\xe4\xb8\xad", 11), "xxxxxxxxxx... (13 bytes)");
}

}  // namespace
