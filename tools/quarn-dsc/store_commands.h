// The console commands of the store (docs/store.md): history, export, the
// queue, the registry, a terminal's kept parameter values, and the --queue
// form of send, sendhex, cmd and setparam. The commands module runs them.
#pragma once

#include "answers.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dsc {

class store_link;

namespace store_commands {

using args = std::vector<std::string>;
// The one result of the command being run.
using answer = std::function<void(output::outcome, const std::string&, const output::fields&)>;

// What a store command works with: the store, the answers for its lines,
// and its one result.
struct session {
    store_link& store;
    output::answers& out;
    answer say;
};

// The refusal of a store command by a centre without a store.
extern const char NO_STORE[];

// history ID [--since TIME] [--until TIME] [--limit N] [--before SEQ]
void history(const session& s, const args& a);
// export --since TIME [--until TIME] --format csv|jsonl FILE
void export_records(const session& s, const args& a);
// queue [ID]
void queue(const session& s, const args& a);
// unqueue N
void unqueue(const session& s, const args& a);
// terminal add ID [NAME...] | remove ID | rename ID NAME... | list
void terminal(const session& s, const args& a);
// params ID: the values the terminal reported last, with their times.
void params(const session& s, const args& a);

// Whether the command takes --queue: send, sendhex, cmd, setparam.
bool queueable(const std::string& name);
// "--queue [--ttl S]" right after the command word: taken out of a.
// false with the reason when the flags are wrong.
bool take_queue_flags(args* a, bool* queue, std::int64_t* ttl, std::string* err);
// send, sendhex, cmd, setparam with --queue: checked as the command itself
// checks them (setparam's values by the caller, with the library), then
// queued. rest: the data of send and sendhex.
void enqueue(const session& s, const std::string& rest, const args& a, std::int64_t ttl);

}  // namespace store_commands
}  // namespace dsc
