// quarn-dsc's console commands, one per line: run on the loop's thread,
// with the library to themselves, each answered through the answers.
#pragma once

#include "answers.h"
#include "service.h"
#include "store_commands.h"
#include "tools/common/text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dsc {

class store_link;

class commands {
public:
    // store: the centre's store; its commands say there is none when it is
    // not open.
    commands(service& svc, output::answers& out, store_link& store)
        : svc_(svc), out_(out), store_(store) {}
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

    // Runs one command, as run_words, inside a turn that has the library
    // already (a queued command delivered after a read, or from within
    // another command), its answer not shown: true when it was done or
    // sent, with its result's text in said.
    bool run_quiet(const std::vector<std::string>& a, const std::string& rest, std::string* said);

private:
    using args = std::vector<std::string>;
    struct entry;
    static const entry k_table[];

    // false when the command asks to stop. queue: the --queue form (ttl in
    // seconds, 0 for none).
    bool run(const std::string& rest, const args& a, bool queue = false, std::int64_t ttl = 0);
    // run with the library, after the --queue flags are taken out of a.
    bool run_with_flags(const std::string& rest, args a);
    // A command of the store's: refused in words without a store.
    void with_store(const args& a, void (*fn)(const store_commands::session&, const args&));
    store_commands::session store_session();
    void say(output::outcome o, const std::string& message,
             const output::fields& extra = output::fields());

    void send_bytes(const std::string& id, const text::bytes& data);
    void send_hex(const std::string& rest, const args& a);
    void closing(const args& a);
    void control(const args& a);
    // The N=VALUE words of setparam into the library's parameter frame,
    // checked as the library checks them: their count, or 0 after the
    // error is said.
    std::size_t load_params(const args& a);
    void set_params(const args& a);
    void show_params(const args& a);
    void channel_levels(const args& a);
    void list_users();
    void send_command(const args& a);
    void read_params(const args& a);
    void set_ack_flag(const args& a);
    void show_help();

    service& svc_;
    output::answers& out_;
    store_link& store_;
    // The command that runs and its target: every result names them.
    std::string name_;
    std::string target_;
    // The last result said, for run_quiet.
    output::outcome last_ = output::outcome::ok;
    std::string last_text_;
};

// Runs one command on a thread that has the library already (the reader's
// after a read, or inside another command) without printing its answer:
// true when it was done or sent, with its result's text in said.
bool run_quiet(const std::vector<std::string>& a, const std::string& rest, std::string* said);

class store_link;
// The store the commands use; null for none.
void set_store(store_link* s);

}  // namespace dsc
