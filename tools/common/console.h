// What the console programs need that differs between the targets: text
// conversion for the terminal and the stop signals.
#pragma once

#include <string>

namespace console {

// Prepares the console: UTF-8 output where the system has a say in it.
void init();
// The library's GBK (code page 936) text as UTF-8; bytes that do not convert
// come out as '?'.
std::string gbk_to_utf8(const std::string& gbk);
// Ctrl-C and SIGTERM (Ctrl-Break and console close on Windows) set a flag
// instead of ending the process.
void install_stop_handler();
bool stop_requested();

}  // namespace console
