// The received-frame queue: frames cut from the TCP streams wait here, oldest
// first, until the host's read takes them. The queue owns its nodes.
#pragma once

#include "frames/frame_codec.h"
#include "platform/platform.h"

#include <atomic>
#include <cstdint>

namespace tcp {

constexpr std::uint32_t FRAME_AREA_LEN = 1400;
// Every node is charged this much, whatever its frame's length; a push is
// refused once the charge is above QUEUE_BYTE_LIMIT (3,672 nodes), except
// the logout of a closed connection that the layer makes.
constexpr std::uint32_t NODE_CHARGE = 1428;
constexpr std::uint32_t QUEUE_BYTE_LIMIT = 0x500000;

struct frame_node {
    char user_id[frames::ID_CHARS + 1];
    plat::socket_t sock;  // NO_SOCKET: a logout frame made by the layer
    std::uint8_t frame[FRAME_AREA_LEN];
    std::uint16_t frame_len;
    frame_node* prev;  // older, toward the head
    frame_node* next;  // newer, toward the tail
    // The connection it came on: slot index and the slot's claim serial.
    std::uint16_t slot;
    std::uint32_t serial;
};

struct frame_origin {
    std::uint16_t slot;
    std::uint32_t serial;
};

// The queue: head and charge under lock; tail is also tested without it.
struct frame_queue {
    plat::lock* lock = nullptr;
    frame_node* head = nullptr;
    std::atomic<frame_node*> tail{nullptr};
    std::uint32_t charge = 0;
};

// A zeroed node, or null when no memory is left.
frame_node* new_frame_node();

// Makes the queue empty with a new lock: false when no lock can be made.
bool queue_init(frame_queue& q);
// Releases every node left and the lock.
void queue_release(frame_queue& q);

// Takes the node over; discards it when the queue is over its limit, unless
// it is a logout the layer made (sock NO_SOCKET).
void queue_push(frame_queue& q, frame_node* node);
// Copies the oldest frame out and releases its node: true when one was taken.
// origin may be null.
bool queue_pop(frame_queue& q, std::uint8_t* frame, std::uint32_t* length, char* user_id,
               plat::socket_t* sock, frame_origin* origin = nullptr);
// Whether the queue looks empty (read without the lock).
bool queue_looks_empty(const frame_queue& q);
std::uint32_t queue_charge(frame_queue& q);

}  // namespace tcp
