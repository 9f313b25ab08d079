// The TCP layer as one object: made by its start, released by its stop, and
// handed to its threads (each worker reaches it through its record).
#pragma once

#include "tcp/conn_slots.h"
#include "tcp/frame_queue.h"
#include "tcp/refusals.h"
#include "tcp/tcp_layer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tcp {

struct layer {
    layer_config config;  // config.listener is NO_SOCKET once the stop closed it
    slot_table slots;
    worker_info workers[WORKER_COUNT];
    frame_queue queue;
    refusal_notes refusals;  // for the host's read to take
    plat::thread* accept_thread = nullptr;
    // The accept thread waits here on the listening socket; the stop wakes it.
    plat::wait_set* accept_waits = nullptr;
    // Set by the stop, and by the accept thread when accepting fails.
    std::atomic<bool> stop{false};
    // True from a successful start until the stop begins.
    std::atomic<bool> up{false};
    // Frames queued whose notification the host's window refused (its queue
    // was full): told of with the next frames, at the host's next read, or
    // by a worker's retry, so that a host answering each notification with
    // one read leaves no frame unread.
    std::atomic<int> untold{0};
};

// Marks one call from a host thread for its duration and gives it the layer.
// The count goes up before the layer is looked up, so a stop that has
// unpublished the layer sees the call and frees nothing until it has left.
class host_call_guard {
public:
    host_call_guard();
    ~host_call_guard();
    host_call_guard(const host_call_guard&) = delete;
    host_call_guard& operator=(const host_call_guard&) = delete;
    // The layer while it is up, or null.
    layer* running() const { return l_ && l_->up.load() ? l_ : nullptr; }
    // The layer while it exists, also while it stops or after a stop that
    // gave up; null when there is none.
    layer* present() const { return l_; }

private:
    layer* l_;
};

// Host calls inside the layer now.
int host_calls_inside();

// The layer's threads need little stack: their buffers live in the slots
// and the nodes.
constexpr std::size_t THREAD_STACK_BYTES = 64 * 1024;

// Tells the one above that count frames were queued, and of those it was
// not told of before; count 0 retries only those.
inline void notify_frames_waiting(layer& l, int count) {
    if (!l.config.frames_waiting) return;
    if (l.untold.load(std::memory_order_relaxed) > 0) count += l.untold.exchange(0);
    if (count <= 0) return;
    const int told = l.config.frames_waiting(l.config.context, count);
    if (told < count) l.untold.fetch_add(count - told);
}

// How often the workers retry notifications the window refused.
constexpr int RETELL_MS = 50;

// Notes a refusal of peer; the first of a note tells the one above, as a
// frame would, that there is something to read.
inline void refuse(layer& l, std::uint8_t reason, const plat::sockaddr_v4& peer) {
    if (note_refusal(l.refusals, reason, peer)) notify_frames_waiting(l, 1);
}

}  // namespace tcp
