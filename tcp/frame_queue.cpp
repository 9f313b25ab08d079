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
}

// The lines of a node that a read of a short frame touches: the header
// and the frame's first bytes.
void prefetch_node(const frame_node* n) {
    __builtin_prefetch(n);
    __builtin_prefetch(n->frame + 32);
}

// Into the stash when it has room, else released.
void give_back(node_stash* stash, frame_node* n) {
    if (stash && stash->count < STASH_MAX)
        stash->node[stash->count++] = n;
    else
        delete n;
}

}  // namespace

frame_node* new_frame_node(node_stash* stash) {
    frame_node* n = stash && stash->count > 0 ? stash->node[--stash->count]
                                               : new (std::nothrow) frame_node;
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

void queue_push(frame_queue& q, frame_node* first, node_stash* stash) {
    frame_node* refused = nullptr;
    plat::lock_acquire(q.lock);
    while (first) {
        frame_node* const node = first;
        first = node->next;
        // A logout the layer made is kept even then: its user would stay
        // online for good. There is one at most per connection the host
        // has bound.
        if (q.charge.load() > QUEUE_BYTE_LIMIT && node->conn.sock != plat::NO_SOCKET) {
            node->next = refused;
            refused = node;
            continue;
        }
        frame_node* tail = q.tail.load();
        node->prev = tail;
        node->next = nullptr;
        if (tail)
            tail->next = node;
        else
            q.head = node;
        q.tail.store(node);
        q.charge.fetch_add(NODE_CHARGE);
    }
    // Pointers only: no node is touched while the lock is held.
    if (stash) {
        const int take = std::min(STASH_MAX - stash->count, q.spare_count);
        q.spare_count -= take;
        std::memcpy(stash->node + stash->count, q.spare + q.spare_count,
                    static_cast<std::size_t>(take) * sizeof(frame_node*));
        stash->count += take;
    }
    plat::lock_release(q.lock);
    while (refused) {
        frame_node* const next = refused->next;
        give_back(stash, refused);
        refused = next;
    }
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
        std::memcpy(q.spare + q.spare_count, q.read + q.read_count,
                    static_cast<std::size_t>(give) * sizeof(frame_node*));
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
