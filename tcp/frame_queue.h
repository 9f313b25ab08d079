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
// Every node is charged this much, whatever its frame's length; no room is
// given once the charge is above QUEUE_BYTE_LIMIT, so the terminals' frames
// take at most MOST_QUEUED nodes. The logout of a closed connection that
// the layer makes is queued beyond it.
constexpr std::uint32_t NODE_CHARGE = 1428;
constexpr std::uint32_t QUEUE_BYTE_LIMIT = 0x500000;
constexpr int MOST_QUEUED = static_cast<int>(QUEUE_BYTE_LIMIT / NODE_CHARGE) + 1;  // 3,672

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
    // Who holds the queue, so that a full one is shared (queue_reserve): by
    // slot, its terminal frames reserved, queued or in the batch; and how
    // many slots hold any or wait for room.
    std::atomic<std::uint16_t> held[SLOT_COUNT];
    std::atomic<int> holders{0};
    // Room the workers have taken for frames they have not pushed yet:
    // with the charge, it keeps the bound.
    std::atomic<int> reserved{0};
    // Nodes ever queued: less those charged now, the nodes read so far.
    std::atomic<std::uint32_t> queued{0};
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

// Room for up to want more frames of the connection in slot, set aside at
// once so that no other worker takes it (charged when they are pushed): how
// many it may queue now, 0 when it must wait. The terminals' frames fill
// the queue to MOST_QUEUED, and when several connections want it each may
// hold its share: the bound divided
// by the slots that hold frames or wait for room. One connection alone may
// fill it; once others want room it gets none until it is below its share,
// so a connection with a few frames never waits behind the one holding the
// most. *waiting is the caller's mark of the slot counted as waiting (it
// was refused while it held nothing): kept here, and given back with
// queue_stop_waiting when the connection goes.
int queue_reserve(frame_queue& q, std::uint16_t slot, int want, bool* waiting);
// Gives back n frames of a reservation that were not cut.
void queue_unreserve(frame_queue& q, std::uint16_t slot, int n);
// The slot's connection has gone: it waits for room no more.
void queue_stop_waiting(frame_queue& q, bool* waiting);
// How many nodes the host has read since the start, modulo 2^32: a worker
// whose connections wait for room tells from it whether the host reads.
std::uint32_t queue_reads(const frame_queue& q);

// Takes over a chain of nodes linked by next, oldest first, under one lock
// round trip, queues them all and charges them: the terminals' frames, each
// with room reserved by queue_reserve, and the logouts the layer made
// (conn.sock NO_SOCKET), beyond the bound, since dropping one would leave
// its user online for good (there is one at most per connection the host
// has bound).
// A single node is a chain of one (next null). When a stash is given, it is
// refilled from the queue's spare nodes under the same lock.
void queue_push(frame_queue& q, frame_node* first, node_stash* stash = nullptr);
// Copies the oldest frame out, with the connection it came on, and keeps its
// node as a spare (or releases it when there are enough): true when one was
// taken. Its slot's hold on the queue ends with it.
bool queue_pop(frame_queue& q, std::uint8_t* frame, std::uint32_t* length, char* user_id,
               conn_id* conn);
// Whether the queue looks empty (read without the lock).
bool queue_looks_empty(const frame_queue& q);
std::uint32_t queue_charge(frame_queue& q);

}  // namespace tcp
