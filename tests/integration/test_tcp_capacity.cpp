// How connections are spread over the workers, 500 connections at once with
// the 501st refused, a worker that goes idle and is woken again, a stop
// with every slot busy and frames queued, and a host that stops reading.
// Sees the workers' lists and the queue through the layer's snapshot.
#include "process_memory.h"
#include "tcp_fixture.h"

#include "tcp/frame_queue.h"
#include "tcp/test_hooks.h"

#include <memory>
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

// Frames from terminals that close once they have sent them all: when the
// slots are free again, each worker has read its stream to the end.
// Fills the queue from terminals that never log on and then close; others
// connections stay open beside them.
void flood(std::uint16_t port, int terminals, int frames_each, int others = 0) {
    std::vector<std::unique_ptr<tcp_terminal>> terms;
    for (int i = 0; i < terminals; ++i) terms.push_back(std::make_unique<tcp_terminal>(port));
    ASSERT_TRUE(wait_busy(others + terminals));
    for (int i = 0; i < terminals; ++i) {
        bytes batch;
        for (int k = 0; k < frames_each; ++k) {
            const bytes f = tcp_data_frame("F" + std::to_string(i), {std::uint8_t(k)});
            batch.insert(batch.end(), f.begin(), f.end());
        }
        terms[i]->send(batch);
    }
    terms.clear();
    ASSERT_TRUE(wait_busy(others, 30000));
}

void QUARN_CALL ignore_logon(user_info*) {}

TEST_F(Capacity, AHostThatStopsReadingHoldsAtMost3672FramesAndNothingElseGrows) {
    constexpr std::uint32_t MOST = 3672;
    start(WORK_MODE_BLOCKING);
    ASSERT_NO_FATAL_FAILURE(flood(port, 10, 400));
    ASSERT_EQ(queue_charge(), MOST * tcp::NODE_CHARGE);
    const std::size_t before = resident_bytes();
    ASSERT_NO_FATAL_FAILURE(flood(port, 10, 1000));  // every one discarded
    EXPECT_EQ(queue_charge(), MOST * tcp::NODE_CHARGE);
    if (resident_size_is_meaningful()) {
        // 10,000 nodes kept would be 14 MB.
        EXPECT_LT(resident_bytes(), before + 4 * 1024 * 1024) << "before: " << before;
    }
    // The host reads again: the first read passes over every frame of the
    // gone connections; then new frames are queued and delivered.
    for (std::uint32_t i = 0; i < MOST; ++i) {
        data_record rec;
        ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
        ASSERT_EQ(rec.type, 0);
    }
    EXPECT_EQ(queue_charge(), 0u);
    // (A connection speaks only once it has logged on; the host's handler
    // takes this logon without putting the user online.)
    SetLogonCALLBACK(ignore_logon);
    tcp_terminal t(port);
    t.send(logon_frame("LATER", 1, 1));
    data_record rec;
    ASSERT_EQ(read_next(&rec), 0);
    ASSERT_EQ(rec.type, FRAME_LOGON);
    t.send(tcp_data_frame("LATER", {0x01}));
    ASSERT_EQ(read_next(&rec), 0);
    EXPECT_EQ(rec.type, RECORD_DATA_NOT_ONLINE);
    EXPECT_STREQ(rec.user_id, "LATER");
}

// A full queue discards frames, never the logout of a closed connection:
// that would leave its user online for good.
TEST_F(Capacity, TheLogoutOfAConnectionClosedWhileTheQueueIsFullIsKept) {
    constexpr std::uint32_t MOST = 3672;
    start(WORK_MODE_BLOCKING);
    auto gone = std::make_unique<tcp_terminal>(port);
    log_on(*gone, "GONE");
    ASSERT_NO_FATAL_FAILURE(flood(port, 10, 400, 1));
    ASSERT_EQ(queue_charge(), MOST * tcp::NODE_CHARGE);
    gone.reset();
    ASSERT_TRUE(wait_busy(0));
    int logouts = 0;
    for (std::uint32_t i = 0; i <= MOST; ++i) {
        data_record rec;
        ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
        if (rec.type == FRAME_LOGOUT) {
            EXPECT_STREQ(rec.user_id, "GONE");
            ++logouts;
        }
    }
    EXPECT_EQ(logouts, 1);
    user_info u{};
    ASSERT_EQ(get_user_info("GONE", &u), 0);
    EXPECT_EQ(u.online, 0);
}

}  // namespace
