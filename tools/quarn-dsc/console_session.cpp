/*
 * Runs each console line as a command and calls on_stop_ with a reason when a command asks to
 * stop, or at the end of input if exit_on_eof_ is set.
 */
#include "console_session.h"

namespace dsc {

console_session::console_session(ev::loop& loop, commands& run, output::printer& out,
                                 bool exit_on_eof,
                                 std::function<void(const std::string& reason)> on_stop)
    : run_(run), out_(out), exit_on_eof_(exit_on_eof), on_stop_(std::move(on_stop)),
      input_(
          loop, [this](const std::string& t, std::size_t n) { return line(t, n); },
          [this] { ended(); }) {}

bool console_session::line(const std::string& text, std::size_t size) {
    if (run_.run_command(text, size)) return true;
    on_stop_("stop command");
    return false;
}

// The close is reported before on_stop_ runs, so the report doesn't depend on what stopping sets
// off.
void console_session::ended() {
    out_.console_closed(exit_on_eof_);
    if (exit_on_eof_) on_stop_("end of input");
}

}  // namespace dsc
