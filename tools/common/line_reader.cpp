#include "line_reader.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace line_reader {
namespace {

std::mutex g_lock;
std::deque<std::string> g_lines;
bool g_eof = false;

void read_loop() {
    std::string line;
    int c;
    while ((c = std::fgetc(stdin)) != EOF) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::lock_guard<std::mutex> hold(g_lock);
        g_lines.push_back(line);
        line.clear();
    }
    std::lock_guard<std::mutex> hold(g_lock);
    if (!line.empty()) g_lines.push_back(line);
    g_eof = true;
}

}  // namespace

void start() {
    // Detached: a blocked read of standard input must not hold up the exit.
    std::thread(read_loop).detach();
}

int next(std::string* line) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_lines.empty()) {
        *line = g_lines.front();
        g_lines.pop_front();
        return 1;
    }
    return g_eof ? -1 : 0;
}

}  // namespace line_reader
