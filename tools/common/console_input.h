// Standard input, one line at a time, handed to the loop. POSIX: read when
// the loop finds it readable. Windows, where a console or a pipe cannot be
// waited on beside the messages: read on a thread of its own that posts
// each line to the loop.
#pragma once

#include "event_loop.h"
#include "line_splitter.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace console {

class input {
public:
    // on_line gets each line without its end and its full length (above
    // line_splitter::MAX_LINE for a line that was cut), and returns false
    // to take no more input. on_end: the end of standard input (or a
    // failure to read it), after its last line.
    using line_handler = std::function<bool(const std::string& line, std::size_t size)>;
    input(ev::loop& loop, line_handler on_line, std::function<void()> on_end);
    ~input();
    input(const input&) = delete;
    input& operator=(const input&) = delete;

    struct reader;  // per target

private:
    std::shared_ptr<reader> reader_;
};

}  // namespace console
