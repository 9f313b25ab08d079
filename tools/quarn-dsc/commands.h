// quarn-dsc's console commands, one per line.
#pragma once

#include <string>

namespace dsc {

// Runs one console line. false when the line asks to stop. A bad line gets
// a one-line error and changes nothing.
bool run_command(const std::string& line);

}  // namespace dsc
