// The TCP layer's pieces on their own: cutting a stream into frames, a
// worker's list, the queue's bound, the slot table and the logout frame.
#include "tcp/conn_slots.h"
#include "tcp/frame_queue.h"
#include "tcp/reassembly.h"
#include "tcp/test_hooks.h"

#include "frame_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using testing_support::bytes;
using testing_support::header_frame;

// A frame of length n (>= 16): 7B 09 n id 0..., 7B at n-1.
bytes frame_of(std::uint16_t n, const char* id = "T1") {
    bytes f = header_frame(0x09, id, n);
    f.resize(n, 0xAA);
    f[15] = 0xAA;
    f[n - 1] = 0x7B;
    return f;
}

bytes cat(const std::vector<bytes>& parts) {
    bytes all;
    for (const bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct cut_result {
    std::vector<bytes> frames;
    bytes left;
};

// Runs extract_frame until it gives no frame, as a worker does.
cut_result cut(const bytes& held) {
    std::vector<std::uint8_t> buf(tcp::RX_BUF_LEN, 0);
    std::memcpy(buf.data(), held.data(), held.size());
    std::uint16_t len = static_cast<std::uint16_t>(held.size());
    cut_result r;
    while (tcp::frame_node* n = tcp::extract_frame(buf.data(), &len)) {
        EXPECT_LE(n->frame_len, frames::MAX_FRAME_LEN);
        EXPECT_EQ(n->user_id[0], 0);
        EXPECT_EQ(n->prev, nullptr);
        EXPECT_EQ(n->next, nullptr);
        r.frames.emplace_back(n->frame, n->frame + n->frame_len);
        delete n;
    }
    r.left.assign(buf.begin(), buf.begin() + len);
    return r;
}

TEST(ExtractFrame, Cases) {
    const bytes f16 = header_frame(0x01, "A");
    const bytes f20 = frame_of(20);
    bytes bad20 = frame_of(20);
    bad20[19] = 0x00;  // no end byte where the header says
    bytes long_header = frame_of(20);
    long_header[2] = 0x04;  // 1200
    long_header[3] = 0xB0;
    long_header[19] = 0x00;
    const bytes f1040 = frame_of(1040);
    const bytes f1041 = frame_of(1041);
    // L = 10 after a resynchronisation, 7B at position 9: cut as it stands.
    bytes short_frame = {0x7B, 0x00, 0x00, 0x0A, 1, 2, 3, 4, 5, 0x7B};

    struct {
        const char* name;
        bytes held;
        std::vector<bytes> frames;
        bytes left;
    } cases[] = {
        {"fewer than 16 bytes",
         bytes(f16.begin(), f16.begin() + 15),
         {},
         bytes(f16.begin(), f16.begin() + 15)},
        {"one frame", f16, {f16}, {}},
        {"two frames in one segment", cat({f16, f20}), {f16, f20}, {}},
        {"a frame and the start of the next",
         cat({f16, bytes(f20.begin(), f20.begin() + 10)}),
         {f16},
         bytes(f20.begin(), f20.begin() + 10)},
        {"three junk bytes before a frame", cat({{1, 2, 3}, f16}), {f16}, {}},
        {"no start byte at all", bytes(20, 0x55), {}, {}},
        {"partial frame stays",
         bytes(f20.begin(), f20.begin() + 17),
         {},
         bytes(f20.begin(), f20.begin() + 17)},
        {"length 1200: skipped, next start byte taken", cat({long_header, f16}), {f16}, {}},
        {"length 1200 and no other start byte",
         cat({bytes(long_header.begin(), long_header.begin() + 4), bytes(16, 0x11)}),
         {},
         {}},
        {"length 20 without its end byte: rescanned from the next 7B",
         cat({bad20, f16}),
         {f16},
         {}},
        {"1040 bytes", f1040, {f1040}, {}},
        // The scan goes on at the next start byte, here the refused frame's
        // last byte, and waits for what that header declares.
        {"1041 is bad", cat({f1041, f16}), {}, cat({{0x7B}, f16})},
        {"short frame found after resynchronisation",
         cat({long_header, short_frame, f16}),
         {short_frame, f16},
         {}},
        {"length 0 is bad", cat({{0x7B, 0x00, 0x00, 0x00}, f16}), {f16}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cut_result r = cut(c.held);
        EXPECT_EQ(r.frames, c.frames);
        EXPECT_EQ(r.left, c.left);
    }
}

TEST(ExtractFrame, A16ByteFrameSplitAfterTenBytesComesWhole) {
    const bytes f = header_frame(0x01, "SPLIT");
    std::vector<std::uint8_t> buf(tcp::RX_BUF_LEN, 0);
    std::uint16_t len = 10;
    std::memcpy(buf.data(), f.data(), 10);
    EXPECT_EQ(tcp::extract_frame(buf.data(), &len), nullptr);
    EXPECT_EQ(len, 10);
    std::memcpy(buf.data() + 10, f.data() + 10, 6);
    len = 16;
    tcp::frame_node* n = tcp::extract_frame(buf.data(), &len);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(bytes(n->frame, n->frame + n->frame_len), f);
    EXPECT_EQ(len, 0);
    delete n;
}

TEST(LogoutNode, IsTheSixteenByteLogoutOfTheUser) {
    tcp::frame_node* n = tcp::make_logout_node("12345678901");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(bytes(n->frame, n->frame + n->frame_len), header_frame(0x02, "12345678901"));
    EXPECT_STREQ(n->user_id, "12345678901");
    delete n;
}

TEST(WorkerRemoveSlot, Cases) {
    struct {
        const char* name;
        std::vector<std::uint16_t> list;
        std::uint16_t remove;
        std::vector<std::uint16_t> after;
    } cases[] = {
        {"middle", {3, 7, 9}, 7, {3, 9}},
        {"absent", {3, 7, 9}, 5, {3, 7, 9}},
        {"first", {3, 7, 9}, 3, {7, 9}},
        {"last", {3, 7, 9}, 9, {3, 7}},
        {"only the first of two", {4, 8, 4}, 4, {8, 4}},
        {"empty list", {}, 1, {}},
        {"the only one", {0}, 0, {}},
    };
    tcp::worker_info w{};
    w.lock = plat::lock_create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w.slot_count = 0;
        for (std::uint16_t s : c.list) ASSERT_TRUE(tcp::worker_add_slot(&w, s));
        tcp::worker_remove_slot(&w, c.remove);
        EXPECT_EQ(std::vector<std::uint16_t>(w.slot_list, w.slot_list + w.slot_count), c.after);
    }
    plat::lock_destroy(w.lock);
}

TEST(WorkerAddSlot, AFullListTakesNoMore) {
    tcp::worker_info w{};
    w.lock = plat::lock_create();
    for (std::uint16_t i = 0; i < tcp::SLOTS_PER_WORKER; ++i)
        ASSERT_TRUE(tcp::worker_add_slot(&w, i));
    EXPECT_FALSE(tcp::worker_add_slot(&w, 99));
    EXPECT_EQ(w.slot_count, tcp::SLOTS_PER_WORKER);
    EXPECT_EQ(w.slot_list[tcp::SLOTS_PER_WORKER - 1], tcp::SLOTS_PER_WORKER - 1);
    plat::lock_destroy(w.lock);
}

TEST(Slots, ClearedAreFreeAndEmptyAndAClaimedOneIsClearedAgain) {
    auto table = std::make_unique<tcp::slot_table>();
    tcp::clear_slots(*table);
    tcp::conn_slot& used = table->slot[7];
    used.sock.store(static_cast<plat::socket_t>(42));
    used.rx_len = 9;
    tcp::slot_set_id(&used, "BOUND");
    ASSERT_EQ(tcp::find_slot_by_id(*table, "BOUND"), std::optional<std::uint16_t>(7));
    tcp::clear_slots(*table);
    for (int i = 0; i < tcp::SLOT_COUNT; ++i) {
        tcp::conn_slot& s = table->slot[i];
        ASSERT_EQ(s.sock.load(), plat::NO_SOCKET) << i;
        ASSERT_EQ(s.rx_len, 0) << i;
        char id[12];
        tcp::slot_get_id(&s, id);
        ASSERT_EQ(id[0], 0) << i;
    }
    EXPECT_EQ(tcp::find_slot_by_id(*table, "BOUND"), std::nullopt);
}

class Queue : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tcp::queue_init(queue)); }
    void TearDown() override { tcp::queue_release(queue); }

    tcp::frame_queue queue;
    bool waiting[tcp::SLOT_COUNT] = {};  // each slot's mark, as its worker keeps it

    // Room for up to want frames of the slot's connection.
    int reserve(std::uint16_t slot, int want) {
        return tcp::queue_reserve(queue, slot, want, &waiting[slot]);
    }
    static tcp::frame_node* node(std::uint8_t tag, std::uint16_t slot, plat::socket_t sock) {
        tcp::frame_node* n = tcp::new_frame_node();
        EXPECT_NE(n, nullptr);
        n->frame[0] = tag;
        n->frame_len = 1;
        n->conn.slot = slot;
        n->conn.sock = sock;
        return n;
    }
    // Queues a frame of the slot's connection once room is reserved for it:
    // false when the queue has none.
    bool push(std::uint8_t tag, std::uint16_t slot = 0) {
        if (reserve(slot, 1) != 1) return false;
        tcp::queue_push(queue, node(tag, slot, tag));
        return true;
    }
    void push_many(int n, std::uint16_t slot) {
        for (int i = 0; i < n; ++i)
            ASSERT_TRUE(push(static_cast<std::uint8_t>(i % 200), slot)) << i;
    }
    // The tag of the oldest frame, or -1.
    int pop() {
        std::uint8_t frame[frames::MAX_FRAME_LEN];
        std::uint32_t len = 0;
        char id[12];
        tcp::conn_id from{};
        if (!tcp::queue_pop(queue, frame, &len, id, &from)) return -1;
        EXPECT_EQ(len, 1u);
        EXPECT_EQ(from.sock, frame[0]);
        return frame[0];
    }
};

