// How connections are spread over the workers, 500 connections at once with
// the 501st refused, a worker that goes idle and is woken again, a stop
// with every slot busy and frames queued, and a host that stops reading.
// Sees the workers' lists and the queue through the layer's snapshot.
#include "process_memory.h"
#include "tcp_fixture.h"

#include "tcp/frame_queue.h"
#include "tcp/test_hooks.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace testing_support;

using Capacity = TcpService;

tcp::layer_snapshot snapshot() {
    tcp::layer_snapshot s;
    tcp::take_layer_snapshot(&s);
    return s;
}

int busy_slots() { return snapshot().slots_in_use; }

std::uint32_t queue_charge() { return snapshot().queue_charge; }

// Waits until n slots are busy (each accepted and given to a worker).
bool wait_busy(int n, int timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (busy_slots() != n) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::uint16_t> list_of(int worker) {
    const tcp::layer_snapshot s = snapshot();
    const tcp::layer_snapshot::worker& w = s.workers[worker];
    return std::vector<std::uint16_t>(w.slot_list, w.slot_list + w.slots);
}

std::uint8_t state_of(int worker) { return snapshot().workers[worker].state; }

// 500 terminals connected, each accepted and given to a worker.
void fill_every_slot(std::uint16_t port, std::vector<std::unique_ptr<tcp_terminal>>* terms) {
    for (int i = 0; i < tcp::SLOT_COUNT; ++i) {
        terms->push_back(std::make_unique<tcp_terminal>(port));
        ASSERT_TRUE(terms->back()->connected()) << i;
    }
    ASSERT_TRUE(wait_busy(tcp::SLOT_COUNT));
}

TEST_F(Capacity, TheFirstTwentyGetAWorkerEachThenTheEmptiestTakesTheNext) {
    start(WORK_MODE_BLOCKING);
    std::vector<std::unique_ptr<tcp_terminal>> terms;
    for (int i = 0; i < 22; ++i) {
        terms.push_back(std::make_unique<tcp_terminal>(port));
        ASSERT_TRUE(terms.back()->connected());
        ASSERT_TRUE(wait_busy(i + 1)) << i;
        // Slots are claimed lowest first.
        const std::uint16_t slot = static_cast<std::uint16_t>(i);
        const int expected_worker = i < 20 ? i : i - 20;
        const std::vector<std::uint16_t> list = list_of(expected_worker);
        ASSERT_FALSE(list.empty()) << i;
        EXPECT_EQ(list.back(), slot) << "connection " << i + 1;
    }
    EXPECT_EQ(list_of(0), (std::vector<std::uint16_t>{0, 20}));
    EXPECT_EQ(list_of(1), (std::vector<std::uint16_t>{1, 21}));
    EXPECT_EQ(list_of(2), (std::vector<std::uint16_t>{2}));
}

TEST_F(Capacity, AWorkerWhoseConnectionsClosedGoesIdleAndIsWokenByTheNext) {
    start(WORK_MODE_BLOCKING);
    {
        tcp_terminal t(port);
        ASSERT_TRUE(wait_busy(1));
        EXPECT_EQ(state_of(0), tcp::WORKER_RUNNING);
    }
    ASSERT_TRUE(wait_busy(0));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (state_of(0) != tcp::WORKER_IDLE && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(state_of(0), tcp::WORKER_IDLE);

    tcp_terminal t(port);
    log_on(t, "WOKEN");  // served by the woken worker
    EXPECT_EQ(state_of(0), tcp::WORKER_RUNNING);
    EXPECT_EQ(list_of(0), (std::vector<std::uint16_t>{0}));
}

TEST_F(Capacity, FiveHundredTerminalsAtOnceAndThe501stIsClosed) {
    start(WORK_MODE_BLOCKING);
    std::vector<std::unique_ptr<tcp_terminal>> terms;
    ASSERT_NO_FATAL_FAILURE(fill_every_slot(port, &terms));
    for (int w = 0; w < tcp::WORKER_COUNT; ++w)
        EXPECT_EQ(list_of(w).size(), static_cast<std::size_t>(tcp::SLOTS_PER_WORKER)) << w;

    tcp_terminal extra(port);
    ASSERT_TRUE(extra.connected());  // the backlog takes it; the layer closes it
    EXPECT_TRUE(extra.closed_by_peer());

    // Every one of the 500 logs on and is answered on its own connection.
    for (int i = 0; i < tcp::SLOT_COUNT; ++i)
        terms[i]->send(logon_frame("T" + std::to_string(i), 0x0A000001u, 7000));
    for (int i = 0; i < tcp::SLOT_COUNT; ++i) {
        data_record rec;
        ASSERT_EQ(read_next(&rec), 0) << i;
        ASSERT_EQ(rec.type, FRAME_LOGON) << i;
    }
    EXPECT_EQ(get_online_user_amount(), tcp::SLOT_COUNT);
    for (int i = 0; i < tcp::SLOT_COUNT; ++i) {
        bytes answer;
        ASSERT_TRUE(terms[i]->receive(&answer, 16)) << i;
        ASSERT_EQ(answer, header_frame(0x81, "T" + std::to_string(i))) << i;
    }
}

// Waits until the queue holds n frames.
bool wait_queued(std::uint32_t n, int timeout_ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (queue_charge() != n * tcp::NODE_CHARGE) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(Capacity, AStopWithEverySlotBusyAndFramesQueuedReleasesItAll) {
    start(WORK_MODE_BLOCKING);
    std::vector<std::unique_ptr<tcp_terminal>> terms;
    ASSERT_NO_FATAL_FAILURE(fill_every_slot(port, &terms));
    for (int i = 0; i < tcp::SLOT_COUNT; ++i) {
        const std::string id = "Q" + std::to_string(i);
        bytes b = logon_frame(id, 0x0A000001u, 7000);
        for (std::uint8_t k = 0; k < 3; ++k) {
            const bytes f = tcp_data_frame(id, {k});
            b.insert(b.end(), f.begin(), f.end());
        }
        terms[i]->send(b);
    }
    ASSERT_TRUE(wait_queued(4 * tcp::SLOT_COUNT));

    ASSERT_EQ(stop_gprs_server(nullptr), 0);
    // The layer is released: its slots, workers and queue are gone.
    const tcp::layer_snapshot after = snapshot();
    EXPECT_FALSE(after.exists);
    EXPECT_EQ(after.frames_queued, 0u);
    for (int i = 0; i < tcp::SLOT_COUNT; ++i) EXPECT_TRUE(terms[i]->closed_by_peer()) << i;

    start(WORK_MODE_BLOCKING);
    EXPECT_TRUE(no_frame_for(200)) << "nothing left from before the stop";
    tcp_terminal t(port);
    log_on(t, "AFTER");
}

// Ten terminals logged on as F0 to F9, each sending data frames numbered
// from 0 in one write per flood; the host reads them back.
class Flooded : public Capacity {
protected:
    static constexpr int FLOODERS = 10;
    static constexpr int MOST = tcp::MOST_QUEUED;

    void log_on_flooders() {
        for (int i = 0; i < FLOODERS; ++i) {
            terms.push_back(std::make_unique<tcp_terminal>(port));
            ASSERT_NO_FATAL_FAILURE(log_on(*terms.back(), "F" + std::to_string(i)));
        }
        sent.assign(FLOODERS, 0);
    }
    void flood(int frames_each) {
        for (int i = 0; i < FLOODERS; ++i) {
            bytes batch;
            for (int k = 0; k < frames_each; ++k, ++sent[i]) {
                const bytes f = tcp_data_frame("F" + std::to_string(i),
                                               {std::uint8_t(sent[i] >> 8), std::uint8_t(sent[i])});
                batch.insert(batch.end(), f.begin(), f.end());
            }
            ASSERT_TRUE(terms[i]->send(batch)) << i;
        }
    }
    // Reads every frame the flooders sent, once and in order, and the
    // logouts expected (their user ids into logouts); then nothing more
    // comes.
    void read_every_frame(std::size_t logouts_expected, std::vector<std::string>* logouts) {
        std::vector<int> next(FLOODERS, 0);
        while (next != sent || logouts->size() < logouts_expected) {
            data_record rec;
            ASSERT_EQ(read_next(&rec), 0);
            ASSERT_NE(rec.type, 0) << "frames missing";
            if (rec.type == FRAME_LOGOUT) {
                logouts->push_back(rec.user_id);
                continue;
            }
            ASSERT_EQ(rec.type, FRAME_DATA);
            ASSERT_EQ(rec.user_id[0], 'F');
            const int i = std::atoi(rec.user_id + 1);
            ASSERT_TRUE(i >= 0 && i < FLOODERS) << rec.user_id;
            ASSERT_EQ(rec.data_len, 2);
            ASSERT_EQ(rec.data[0] << 8 | rec.data[1], next[i]) << rec.user_id;
            ++next[i];
        }
        EXPECT_TRUE(no_frame_for(200));
    }

    std::vector<std::unique_ptr<tcp_terminal>> terms;
    std::vector<int> sent;
};

// The queue holds at most 3,672 frames; the rest wait in their connections,
// not read, so TCP holds them back at the terminals and nothing is lost.
// (Mutation caught: frames refused by a full queue dropped, as they once
// were: the host reads 3,672 frames of 14,000.)
TEST_F(Flooded, AHostThatStopsReadingHoldsAtMost3672FramesAndTheRestWaitsUnread) {
    start(WORK_MODE_BLOCKING);
    ASSERT_NO_FATAL_FAILURE(log_on_flooders());
    ASSERT_NO_FATAL_FAILURE(flood(400));
    ASSERT_TRUE(wait_queued(MOST));
    const std::size_t before = resident_bytes();
    ASSERT_NO_FATAL_FAILURE(flood(1000));  // none of them queued
    EXPECT_EQ(queue_charge(), MOST * tcp::NODE_CHARGE);
    EXPECT_EQ(busy_slots(), FLOODERS);
    if (resident_size_is_meaningful()) {
        // 10,000 nodes kept would be 14 MB.
        EXPECT_LT(resident_bytes(), before + 4 * 1024 * 1024) << "before: " << before;
    }
    // The host reads again: every frame comes, the held ones too.
    std::vector<std::string> logouts;
    ASSERT_NO_FATAL_FAILURE(read_every_frame(0, &logouts));
    EXPECT_EQ(queue_charge(), 0u);
}

// A full queue holds back frames, never the logout of a closed connection:
// that would leave its user online for good. It is queued beyond the bound.
// (Mutation caught: a connection not read while the queue is full, its
// close unseen: the logout does not come while the host does not read.)
TEST_F(Flooded, TheLogoutOfAConnectionClosedWhileTheQueueIsFullIsQueuedBeyondIt) {
    start(WORK_MODE_BLOCKING);
    auto gone = std::make_unique<tcp_terminal>(port);
    ASSERT_NO_FATAL_FAILURE(log_on(*gone, "GONE"));
    ASSERT_NO_FATAL_FAILURE(log_on_flooders());
    ASSERT_NO_FATAL_FAILURE(flood(400));
    ASSERT_TRUE(wait_queued(MOST));
    gone.reset();
    ASSERT_TRUE(wait_queued(MOST + 1));
    std::vector<std::string> logouts;
    ASSERT_NO_FATAL_FAILURE(read_every_frame(1, &logouts));
    EXPECT_EQ(logouts, std::vector<std::string>{"GONE"});
    user_info u{};
    ASSERT_EQ(get_user_info("GONE", &u), 0);
    EXPECT_EQ(u.online, 0);
}

}  // namespace
