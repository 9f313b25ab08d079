#include "blocking_reader.h"

#include "quarn_dll.h"

#include <chrono>

namespace dsc {
namespace {

// How often the hand-over repeats its cancel: a cancel made before the
// read's wait begins is cleared by that wait.
constexpr auto CANCEL_AGAIN = std::chrono::milliseconds(5);

}  // namespace

blocking_reader::blocking_reader(std::function<bool()> read, int pause_ms)
    : read_(std::move(read)), pause_ms_(pause_ms), thread_([this] { run(); }) {}

blocking_reader::~blocking_reader() {
    end_reading();
    {
        std::unique_lock<std::mutex> hold(lock_);
        end_the_read(hold);
    }
    thread_.join();
}

void blocking_reader::end_the_read(std::unique_lock<std::mutex>& hold) {
    while (reading_) {
        hold.unlock();
        cancel_read_block();
        hold.lock();
        changed_.wait_for(hold, CANCEL_AGAIN, [this] { return !reading_; });
    }
}

void blocking_reader::run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return quit_ || waiting_ == 0; });
        if (quit_) return;
        reading_ = true;
        hold.unlock();
        const bool took = read_();
        hold.lock();
        reading_ = false;
        changed_.notify_all();
        // Nothing to wait on: the library gives no word of a TCP frame in
        // this mode. A command or the stop ends the rest at once.
        if (!took && pause_ms_ > 0)
            changed_.wait_for(hold, std::chrono::milliseconds(pause_ms_),
                              [this] { return quit_ || waiting_ > 0; });
    }
}

void blocking_reader::with_library(const std::function<void()>& fn) {
    std::unique_lock<std::mutex> hold(lock_);
    ++waiting_;
    end_the_read(hold);
    hold.unlock();
    fn();
    hold.lock();
    --waiting_;
    changed_.notify_all();
}

void blocking_reader::end_reading() {
    std::lock_guard<std::mutex> hold(lock_);
    quit_ = true;
    changed_.notify_all();
}

}  // namespace dsc
