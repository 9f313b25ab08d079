// Standard input cut into lines, as quarn-dsc, quarn-term and the GPRS bed's
// host take it: line ends, a Windows line end, empty lines, a line too long
// to keep, and a last line without its end.
#include "tools/common/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using lines = std::vector<std::pair<std::string, std::size_t>>;

lines cut(const std::string& input) {
    line_splitter s;
    lines out;
    std::size_t size = 0;
    for (char c : input) {
        if (!s.feed(c)) continue;
        std::string l = s.take(&size);
        out.emplace_back(std::move(l), size);
    }
    if (s.finish()) {
        std::string l = s.take(&size);
        out.emplace_back(std::move(l), size);
    }
    return out;
}

TEST(LineSplitter, CutsLinesAsTyped) {
    const struct {
        const char* input;
        lines expected;
    } cases[] = {
        {"users\nhelp\n", {{"users", 5}, {"help", 4}}},
        {"users\r\nhelp\r\n",
         {{"users", 5}, {"help", 4}}},  // Windows line ends: keeping the \r fails here
        {"\n\nx\n", {{"", 0}, {"", 0}, {"x", 1}}},
        {"stop", {{"stop", 4}}},    // no end before the end of input
        {"a\rb\n", {{"a\rb", 3}}},  // only a \r before \n is an end
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(cut(c.input), c.expected) << c.input;
}

TEST(LineSplitter, ALineTooLongIsCutButCountedInFull) {
    const std::size_t n = line_splitter::MAX_LINE + 100;
    const lines got = cut(std::string(n, 'x') + "\r\nnext\n");
    ASSERT_EQ(got.size(), 2u);
    // Its length tells it apart from a line of the greatest length kept.
    EXPECT_EQ(got[0].first.size(), line_splitter::MAX_LINE + 1);
    EXPECT_EQ(got[0].second, n + 1);  // its \r is not taken off: the line is not run
    EXPECT_EQ(got[1], (std::pair<std::string, std::size_t>{"next", 4}));
}

}  // namespace
