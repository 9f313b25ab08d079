// The host's reader for the tests: a thread that runs do_read_proc in a
// loop, keeping every record (type and id) in the order read.
#pragma once

#include "quarn_dll.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// do_read_proc in a loop with the given ack.
class host_reader {
public:
    struct seen {
        std::int32_t type;
        std::string id;
    };

    explicit host_reader(std::int32_t ack) : thread_([this, ack] { run(ack); }) {}
    ~host_reader() { stop(); }

    // Ends the loop; a read that waits for a frame is cancelled.
    void stop() {
        if (!thread_.joinable()) return;
        done_ = true;
        while (!ended_) {
            cancel_read_block();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        thread_.join();
    }
    std::vector<seen> records() const {
        std::lock_guard<std::mutex> hold(lock_);
        return records_;
    }
    // Data records read so far.
    std::uint64_t data_read() const { return data_read_.load(); }
    // The longest that one read has taken.
    std::int64_t longest_read_ms() const { return longest_read_ms_.load(); }
    // How long the read under way has taken so far; zero between reads.
    std::chrono::steady_clock::duration in_read() const {
        const std::chrono::steady_clock::rep since = read_began_.load();
        return since == 0 ? std::chrono::steady_clock::duration::zero()
                          : std::chrono::steady_clock::now() -
                                std::chrono::steady_clock::time_point(
                                    std::chrono::steady_clock::duration(since));
    }
    // Waits until nothing more comes for quiet (at most limit).
    void wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::size_t count = records().size();
        auto last_change = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end &&
               std::chrono::steady_clock::now() - last_change < quiet) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::size_t now = records().size();
            if (now != count) {
                count = now;
                last_change = std::chrono::steady_clock::now();
            }
        }
    }

private:
    void run(std::int32_t ack) {
        while (!done_) {
            const auto began = std::chrono::steady_clock::now();
            read_began_ = began.time_since_epoch().count();
            data_record rec;
            do_read_proc(&rec, nullptr, ack);
            read_began_ = 0;
            const std::int64_t took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - began)
                                          .count();
            if (took > longest_read_ms_) longest_read_ms_ = took;
            if (rec.type == FRAME_DATA) ++data_read_;
            if (rec.type == 0) {
                std::this_thread::yield();
                continue;
            }
            std::lock_guard<std::mutex> hold(lock_);
            records_.push_back(seen{rec.type, rec.user_id});
        }
        ended_ = true;
    }

    mutable std::mutex lock_;
    std::vector<seen> records_;
    std::atomic<std::uint64_t> data_read_{0};
    std::atomic<std::int64_t> longest_read_ms_{0};
    std::atomic<std::chrono::steady_clock::rep> read_began_{0};
    std::atomic<bool> done_{false};
    std::atomic<bool> ended_{false};
    std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace testing_support
