// The received-frame queue, guarded by its lock.
#include "tcp/frame_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tcp {
namespace {

void release_nodes(frame_queue& q) {
    while (q.head) {
        frame_node* next = q.head->next;
        delete q.head;
        q.head = next;
    }
    q.tail.store(nullptr);
    q.charge = 0;
    while (q.spare_count > 0) delete q.spare[--q.spare_count];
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
    n->sock = 0;
    n->frame_len = 0;
    n->prev = nullptr;
    n->next = nullptr;
    n->slot = 0;
    n->serial = 0;
    return n;
}

void stash_release(node_stash& stash) {
    while (stash.count > 0) delete stash.node[--stash.count];
}

bool queue_init(frame_queue& q) {
    release_nodes(q);
    q.lock = plat::lock_create();
    return q.lock != nullptr;
}

void queue_release(frame_queue& q) {
    release_nodes(q);
    plat::lock_destroy(q.lock);
    q.lock = nullptr;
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
        if (q.charge > QUEUE_BYTE_LIMIT && node->sock != plat::NO_SOCKET) {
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
        q.charge += NODE_CHARGE;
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
               plat::socket_t* sock, frame_origin* origin) {
    plat::lock_acquire(q.lock);
    if (q.charge == 0) {
        plat::lock_release(q.lock);
        return false;
    }
    frame_node* node = q.head;
    std::memcpy(frame, node->frame, node->frame_len);
    *length = node->frame_len;
    std::memcpy(user_id, node->user_id, sizeof node->user_id);
    *sock = node->sock;
    if (origin) *origin = frame_origin{node->slot, node->serial};
    q.head = node->next;
    if (q.head)
        q.head->prev = nullptr;
    else
        q.tail.store(nullptr);
    q.charge -= NODE_CHARGE;
    const bool kept = q.spare_count < SPARE_NODES_MAX;
    if (kept) q.spare[q.spare_count++] = node;
    plat::lock_release(q.lock);
    if (!kept) delete node;
    return true;
}

bool queue_looks_empty(const frame_queue& q) { return q.tail.load() == nullptr; }

std::uint32_t queue_charge(frame_queue& q) {
    plat::lock_acquire(q.lock);
    const std::uint32_t c = q.charge;
    plat::lock_release(q.lock);
    return c;
}

}  // namespace tcp
