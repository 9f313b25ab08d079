// quarn-dsc's console commands, one per line.
#pragma once

#include <cstddef>
#include <string>

namespace dsc {

// Runs one console line; size is its full length (above the line reader's
// limit for a line that was cut). false when the line asks to stop. Every
// line that holds a command ends with one result; a bad line gets an error
// result and changes nothing.
bool run_command(const std::string& line, std::size_t size);

}  // namespace dsc
