// The received-frame queue, guarded by its lock.
#include "tcp/frame_queue.h"

#include <atomic>
#include <cstring>
#include <new>

namespace tcp {
namespace {

plat::lock* g_lock = nullptr;
frame_node* g_head = nullptr;
std::atomic<frame_node*> g_tail{nullptr};  // also tested without the lock
std::uint32_t g_charge = 0;

void release_nodes() {
    while (g_head) {
        frame_node* next = g_head->next;
        delete g_head;
        g_head = next;
    }
    g_tail.store(nullptr);
    g_charge = 0;
}

}  // namespace

frame_node* new_frame_node() {
    frame_node* n = new (std::nothrow) frame_node;
    if (n) std::memset(n, 0, sizeof *n);
    return n;
}

int queue_init() {
    release_nodes();
    g_lock = plat::lock_create();
    return g_lock ? 1 : 0;
}

void queue_release() {
    release_nodes();
    plat::lock_destroy(g_lock);
    g_lock = nullptr;
}

void queue_push(frame_node* node) {
    plat::lock_acquire(g_lock);
    // A logout the layer made is kept even then: its user would stay online
    // for good. There is one at most per connection the host has bound.
    if (g_charge > QUEUE_BYTE_LIMIT && node->sock != plat::NO_SOCKET) {
        plat::lock_release(g_lock);
        delete node;
        return;
    }
    frame_node* tail = g_tail.load();
    node->prev = tail;
    node->next = nullptr;
    if (tail)
        tail->next = node;
    else
        g_head = node;
    g_tail.store(node);
    g_charge += NODE_CHARGE;
    plat::lock_release(g_lock);
}

bool queue_pop(std::uint8_t* frame, std::uint32_t* length, char* user_id,
               plat::socket_t* sock, frame_origin* origin) {
    plat::lock_acquire(g_lock);
    if (g_charge == 0) {
        plat::lock_release(g_lock);
        return false;
    }
    frame_node* node = g_head;
    std::memcpy(frame, node->frame, node->frame_len);
    *length = node->frame_len;
    std::memcpy(user_id, node->user_id, sizeof node->user_id);
    *sock = node->sock;
    if (origin) *origin = frame_origin{node->slot, node->serial};
    g_head = node->next;
    if (g_head)
        g_head->prev = nullptr;
    else
        g_tail.store(nullptr);
    g_charge -= NODE_CHARGE;
    plat::lock_release(g_lock);
    delete node;
    return true;
}

bool queue_looks_empty() { return g_tail.load() == nullptr; }

std::uint32_t queue_charge() {
    plat::lock_acquire(g_lock);
    const std::uint32_t c = g_charge;
    plat::lock_release(g_lock);
    return c;
}

}  // namespace tcp
