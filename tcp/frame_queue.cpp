// The received-frame queue, guarded by its lock.
#include "tcp/frame_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tcp {
namespace {

void release_chain(frame_node* n) {
    while (n) {
        frame_node* const next = n->next;
        delete n;
        n = next;
    }
}

void release_nodes(frame_queue& q) {
    release_chain(q.head);
    q.head = nullptr;
    q.tail.store(nullptr);
    release_chain(q.batch.load());
    q.batch.store(nullptr);
    q.charge.store(0);
    while (q.spare_count > 0) delete q.spare[--q.spare_count];
    while (q.read_count > 0) delete q.read[--q.read_count];
    for (std::atomic<std::uint16_t>& h : q.held) h.store(0);
    q.holders.store(0);
    q.reserved.store(0);
    q.queued.store(0);
}

// Up to want nodes of room, set aside for frames not cut yet: none once
// the queued and the reserved fill the bound (a logout queued beyond it
// leaves none either). Reservations are made under the lock, one at a time;
// what lowers the two counts meanwhile (a read, a push, room given back)
// only makes the room found here smaller than it is. A push adds to the
// charge before it takes from the reserved, and the reserved are read
// first, so no frame is counted in neither.
int take_room(frame_queue& q, int want) {
    plat::lock_acquire(q.lock);
    const int reserved = q.reserved.load();
    const int room = MOST_QUEUED - static_cast<int>(q.charge.load() / NODE_CHARGE) - reserved;
    const int take = std::max(0, std::min(want, room));
    q.reserved.fetch_add(take);
    plat::lock_release(q.lock);
    return take;
}

// The slot holds n frames fewer; the last one ends its hold.
void release_held(frame_queue& q, std::uint16_t slot, int n) {
    if (q.held[slot].fetch_sub(static_cast<std::uint16_t>(n)) == n) q.holders.fetch_sub(1);
}

// The lines of a node that a read of a short frame touches: the header
// and the frame's first bytes.
void prefetch_node(const frame_node* n) {
    __builtin_prefetch(n);
    __builtin_prefetch(n->frame + 32);
}

}  // namespace

frame_node* new_frame_node(node_stash* stash) {
    frame_node* n =
        stash && stash->count > 0 ? stash->node[--stash->count] : new (std::nothrow) frame_node;
    if (!n) return nullptr;
    std::memset(n->user_id, 0, sizeof n->user_id);
    n->conn = conn_id{0, 0, 0};
    n->frame_len = 0;
    n->prev = nullptr;
    n->next = nullptr;
    return n;
}

void stash_release(node_stash& stash) {
    while (stash.count > 0) delete stash.node[--stash.count];
}

bool queue_init(frame_queue& q) {
    release_nodes(q);
    q.lock = plat::lock_create();
    q.read_lock = plat::lock_create();
    return q.lock && q.read_lock;
}

void queue_release(frame_queue& q) {
    release_nodes(q);
    plat::lock_destroy(q.lock);
    plat::lock_destroy(q.read_lock);
    q.lock = nullptr;
    q.read_lock = nullptr;
}

int queue_reserve(frame_queue& q, std::uint16_t slot, int want, bool* waiting) {
    if (slot >= SLOT_COUNT || want <= 0) return 0;
    const int held = q.held[slot].load();
    // The slots that want the queue, this one among them. A count read
    // while others change it is off by a few for a moment: the share is a
    // measure, the bound is kept by the charge and the room reserved.
    const bool counted = held > 0 || *waiting;
    const int wanting = std::max(1, q.holders.load() + (counted ? 0 : 1));
    const int share = (MOST_QUEUED + wanting - 1) / wanting;
    const int grant = held < share ? take_room(q, std::min(want, share - held)) : 0;
    if (grant == 0) {
        // Refused while holding nothing: counted as waiting, so that the
        // others' shares make room for it.
        if (!counted) {
            *waiting = true;
            q.holders.fetch_add(1);
        }
        return 0;
    }
    const bool first = q.held[slot].fetch_add(static_cast<std::uint16_t>(grant)) == 0;
    if (first && !*waiting) q.holders.fetch_add(1);
    if (!first && *waiting) q.holders.fetch_sub(1);
    *waiting = false;
    return grant;
}

void queue_unreserve(frame_queue& q, std::uint16_t slot, int n) {
    if (slot >= SLOT_COUNT || n <= 0) return;
    q.reserved.fetch_sub(n);
    release_held(q, slot, n);
}

void queue_stop_waiting(frame_queue& q, bool* waiting) {
    if (*waiting) q.holders.fetch_sub(1);
    *waiting = false;
}

std::uint32_t queue_reads(const frame_queue& q) {
    return q.queued.load() - q.charge.load() / NODE_CHARGE;
}

void queue_push(frame_queue& q, frame_node* first, node_stash* stash) {
    std::uint32_t nodes = 0;
    int reserved = 0;
    plat::lock_acquire(q.lock);
    while (first) {
        frame_node* const node = first;
        first = node->next;
        ++nodes;
        if (node->conn.sock != plat::NO_SOCKET) ++reserved;
        frame_node* tail = q.tail.load();
        node->prev = tail;
        node->next = nullptr;
        if (tail)
            tail->next = node;
        else
            q.head = node;
        q.tail.store(node);
    }
    // Charged before the reserved are taken back (see take_room).
    q.charge.fetch_add(nodes * NODE_CHARGE);
    q.reserved.fetch_sub(reserved);
    q.queued.fetch_add(nodes);
    // Pointers only: no node is touched while the lock is held.
    if (stash) {
        const int take = std::min(STASH_MAX - stash->count, q.spare_count);
        q.spare_count -= take;
        std::copy_n(q.spare + q.spare_count, take, stash->node + stash->count);
        stash->count += take;
    }
    plat::lock_release(q.lock);
}

bool queue_pop(frame_queue& q, std::uint8_t* frame, std::uint32_t* length, char* user_id,
               conn_id* conn) {
    plat::lock_acquire(q.read_lock);
    frame_node* node = q.batch.load();
    if (!node) {
        plat::lock_acquire(q.lock);
        node = q.head;
        q.head = nullptr;
        q.tail.store(nullptr);
        // Pointers only, as in the push.
        const int give = std::min(SPARE_NODES_MAX - q.spare_count, q.read_count);
        q.read_count -= give;
        std::copy_n(q.read + q.read_count, give, q.spare + q.spare_count);
        q.spare_count += give;
        plat::lock_release(q.lock);
        if (!node) {
            plat::lock_release(q.read_lock);
            return false;
        }
    }
    // Its lines come in while this one is copied out.
    frame_node* const next = node->next;
    if (next) prefetch_node(next);
    std::memcpy(frame, node->frame, node->frame_len);
    *length = node->frame_len;
    std::memcpy(user_id, node->user_id, sizeof node->user_id);
    *conn = node->conn;
    q.batch.store(next);
    q.charge.fetch_sub(NODE_CHARGE);
    if (conn->sock != plat::NO_SOCKET && conn->slot < SLOT_COUNT) release_held(q, conn->slot, 1);
    const bool kept = q.read_count < SPARE_NODES_MAX;
    if (kept) q.read[q.read_count++] = node;
    plat::lock_release(q.read_lock);
    if (!kept) delete node;
    return true;
}

bool queue_looks_empty(const frame_queue& q) {
    return q.tail.load() == nullptr && q.batch.load() == nullptr;
}

std::uint32_t queue_charge(frame_queue& q) { return q.charge.load(); }

}  // namespace tcp
