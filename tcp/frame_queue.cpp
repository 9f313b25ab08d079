// The received-frame queue, guarded by its lock.
#include "tcp/frame_queue.h"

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
}

}  // namespace

frame_node* new_frame_node() {
    frame_node* n = new (std::nothrow) frame_node;
    if (n) std::memset(n, 0, sizeof *n);
    return n;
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

void queue_push(frame_queue& q, frame_node* node) {
    plat::lock_acquire(q.lock);
    // A logout the layer made is kept even then: its user would stay online
    // for good. There is one at most per connection the host has bound.
    if (q.charge > QUEUE_BYTE_LIMIT && node->sock != plat::NO_SOCKET) {
        plat::lock_release(q.lock);
        delete node;
        return;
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
    plat::lock_release(q.lock);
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
    plat::lock_release(q.lock);
    delete node;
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
