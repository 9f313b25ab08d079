// The terminal id as a topic level, both ways, and the command subtree
// taken apart: every id has exactly one level, and every level that is not
// the encoding of an id is refused.
#include "tools/quarn-dsc/mqtt_topics.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using mqtt::command_topic;
using mqtt::decode_id;
using mqtt::encode_id;

// (the mutation that shows it: '+' left to stand as itself)
TEST(TopicId, EncodesAndDecodesEachCase) {
    const struct {
        std::string id, level;
    } cases[] = {
        {"13900000001", "13900000001"},
        {"", "%00"},
        {"a/b", "a%2Fb"},
        {"+#%", "%2B%23%25"},
        {"sp ace", "sp%20ace"},
        {"\x7F\x80\xFF", "%7F%80%FF"},
        {"\x01!~", "%01!~"},
        {"\xe6\xb8\xa9", "%E6%B8%A9"},
        {"%%%%%%%%%%%", "%25%25%25%25%25%25%25%25%25%25%25"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_id(c.id), c.level) << c.id;
        std::string back = "unset";
        ASSERT_TRUE(decode_id(c.level, &back)) << c.level;
        EXPECT_EQ(back, c.id) << c.level;
    }
}

TEST(TopicId, AnIdEndsAtItsFirstNulAndHasAtMostElevenBytes) {
    EXPECT_EQ(encode_id(std::string("ab\0cd", 5)), "ab");
    EXPECT_EQ(encode_id(std::string("\0x", 2)), "%00");
    EXPECT_EQ(encode_id("123456789012345"), "12345678901");
}

// (the mutation that shows it: lower-case hex digits taken)
TEST(TopicId, RefusesWhatIsNotTheEncodingOfAnId) {
    for (const char* level : {
             "",      // the empty id is %00
             "%2f",   // lower-case hex
             "%4",    // one digit
             "%",     // none
             "%G1",   // not hex
             "%41",   // 'A' stands as itself
             "%00x",  // NUL ends an id: nothing follows it
             "a%00",  //
             "a b",   // a byte that is encoded
             "a+b",
             "a#",
             "50%",
             "\xe6\xb8\xa9",  // bytes above 0x7E stand as %XX
             "123456789012",  // twelve bytes
             "%E6%B8%A9%E6%B8%A9%E6%B8%A9%E6%B8%A9",
         }) {
        std::string id;
        EXPECT_FALSE(decode_id(level, &id)) << level << " decoded as " << id;
    }
}

// Every id of one or two bytes has its own level, and decodes back.
TEST(TopicId, EveryShortIdHasOneLevel) {
    std::set<std::string> levels;
    std::size_t ids = 0;
    for (int a = 1; a < 256; ++a) {
        for (int b = -1; b < 256; ++b) {
            if (b == 0) continue;
            std::string id(1, static_cast<char>(a));
            if (b > 0) id += static_cast<char>(b);
            const std::string level = encode_id(id);
            std::string back;
            ASSERT_TRUE(decode_id(level, &back)) << level;
            ASSERT_EQ(back, id);
            EXPECT_EQ(level.find_first_of("/+#"), std::string::npos);
            levels.insert(level);
            ++ids;
        }
    }
    EXPECT_EQ(levels.size(), ids);
}

TEST(CommandTopic, TakesTheSubtreeApart) {
    mqtt::topics t{"quarn/5001"};
    const struct {
        const char* topic;
        command_topic::kind is;
        const char* name;
        const char* id;
    } cases[] = {
        {"quarn/5001/commands/centre/users", command_topic::kind::centre, "users", ""},
        {"quarn/5001/commands/terminals/13900000001/send", command_topic::kind::terminal, "send",
         "13900000001"},
        {"quarn/5001/commands/terminals/a%2Fb/params/set", command_topic::kind::terminal,
         "params/set", "a/b"},
        {"quarn/5001/commands/terminals/%00/send/extra", command_topic::kind::terminal,
         "send/extra", ""},
        {"quarn/5001/commands/centre/Users", command_topic::kind::malformed, "", ""},
        {"quarn/5001/commands/centre/", command_topic::kind::malformed, "", ""},
        {"quarn/5001/commands/centre/a/b", command_topic::kind::malformed, "", ""},
        {"quarn/5001/commands/terminals/13900000001", command_topic::kind::malformed, "", ""},
        {"quarn/5001/commands/terminals/13900000001/", command_topic::kind::malformed, "", ""},
        {"quarn/5001/commands/terminals/a%2fb/send", command_topic::kind::malformed, "", ""},
        {"quarn/5001/commands/users", command_topic::kind::malformed, "", ""},
        {"quarn/5001/commands/", command_topic::kind::malformed, "", ""},
    };
    for (const auto& c : cases) {
        const command_topic got = t.command(c.topic);
        EXPECT_EQ(got.is, c.is) << c.topic;
        if (c.is == command_topic::kind::malformed) {
            EXPECT_FALSE(got.why.empty()) << c.topic;
            continue;
        }
        EXPECT_EQ(got.name, c.name) << c.topic;
        EXPECT_EQ(got.id, c.id) << c.topic;
    }
    EXPECT_TRUE(t.is_command("quarn/5001/commands/x"));
    EXPECT_TRUE(t.is_command("quarn/5001/commands"));
    EXPECT_FALSE(t.is_command("quarn/5001/results"));
    EXPECT_FALSE(t.is_command("quarn/5001/commandsx"));
}

TEST(StateTopic, GivesTheIdOfAStateOnly) {
    mqtt::topics t{"p/q"};
    std::string id;
    EXPECT_TRUE(t.state_id(t.terminal("a/b", "state"), &id));
    EXPECT_EQ(id, "a/b");
    EXPECT_TRUE(t.state_id("p/q/terminals/%00/state", &id));
    EXPECT_EQ(id, "");
    EXPECT_FALSE(t.state_id("p/q/terminals/a/b/state", &id));
    EXPECT_FALSE(t.state_id("p/q/terminals/a%2f/state", &id));
    EXPECT_FALSE(t.state_id("p/q/terminals/abc/data", &id));
    EXPECT_FALSE(t.state_id("p/r/terminals/abc/state", &id));
}

}  // namespace