TEST_F(Queue, HoldsAtMost3672FramesThenAcceptsAfterAPop) {
    constexpr int MOST = 3672;
    static_assert(tcp::MOST_QUEUED == MOST && (MOST - 1) * 1428u <= tcp::QUEUE_BYTE_LIMIT &&
                      MOST * 1428u > tcp::QUEUE_BYTE_LIMIT,
                  "no room once the charge is above the limit");
    for (int i = 0; i < MOST; ++i) ASSERT_TRUE(push(static_cast<std::uint8_t>(i % 200))) << i;
    EXPECT_EQ(tcp::queue_charge(queue), MOST * tcp::NODE_CHARGE);
    EXPECT_FALSE(push(250));
    EXPECT_EQ(tcp::queue_charge(queue), MOST * tcp::NODE_CHARGE);
    EXPECT_EQ(pop(), 0);
    EXPECT_TRUE(push(251));  // room again
    EXPECT_EQ(tcp::queue_charge(queue), MOST * tcp::NODE_CHARGE);
    for (int i = 1; i < MOST; ++i) ASSERT_EQ(pop(), i % 200) << i;
    EXPECT_EQ(pop(), 251);
    EXPECT_EQ(pop(), -1);
    EXPECT_EQ(tcp::queue_charge(queue), 0u);
}

