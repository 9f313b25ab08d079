// Standard input read on a thread of its own, one line at a time, for a
// program that polls for its lines (the GPRS bed's host); the tools take
// theirs from console_input.h.
#pragma once

#include "line_splitter.h"

#include <cstddef>
#include <string>

namespace line_reader {

// The longest line kept: a longer one is cut there (its length is still
// counted), so that a flood of input costs no memory.
constexpr std::size_t MAX_LINE = line_splitter::MAX_LINE;

// Starts the reader thread (once).
void start();
// The next line without waiting: 1 a line (without its line end), 0 none
// yet, -1 end of input. size, when given, receives the line's full length,
// which is above MAX_LINE for a line that was cut.
int next(std::string* line, std::size_t* size = nullptr);

}  // namespace line_reader
