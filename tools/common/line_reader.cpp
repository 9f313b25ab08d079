/*
 * A background thread cuts standard input into lines and queues them with their lengths; next()
 * takes them off the front without waiting for input. The queue and the end flag share g_lock.
 */
#include "line_reader.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace line_reader {
namespace {

std::mutex g_lock;
std::deque<std::pair<std::string, std::size_t>> g_lines;
bool g_eof = false;

void read_loop() {
    line_splitter lines;
    std::size_t size = 0;
    int c;
    while ((c = std::fgetc(stdin)) != EOF) {
        if (!lines.feed(static_cast<char>(c))) continue;
        std::string line = lines.take(&size);
        std::lock_guard<std::mutex> hold(g_lock);
        g_lines.emplace_back(std::move(line), size);
    }
    // The last line and the end flag go in under one hold, so next() cannot report the end while
    // that line is still missing.
    std::lock_guard<std::mutex> hold(g_lock);
    if (lines.finish()) {
        std::string line = lines.take(&size);
        g_lines.emplace_back(std::move(line), size);
    }
    g_eof = true;
}

}  // namespace

void start() {
    // Detached: a blocked read of standard input must not hold up the exit.
    std::thread(read_loop).detach();
}

int next(std::string* line, std::size_t* size) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_lines.empty()) {
        *line = std::move(g_lines.front().first);
        if (size) *size = g_lines.front().second;
        g_lines.pop_front();
        return 1;
    }
    return g_eof ? -1 : 0;
}

}  // namespace line_reader
