// Standard input cut into lines: the line end (\n, or \r\n) taken off, a
// line longer than MAX_LINE cut there with its full length still counted,
// so that a flood of input costs no memory, and a last line without its end
// kept. One cutter for every reader of standard input.
#pragma once

#include <cstddef>
#include <string>

class line_splitter {
public:
    // The longest line kept.
    static constexpr std::size_t MAX_LINE = 8192;

    // Takes one byte; true when it ended a line, which take() then gives.
    bool feed(char c);
    // At the end of input: true when a last line without its end is left.
    bool finish();
    // The line just ended, and its full length (above MAX_LINE for a line
    // that was cut); the splitter starts on the next one.
    std::string take(std::size_t* size);

private:
    std::string line_;
    std::size_t size_ = 0;
};
