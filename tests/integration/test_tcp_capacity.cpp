// How connections are spread over the workers, 500 connections at once with
// the 501st refused, and a worker that goes idle and is woken again. Linked
// with the library's internals to see the workers' lists.
#include "tcp_fixture.h"

#include "tcp/conn_slots.h"
#include "tcp/workers.h"

#include <memory>
#include <vector>

namespace {

using namespace testing_support;

using Capacity = TcpService;

int busy_slots() {
    int n = 0;
    for (int i = 0; i < tcp::SLOT_COUNT; ++i)
        if (tcp::g_slots[i].sock.load() != plat::NO_SOCKET) ++n;
    return n;
}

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
    tcp::worker_info& w = tcp::g_workers[worker];
    plat::lock_acquire(w.lock);
    std::vector<std::uint16_t> list(w.slot_list, w.slot_list + w.slot_count);
    plat::lock_release(w.lock);
    return list;
}

std::uint8_t state_of(int worker) { return tcp::g_workers[worker].state.load(); }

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
    for (int i = 0; i < tcp::SLOT_COUNT; ++i) {
        terms.push_back(std::make_unique<tcp_terminal>(port));
        ASSERT_TRUE(terms.back()->connected()) << i;
    }
    ASSERT_TRUE(wait_busy(tcp::SLOT_COUNT));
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

}  // namespace
