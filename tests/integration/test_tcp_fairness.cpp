// The received-frame queue shared under load: a terminal with a few frames
// is not kept behind one that fills the queue, and beside many connections
// that flood the centre a real terminal gets its share of what the host
// reads, losing nothing. Counts reads, never time; sees the queue through
// the layer's snapshot.
#include "tcp_fixture.h"

#include "tcp/frame_queue.h"
#include "tcp/test_hooks.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testing_support;

using Fairness = TcpService;

constexpr int MOST = tcp::MOST_QUEUED;

tcp::layer_snapshot snapshot() {
    tcp::layer_snapshot s;
    tcp::take_layer_snapshot(&s);
    return s;
}

// Waits (bounded) until the snapshot satisfies done.
template <typename F>
bool wait_for(F done, int timeout_ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done(snapshot())) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool queue_full(const tcp::layer_snapshot& s) {
    return s.queue_charge == static_cast<std::uint32_t>(MOST) * tcp::NODE_CHARGE;
}

// count data frames of id, numbered from first (two bytes) in one write.
bytes numbered(const std::string& id, int first, int count) {
    bytes all;
    for (int k = first; k < first + count; ++k) {
        const bytes f = tcp_data_frame(id, {std::uint8_t(k >> 8), std::uint8_t(k)});
        all.insert(all.end(), f.begin(), f.end());
    }
    return all;
}

int number_of(const data_record& rec) { return rec.data[0] << 8 | rec.data[1]; }

// BUSY fills the queue and has more to send; REAL then sends ten frames.
// Each time the host reads one frame the room goes to REAL, not to BUSY,
// which holds far more than its share (half the queue, with two wanting
// it): REAL's frames are read before any that BUSY sent beyond the full
// queue, and nothing of either is lost. Both are served by worker 0, BUSY
// first in each of its rounds (connections 1 to 19 take workers 1 to 19).
// (Mutation caught: room given to whoever asks first, regardless of what
// it holds, in queue_reserve: BUSY takes every room, and REAL's frames come
// after BUSY's frame 3,672.)
TEST_F(Fairness, ATerminalWithAFewFramesIsNotKeptBehindOneThatFillsTheQueue) {
    constexpr int BEYOND = 200;  // BUSY's frames past the full queue
    constexpr int FEW = 10;
    start(WORK_MODE_BLOCKING);
    tcp_terminal real(port);
    ASSERT_NO_FATAL_FAILURE(log_on(real, "REAL"));
    std::vector<std::unique_ptr<tcp_terminal>> others;
    for (int i = 1; i < tcp::WORKER_COUNT; ++i)
        others.push_back(std::make_unique<tcp_terminal>(port));
    ASSERT_TRUE(
        wait_for([](const tcp::layer_snapshot& s) { return s.slots_in_use == tcp::WORKER_COUNT; }));
    tcp_terminal busy(port);
    ASSERT_NO_FATAL_FAILURE(log_on(busy, "BUSY"));
    const tcp::layer_snapshot now = snapshot();
    ASSERT_EQ(now.workers[0].slots, 2);
    ASSERT_EQ(now.workers[0].slot_list[1], tcp::WORKER_COUNT) << "BUSY beside REAL";
    ASSERT_TRUE(busy.send(numbered("BUSY", 0, MOST + BEYOND)));
    ASSERT_TRUE(wait_for(queue_full));
    ASSERT_TRUE(real.send(numbered("REAL", 0, FEW)));
    // Refused room, REAL waits for it: two slots want the queue now.
    ASSERT_TRUE(wait_for([](const tcp::layer_snapshot& s) { return s.queue_holders == 2; }));

    std::vector<int> next = {0, 0};  // BUSY's, REAL's
    int real_done_before_busy = -1;  // BUSY's number read when REAL's last came
    auto take = [&](const data_record& rec) {
        const int who = rec.user_id == std::string("REAL") ? 1 : 0;
        ASSERT_EQ(rec.type, FRAME_DATA);
        ASSERT_EQ(number_of(rec), next[who]) << rec.user_id;
        ++next[who];
        if (who == 1 && next[1] == FEW) real_done_before_busy = next[0];
    };
    for (int i = 0; i < FEW; ++i) {
        data_record rec;
        ASSERT_EQ(read_next(&rec), 0);
        ASSERT_NO_FATAL_FAILURE(take(rec));
        ASSERT_TRUE(wait_for(queue_full)) << "the room read at " << i << " was taken by nobody";
    }
    while (next[0] < MOST + BEYOND || next[1] < FEW) {
        data_record rec;
        ASSERT_EQ(read_next(&rec), 0);
        ASSERT_NE(rec.type, 0) << "frames missing: BUSY " << next[0] << ", REAL " << next[1];
        ASSERT_NO_FATAL_FAILURE(take(rec));
    }
    EXPECT_TRUE(no_frame_for(200));
    EXPECT_GE(real_done_before_busy, 0);
    EXPECT_LE(real_done_before_busy, MOST);
}

