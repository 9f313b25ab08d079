// The console commands of the store (docs/store.md): history, export, the
// queue, the registry, a terminal's kept parameter values, and the --queue
// form of send, sendhex, cmd and setparam. commands.cpp runs them.
#pragma once

#include "output.h"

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

// The refusal of a store command by a centre without a store.
extern const char NO_STORE[];

// history ID [--since TIME] [--until TIME] [--limit N] [--before SEQ]
void history(store_link& s, const args& a, const answer& say);
// export --since TIME [--until TIME] --format csv|jsonl FILE
void export_records(store_link& s, const args& a, const answer& say);
// queue [ID]
void queue(store_link& s, const args& a, const answer& say);
// unqueue N
void unqueue(store_link& s, const args& a, const answer& say);
// terminal add ID [NAME...] | remove ID | rename ID NAME... | list
void terminal(store_link& s, const args& a, const answer& say);
// params ID: the values the terminal reported last, with their times.
void params(store_link& s, const args& a, const answer& say);

// "--queue [--ttl S]" right after the command word: taken out of a.
// false with the reason when the flags are wrong.
bool take_queue_flags(args* a, bool* queue, std::int64_t* ttl, std::string* err);
// send, sendhex, cmd, setparam with --queue: checked as the command itself
// checks them, then queued. rest: the data of send and sendhex.
void enqueue(store_link& s, const std::string& rest, const args& a, std::int64_t ttl,
             const answer& say);

}  // namespace store_commands
}  // namespace dsc