TEST_F(Queue, ALogoutIsQueuedBeyondTheBoundAndUnusedRoomIsGivenBack) {
    constexpr int MOST = tcp::MOST_QUEUED;
    push_many(MOST - 2, 0);
    ASSERT_EQ(reserve(0, 4), 2);  // room for two
    tcp::queue_unreserve(queue, 0, 1);
    ASSERT_EQ(reserve(0, 4), 1);  // the one not used is room again
    // Two frames and a logout the layer made, in one push, in their order.
    tcp::frame_node* first = node(201, 0, 201);
    first->next = node(202, 0, 202);
    first->next->next = node(205, 0, plat::NO_SOCKET);
    tcp::queue_push(queue, first);
    EXPECT_EQ(tcp::queue_charge(queue), (MOST + 1) * tcp::NODE_CHARGE);
    EXPECT_EQ(reserve(0, 1), 0);  // the logout leaves no room
    for (int i = 0; i < MOST - 2; ++i) ASSERT_EQ(pop(), i % 200) << i;
    EXPECT_EQ(pop(), 201);
    EXPECT_EQ(pop(), 202);
    std::uint8_t frame[frames::MAX_FRAME_LEN];
    std::uint32_t len = 0;
    char id[12];
    tcp::conn_id from{};
    ASSERT_TRUE(tcp::queue_pop(queue, frame, &len, id, &from));
    EXPECT_EQ(frame[0], 205);
    EXPECT_EQ(from.sock, plat::NO_SOCKET);
    EXPECT_EQ(pop(), -1);
    EXPECT_EQ(tcp::queue_charge(queue), 0u);
}

