// The received-frame queue: frames cut from the TCP streams wait here, oldest
// first, until the host's read takes them. The queue owns its nodes.
#pragma once

#include "frames/frame_codec.h"
#include "platform/platform.h"
#include "tcp/conn_id.h"

#include <atomic>
#include <cstdint>

namespace tcp {

// A node holds one frame, which the reassembly never cuts longer than the
// largest a terminal sends.
constexpr std::uint32_t FRAME_AREA_LEN = frames::MAX_FRAME_LEN;
// Every node is charged this much, whatever its frame's length; a push is
// refused once the charge is above QUEUE_BYTE_LIMIT (3,672 nodes), except
// the logout of a closed connection that the layer makes.
constexpr std::uint32_t NODE_CHARGE = 1428;
constexpr std::uint32_t QUEUE_BYTE_LIMIT = 0x500000;

// Everything but the frame area first, so that a node's header and the
// start of its frame share its first lines: a read of a short frame
// touches two lines, written on the worker's core.
struct frame_node {
    char user_id[frames::ID_FIELD];
    // The connection it came on; its sock is NO_SOCKET for a logout frame
    // made by the layer.
    conn_id conn;
    std::uint16_t frame_len;
    frame_node* prev;  // older, toward the head
    frame_node* next;  // newer, toward the tail
    std::uint8_t frame[FRAME_AREA_LEN];
};

// Nodes the host has read, kept for reuse: a node costs an allocation on
// one thread and a release on another, and the release trims the heap.
constexpr int SPARE_NODES_MAX = 4096;
// A worker's own spare nodes, taken without a lock while it cuts frames.
constexpr int STASH_MAX = 64;

struct node_stash {
    frame_node* node[STASH_MAX];
    int count = 0;
};

// The queue: head, tail and the spare nodes under lock; tail is also tested
// without it. The host's reads take the queue's nodes all at once into a
// batch and read them one by one from there, under read_lock (taken by
// reads only, always before lock): one round trip on the lock the workers
// push under per batch, not per frame.
struct frame_queue {
    plat::lock* lock = nullptr;
    frame_node* head = nullptr;
    std::atomic<frame_node*> tail{nullptr};
    frame_node* spare[SPARE_NODES_MAX];
    int spare_count = 0;
    // Every node queued or in the batch, not yet read, charged NODE_CHARGE.
    std::atomic<std::uint32_t> charge{0};
    plat::lock* read_lock = nullptr;
    std::atomic<frame_node*> batch{nullptr};  // its oldest node; also tested without the lock
    // Nodes read since the batch was taken, spares from the next one on.
    frame_node* read[SPARE_NODES_MAX];
    int read_count = 0;
};

// A node with its header zeroed (its frame area is not: only frame_len
// bytes of it are ever read), from the stash when it has one, else newly
// allocated; null when no memory is left.
frame_node* new_frame_node(node_stash* stash = nullptr);
// Releases the nodes a stash holds.
void stash_release(node_stash& stash);

// Makes the queue empty with new locks: false when they cannot be made.
bool queue_init(frame_queue& q);
// Releases every node left and the locks.
void queue_release(frame_queue& q);

// Takes over a chain of nodes linked by next, oldest first, under one lock
// round trip: each node is queued or, when the queue is over its limit at
// its turn, discarded, unless it is a logout the layer made (its
// conn.sock NO_SOCKET). A single node is a chain of one (next null).
// When a stash is given, refused nodes go into it and it is refilled from
// the queue's spare nodes under the same lock.
void queue_push(frame_queue& q, frame_node* first, node_stash* stash = nullptr);
// Copies the oldest frame out, with the connection it came on, and keeps its
// node as a spare (or releases it when there are enough): true when one was
// taken.
bool queue_pop(frame_queue& q, std::uint8_t* frame, std::uint32_t* length, char* user_id,
               conn_id* conn);
// Whether the queue looks empty (read without the lock).
bool queue_looks_empty(const frame_queue& q);
std::uint32_t queue_charge(frame_queue& q);

}  // namespace tcp
