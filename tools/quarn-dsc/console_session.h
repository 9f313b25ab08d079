// The operator's console: each line of standard input run as a command.
// The end of input closes only the console (--exit-on-eof: the service
// too), so that quarn-dsc runs as a service with no input at all.
#pragma once

#include "commands.h"
#include "output.h"
#include "tools/common/console_input.h"
#include "tools/common/event_loop.h"

#include <functional>
#include <string>

namespace dsc {

class console_session {
public:
    // on_stop(reason): the stop command, or the end of input with
    // exit_on_eof.
    console_session(ev::loop& loop, commands& run, output::printer& out, bool exit_on_eof,
                    std::function<void(const std::string& reason)> on_stop);

private:
    bool line(const std::string& text, std::size_t size);
    void ended();

    commands& run_;
    output::printer& out_;
    const bool exit_on_eof_;
    const std::function<void(const std::string&)> on_stop_;
    console::input input_;  // last: it calls the members above
};

}  // namespace dsc
