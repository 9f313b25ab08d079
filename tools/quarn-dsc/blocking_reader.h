// The blocking work mode's reader: a thread of its own that reads while
// nothing else needs the library, and hands it over to the loop's thread
// (a console command) between two reads. The hand-over cancels the read
// that waits; neither side polls for the other.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace dsc {

class blocking_reader {
public:
    // read: one read call; true when it took a frame. pause_ms: how long
    // to rest after a read that took nothing and did not wait (TCP reads
    // never wait); 0 for none.
    blocking_reader(std::function<bool()> read, int pause_ms);
    ~blocking_reader();
    blocking_reader(const blocking_reader&) = delete;
    blocking_reader& operator=(const blocking_reader&) = delete;

    // Runs fn with the library to this thread: the waiting read is cancelled
    // first and no new one starts until fn returns.
    void with_library(const std::function<void()>& fn);
    // No read starts after this; the one that runs ends within its slice.
    void end_reading();

private:
    void run();
    // Cancels the read that runs until it has ended; hold is on lock_.
    void end_the_read(std::unique_lock<std::mutex>& hold);

    const std::function<bool()> read_;
    const int pause_ms_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool quit_ = false;
    bool reading_ = false;  // a read call runs
    int waiting_ = 0;       // callers of with_library that wait or run
    std::thread thread_;
};

}  // namespace dsc