// One connection alone may fill the queue; once others want room, each may
// hold its share of it (the bound over the slots that hold frames or wait),
// and the one holding the most gives way to those holding few.
// (Mutation caught: a reservation that ignores the share, giving any room
// to whoever asks first, hands the room to slot 1 below.)
TEST_F(Queue, AFullQueueIsSharedAndTheConnectionHoldingTheMostGivesWay) {
    constexpr int MOST = tcp::MOST_QUEUED;
    EXPECT_EQ(reserve(1, MOST + 100), MOST);  // alone: all of it
    tcp::queue_unreserve(queue, 1, MOST);
    push_many(MOST, 1);
    EXPECT_EQ(reserve(2, 1), 0);  // full: slot 2 waits, holding nothing
    EXPECT_TRUE(waiting[2]);
    for (int i = 0; i < 10; ++i) pop();
    // Room for 10. Slot 1 holds far above its half: it gives way to slot 2.
    EXPECT_EQ(reserve(1, 64), 0);
    EXPECT_EQ(reserve(2, 4), 4);
    EXPECT_FALSE(waiting[2]);
    // A third one: it waits while the queue has room only for others...
    push_many(6, 2);  // reserved and queued one by one: the queue is full again
    EXPECT_EQ(reserve(3, 1), 0);
    EXPECT_TRUE(waiting[3]);
    tcp::queue_unreserve(queue, 2, 4);  // slot 2 cut fewer than it reserved
    // ...and now a share is a third (1,224): slot 3 holds none, slot 2 ten.
    EXPECT_EQ(reserve(1, 1), 0);
    EXPECT_EQ(reserve(3, 64), 4);
    // Gone, a waiting slot no longer counts: slot 4's refusal is given back,
    // and once slot 1's frames are read the others' shares grow again.
    EXPECT_EQ(reserve(4, 1), 0);
    tcp::queue_stop_waiting(queue, &waiting[4]);
    EXPECT_FALSE(waiting[4]);
    tcp::queue_unreserve(queue, 3, 4);
    while (pop() != -1) {
    }
    EXPECT_EQ(tcp::queue_charge(queue), 0u);
    EXPECT_EQ(reserve(5, MOST), MOST);  // alone again: all of it
}

TEST_F(Queue, PoppingTheOnlyNodeLeavesItEmpty) {
    push(7);
    EXPECT_FALSE(tcp::queue_looks_empty(queue));
    EXPECT_EQ(pop(), 7);
    EXPECT_TRUE(tcp::queue_looks_empty(queue));
    EXPECT_EQ(tcp::queue_charge(queue), 0u);
    EXPECT_EQ(pop(), -1);
    push(8);  // a new head and tail
    EXPECT_EQ(pop(), 8);
}

}  // namespace
