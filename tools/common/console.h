// What the console programs need that differs between the targets: text
// conversion for the terminal and the signals.
#pragma once

#include <string>

namespace console {

// Prepares the console: UTF-8 output where the system has a say in it.
void init();
// The library's GBK (code page 936) text as UTF-8; bytes that do not convert
// come out as U+FFFD (POSIX) or the system's replacement character.
std::string gbk_to_utf8(const std::string& gbk);
// Ctrl-C and SIGTERM (Ctrl-Break and console close on Windows) set a flag
// instead of ending the process; SIGHUP (POSIX only) asks for the log to be
// reopened.
void install_stop_handler();
bool stop_requested();
// What asked for the stop: "SIGTERM", "SIGINT", "Ctrl-C", ...
std::string stop_reason();
// true once after each SIGHUP; never on Windows, which has none.
bool take_reopen_request();

}  // namespace console
