// The sockets that host threads close and hand to the worker that waits on
// them (Wine's server can fail and exit when one thread closes a socket
// that another's wait holds): a worker is made to hold all it can, listed
// and handed over, while it cannot run its round, and no socket is ever
// closed on a host thread.
#include "loopback.h"
#include "tcp/accept_thread.h"
#include "tcp/layer.h"
#include "tcp/workers.h"
#include "time_scale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// An open socket answers how much waits on it; a closed one does not.
bool is_open(plat::socket_t s) {
    std::uint32_t n = 0;
    return plat::sock_pending(s, &n);
}

// A layer with its workers but no accept thread. Worker 0 takes every
// connection and cannot run a round until released: its state says it
// runs, and its thread stays parked until then. The others are marked
// stopped, so that nothing is given to them.
class CloseList : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plat::net_startup());
        l_ = std::make_unique<tcp::layer>();
        tcp::clear_slots(l_->slots);
        ASSERT_TRUE(tcp::queue_init(l_->queue));
        ASSERT_TRUE(tcp::create_workers(*l_));
        for (int i = 1; i < tcp::WORKER_COUNT; ++i) l_->workers[i].state.store(tcp::WORKER_STOPPED);
        l_->workers[0].state.store(tcp::WORKER_RUNNING);
        listener_ = plat::sock_tcp();
        ASSERT_TRUE(plat::sock_bind(listener_, loopback(0)));
        ASSERT_TRUE(plat::sock_listen(listener_, 64));
        ASSERT_TRUE(plat::sock_local_address(listener_, &at_));
    }

    void TearDown() override {
        for (int i = 1; i < tcp::WORKER_COUNT; ++i) l_->workers[i].state.store(tcp::WORKER_IDLE);
        l_->stop.store(true);
        tcp::stop_workers(*l_);
        EXPECT_TRUE(tcp::wait_workers(*l_));
        tcp::close_all_connections(*l_);
        tcp::free_workers(*l_);
        tcp::queue_release(l_->queue);
        for (plat::socket_t s : terminals_) plat::sock_close(s);
        plat::sock_close(listener_);
        plat::net_cleanup();
    }

    // A connection from a terminal: the centre's end, accepted, and its peer.
    plat::socket_t connect(plat::sockaddr_v4* peer) {
        const plat::socket_t t = plat::sock_tcp();
        EXPECT_TRUE(plat::sock_connect(t, loopback(plat::from_net16(at_.port))));
        terminals_.push_back(t);
        return plat::sock_accept(listener_, peer);
    }

    // Claimed as the accept thread claims it, not yet given.
    std::uint16_t claimed() {
        plat::sockaddr_v4 peer{};
        const plat::socket_t s = connect(&peer);
        const std::optional<std::uint16_t> slot = tcp::claim_slot(*l_, s, peer);
        EXPECT_TRUE(slot.has_value());
        return slot.value_or(0);
    }

    int closing_count() {
        tcp::worker_info& w = l_->workers[0];
        plat::lock_acquire(w.lock);
        const int n = w.closing_count;
        plat::lock_release(w.lock);
        return n;
    }

    std::unique_ptr<tcp::layer> l_;
    plat::socket_t listener_ = plat::NO_SOCKET;
    plat::sockaddr_v4 at_{};
    std::vector<plat::socket_t> terminals_;
};

// Caught by the old fallback (a worker given a 26th socket while 25 wait
// to be closed, and the one handed over beyond the list closed on the host
// thread, its number still in the worker's wait set), and by an accept
// that refuses such a connection at once instead of waiting for the room
// that the worker's next round makes.
TEST_F(CloseList, AWorkerHoldsNoMoreThanItsListAndTheAcceptWaitsForRoom) {
    std::vector<plat::socket_t> handed;
    for (int i = 0; i < tcp::SLOTS_PER_WORKER; ++i) {
        const std::uint16_t slot = claimed();
        ASSERT_TRUE(tcp::give_to_worker(*l_, slot)) << i;
        handed.push_back(l_->slots.slot[slot].sock.load());
        ASSERT_TRUE(tcp::close_listed_slot(*l_, slot)) << i;
    }
    ASSERT_EQ(closing_count(), tcp::SLOTS_PER_WORKER);
    for (plat::socket_t s : handed) EXPECT_TRUE(is_open(s)) << "closed before the worker ran";

    // The list of sockets to close is full: the worker takes nothing more.
    const std::uint16_t extra = claimed();
    const plat::socket_t extra_sock = l_->slots.slot[extra].sock.load();
    const bool given = tcp::give_to_worker(*l_, extra);
    EXPECT_FALSE(given) << "a 26th socket for a worker that holds 25";
    if (given) {
        tcp::close_listed_slot(*l_, extra);
        EXPECT_TRUE(is_open(extra_sock)) << "closed on the host thread";
    }

    // A connection the accept thread gets now waits for the room.
    plat::sockaddr_v4 peer{};
    const plat::socket_t waiting = connect(&peer);
    std::atomic<bool> trying{false}, assigned{false};
    std::thread accept([&] {
        trying.store(true);
        tcp::assign_connection(*l_, waiting, peer);
        assigned.store(true);
    });
    while (!trying.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * testing_support::time_scale()));
    EXPECT_FALSE(assigned.load()) << "given or refused while the worker held 25";

    // Released, the worker closes what was handed over and takes it.
    plat::unpark(l_->workers[0].parker);
    accept.join();
    const auto end = clock_type::now() + std::chrono::seconds(5);
    while (closing_count() != 0 && clock_type::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(closing_count(), 0);
    for (plat::socket_t s : handed) EXPECT_FALSE(is_open(s)) << "not closed by the worker";
    const std::optional<std::uint16_t> slot = tcp::find_slot_by_sock(l_->slots, waiting);
    ASSERT_TRUE(slot.has_value()) << "the waiting connection was refused";
    tcp::worker_info& w = l_->workers[0];
    plat::lock_acquire(w.lock);
    EXPECT_TRUE(tcp::worker_find_slot_locked(&w, *slot).has_value());
    plat::lock_release(w.lock);
    EXPECT_TRUE(is_open(waiting));
}

}  // namespace
