// Everything quarn-dsc prints: one line per event, readable or one JSON
// object per line. Safe to call from the reader thread and the main thread.
#pragma once

#include "quarn_dll.h"

#include <string>

namespace output {

void set_json(bool on);

// A text of the library's (GBK), under an event name: started, stopped, error.
void library_text(const char* event, const char* gbk);
// One record that the read call filled; user is the sender's table entry,
// or null when the table has none.
void record(const data_record& rec, const user_info* user);
// The outcome of a console command.
void result(bool ok, const std::string& message);
// Help and other plain lines.
void info(const std::string& line);
// One row of the user table; header() first.
void user_header();
void user_row(const user_info& u);
// One value of the last parameter reply.
void param(unsigned id, const std::string& value);

std::string record_type_name(unsigned type);

}  // namespace output
