// The answers to console commands: the lines a command prints and the one
// result that ends it, to standard output (never to the log), each carrying
// the request id ("#ID" before the command) of the command that runs; or,
// while a capture is set, into it as JSON objects instead (the MQTT gateway
// answers on the broker). The loop's thread only: commands run there.
#pragma once

#include "output.h"

#include <string>
#include <vector>

namespace output {

enum class outcome {
    ok,     // done
    error,  // refused or failed; nothing was changed
    sent,   // handed to the library, whose result cannot say whether it arrived
};

class answers {
public:
    explicit answers(printer& out) : out_(out) {}

    // The request id of the command that runs now, "" for none.
    void set_request(const std::string& id) { request_ = id; }
    // While lines is set, the answers go into it; null ends that. Returns
    // the capture it replaces (a command run inside another's turn).
    std::vector<std::string>* capture(std::vector<std::string>* lines) {
        std::vector<std::string>* before = capture_;
        capture_ = lines;
        return before;
    }

    // The one line that ends every console command.
    void result(outcome o, const std::string& command, const std::string& target,
                const std::string& text_in, const fields& extra = fields());
    // A line of the help.
    void help_line(const std::string& line);
    // One row of the user table; user_header() first.
    void user_header();
    void user_row(const user_info& u);
    // One value of the last parameter reply, from user at reply_time.
    void param(const std::string& user, const std::string& reply_time, unsigned id,
               const std::string& value);
    // A record of the store's history: the record object with its seq and utc.
    void history_record(const data_record& rec, const user_info* user, long long seq,
                        const std::string& utc);
    // Any other line of an answer (the store's queue and terminal list): its
    // event name, fields and readable form.
    void line(const char* name, const fields& f, const std::string& readable);

private:
    // time: the event's own ("" for none: an answer happens now).
    void emit(const char* name, const fields& f, const std::string& readable,
              const std::string& time = "");

    printer& out_;
    std::string request_;
    std::vector<std::string>* capture_ = nullptr;
};

}  // namespace output
