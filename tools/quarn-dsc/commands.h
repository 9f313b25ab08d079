// quarn-dsc's console commands, one per line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace dsc {

// Runs one console line; size is its full length (above the line reader's
// limit for a line that was cut). false when the line asks to stop. Every
// line that holds a command ends with one result; a bad line gets an error
// result and changes nothing.
bool run_command(const std::string& line, std::size_t size);

// Runs one command given as its words (the MQTT gateway builds them from a
// topic and a payload): a[0] the command, a[1] its target, then its
// arguments, each word free to hold blanks; rest is the data of send and
// sendhex, any bytes. Answers as run_command does; false when it asks to stop.
bool run_words(const std::vector<std::string>& a, const std::string& rest);

// Runs one command on a thread that has the library already (the reader's
// after a read, or inside another command) without printing its answer:
// true when it was done or sent, with its result's text in said.
bool run_quiet(const std::vector<std::string>& a, const std::string& rest, std::string* said);

class store_link;
// The store the commands use; null for none.
void set_store(store_link* s);

}  // namespace dsc
