// What the console programs need that differs between the targets: text
// conversion for the terminal and the signals.
#pragma once

#include "event_loop.h"

#include <functional>
#include <string>

namespace console {

// Prepares the console: UTF-8 output where the system has a say in it.
void init();
// The library's GBK (code page 936) text as UTF-8; bytes that do not convert
// come out as U+FFFD (POSIX) or the system's replacement character.
std::string gbk_to_utf8(const std::string& gbk);

// Ctrl-C and SIGTERM (Ctrl-Break and the console's close on Windows) no
// longer end the process: on_stop runs on the loop's thread with what asked
// ("SIGTERM", "SIGINT", "Ctrl-C", ...). SIGHUP (POSIX only; Windows has
// none) runs on_reopen there. One at a time in a process: a signal handler
// reaches it through the one pointer its file keeps.
class signals {
public:
    signals(ev::loop& loop, std::function<void(const std::string& reason)> on_stop,
            std::function<void()> on_reopen = nullptr);
    ~signals();
    signals(const signals&) = delete;
    signals& operator=(const signals&) = delete;

    struct target;  // per target: what the handler hands the signal to

private:
    ev::loop& loop_;
    std::function<void(const std::string&)> on_stop_;
    std::function<void()> on_reopen_;
    target* target_;
};

}  // namespace console