// Flooders: connections that send small well-formed frames as fast as the
// centre takes them, from one thread, each stream kept whole across partial
// sends. Logged on as F0, F1, ... or never.
class flood {
public:
    flood(std::uint16_t port, int n) {
        for (int i = 0; i < n; ++i) terms_.push_back(std::make_unique<tcp_terminal>(port));
    }
    ~flood() { stop(); }
    std::vector<std::unique_ptr<tcp_terminal>>& terminals() { return terms_; }
    void start() {
        thread_ = std::thread([this] {
            std::vector<bytes> batch;
            for (std::size_t i = 0; i < terms_.size(); ++i)
                batch.push_back(numbered("F" + std::to_string(i), 0, 32));
            std::vector<std::size_t> at(terms_.size(), 0);
            while (!done_.load()) {
                bool moved = false;
                for (std::size_t i = 0; i < terms_.size(); ++i) {
                    const bytes& b = batch[i];
                    const int n =
                        terms_[i]->offer(b.data() + at[i], static_cast<int>(b.size() - at[i]));
                    at[i] = (at[i] + static_cast<std::size_t>(n)) % b.size();
                    moved = moved || n > 0;
                }
                // Every connection full: the centre is not reading them.
                if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void stop() {
        done_.store(true);
        if (thread_.joinable()) thread_.join();
    }

private:
    std::vector<std::unique_ptr<tcp_terminal>> terms_;
    std::thread thread_;
    std::atomic<bool> done_{false};
};

// While FLOODERS connections flood the centre and keep its queue full, REAL
// sends a burst of frames. Every one of them is read, in order, and within a
// number of reads that gives it at least an eighth of a fair share of them
// (its frames over all frames read meanwhile), while the flood goes on. For
// flooders that never log on (each frame refused at the read) and flooders
// logged on, each as its own id.
// (Mutation caught: frames refused by a full queue dropped, as they once
// were: REAL's burst meets a full queue and most of it never comes.)
TEST_F(Fairness, ARealTerminalGetsItsShareOfTheReadsWhileManyFlood) {
    constexpr int FLOODERS = 40;
    constexpr int BURST = 200;
    // REAL's frames and the reads they may take: the queue the flood had
    // filled, then an eighth of a fair share (one of FLOODERS + 1). Its
    // fair share took about 11,000 reads in all here, at most 30,000 with
    // the test and two busy loops on two cores: which worker gets a core
    // when decides the rest.
    constexpr long READS_ALLOWED = MOST + 8L * BURST * (FLOODERS + 1);
    for (const bool logged_on : {false, true}) {
        SCOPED_TRACE(logged_on ? "flooders logged on" : "flooders never logged on");
        start(WORK_MODE_BLOCKING);
        tcp_terminal real(port);
        ASSERT_NO_FATAL_FAILURE(log_on(real, "REAL"));
        flood f(port, FLOODERS);
        for (int i = 0; logged_on && i < FLOODERS; ++i)
            ASSERT_NO_FATAL_FAILURE(log_on(*f.terminals()[i], "F" + std::to_string(i)));
        f.start();
        ASSERT_TRUE(wait_for(queue_full));
        ASSERT_TRUE(real.send(numbered("REAL", 0, BURST)));

        long reads = 0;
        int next = 0;
        while (next < BURST && reads < READS_ALLOWED) {
            data_record rec;
            const std::int32_t r = read_next(&rec);
            ASSERT_TRUE(r != 0 || rec.type != 0) << "the flood stopped: nothing to read";
            ++reads;
            if (r != 0 || rec.user_id != std::string("REAL")) continue;  // the flood's
            ASSERT_EQ(rec.type, FRAME_DATA);
            ASSERT_EQ(number_of(rec), next);
            ++next;
        }
        EXPECT_EQ(next, BURST) << "in " << reads << " reads";
        // The flood went on past REAL's last frame: it kept REAL's share contested.
        for (int i = 0; i < MOST / 2; ++i) {
            data_record rec;
            const std::int32_t r = read_next(&rec);
            ASSERT_TRUE(r != 0 || rec.type != 0) << "the flood stopped after " << i << " reads";
        }
        f.stop();
        ASSERT_EQ(stop_gprs_server(nullptr), 0);
    }
}

}  // namespace
