// quarn-dsc's console commands, one per line: run on the loop's thread,
// with the library to themselves, each answered through the answers.
#pragma once

#include "answers.h"
#include "service.h"
#include "tools/common/text.h"

#include <cstddef>
#include <string>
#include <vector>

namespace dsc {

class commands {
public:
    commands(service& svc, output::answers& out) : svc_(svc), out_(out) {}
    commands(const commands&) = delete;
    commands& operator=(const commands&) = delete;

    // Runs one console line; size is its full length (above the line
    // splitter's limit for a line that was cut). false when the line asks
    // to stop. Every line that holds a command ends with one result; a bad
    // line gets an error result and changes nothing.
    bool run_command(const std::string& line, std::size_t size);

    // Runs one command given as its words (the MQTT gateway builds them from
    // a topic and a payload): a[0] the command, a[1] its target, then its
    // arguments, each word free to hold blanks; rest is the data of send and
    // sendhex, any bytes. Answers as run_command does; false when it asks to
    // stop.
    bool run_words(const std::vector<std::string>& a, const std::string& rest);

private:
    using args = std::vector<std::string>;
    struct entry;
    static const entry k_table[];

    // false when the command asks to stop.
    bool run(const std::string& rest, const args& a);
    void say(output::outcome o, const std::string& message,
             const output::fields& extra = output::fields());

    void send_bytes(const std::string& id, const text::bytes& data);
    void send_hex(const std::string& rest, const args& a);
    void closing(const args& a);
    void control(const args& a);
    void set_params(const args& a);
    void show_params();
    void channel_levels(const args& a);
    void list_users();
    void send_command(const args& a);
    void read_params(const args& a);
    void set_ack_flag(const args& a);
    void show_help();

    service& svc_;
    output::answers& out_;
    // The command that runs and its target: every result names them.
    std::string name_;
    std::string target_;
};

}  // namespace dsc
