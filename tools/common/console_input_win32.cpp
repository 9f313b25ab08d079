#include "console_input.h"

#include <cstdio>
#include <mutex>
#include <thread>

namespace console {

// Shared by the reading thread, the calls it posts and the input object;
// the thread may outlive the object (a read of standard input cannot be
// ended), so it posts only while the object lives.
struct input::reader {
    std::mutex lock;
    ev::loop* loop;  // null once the input is gone
    line_handler on_line;
    std::function<void()> on_end;
    bool done = false;  // the loop's thread only

    void post(std::function<void()> fn) {
        std::lock_guard<std::mutex> hold(lock);
        if (loop) loop->post(std::move(fn));
    }
};

namespace {

void read_loop(std::shared_ptr<input::reader> r) {
    line_splitter lines;
    std::size_t size = 0;
    auto hand_over = [&r](std::string line, std::size_t n) {
        r->post([r, line, n] {
            if (!r->done && !r->on_line(line, n)) r->done = true;
        });
    };
    int c;
    while ((c = std::fgetc(stdin)) != EOF) {
        if (!lines.feed(static_cast<char>(c))) continue;
        std::string line = lines.take(&size);
        hand_over(std::move(line), size);
    }
    if (lines.finish()) {
        std::string line = lines.take(&size);
        hand_over(std::move(line), size);
    }
    r->post([r] {
        if (r->done) return;
        r->done = true;
        r->on_end();
    });
}

}  // namespace

input::input(ev::loop& loop, line_handler on_line, std::function<void()> on_end)
    : reader_(std::make_shared<reader>()) {
    reader_->loop = &loop;
    reader_->on_line = std::move(on_line);
    reader_->on_end = std::move(on_end);
    // Detached: a blocked read of standard input must not hold up the exit.
    std::thread(read_loop, reader_).detach();
}

input::~input() {
    std::lock_guard<std::mutex> hold(reader_->lock);
    reader_->loop = nullptr;
    reader_->done = true;
}

}  // namespace console
