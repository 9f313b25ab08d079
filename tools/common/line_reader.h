// Standard input read on a thread of its own, one line at a time, so that
// the program's loop can wait on the network and still take console lines.
#pragma once

#include <string>

namespace line_reader {

// Starts the reader thread (once).
void start();
// The next line without waiting: 1 a line (without its line end), 0 none
// yet, -1 end of input.
int next(std::string* line);

}  // namespace line_reader
