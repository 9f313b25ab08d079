/*
 * Looks into the running layer for tests, under a host call guard that keeps the layer from being
 * released while its slots, queue and workers are read. The snapshot walks slots, then queue, then
 * workers, so its figures are not of one instant together. The other layer calls find nothing
 * unless the layer is running.
 */
#include "tcp/test_hooks.h"

#include "frames/id_fold.h"
#include "tcp/layer.h"

#include <cstring>

namespace tcp {

void take_layer_snapshot(layer_snapshot* out, snapshot_mode mode) {
    std::memset(out, 0, sizeof *out);
    host_call_guard call;                       // counted, so the stop frees nothing meanwhile
    out->host_calls = host_calls_inside() - 1;  // not this one
    // Unlike running(), this also yields a layer that a stop gave up on, so a stuck stop can be
    // reported.
    layer* const l = call.present();
    if (!l) return;
    out->exists = true;
    out->up = l->up.load();
    out->stopping = l->stop.load();
    const std::uint64_t unbound = frames::id_fold("");
    for (const conn_slot& s : l->slots.slot) {
        if (s.sock.load() == plat::NO_SOCKET) continue;
        ++out->slots_in_use;
        if (s.id_fold.load(std::memory_order_relaxed) != unbound) ++out->slots_bound;
        if (s.senders.load() != 0) ++out->slots_sending;
    }
    // The charge is an atomic: read without the queue's locks.
    out->queue_charge = queue_charge(l->queue);
    // Derived from the charge just read, so both figures agree: a charge of 3 * NODE_CHARGE gives
    // 3.
    out->frames_queued = out->queue_charge / NODE_CHARGE;
    out->queue_holders = l->queue.holders.load();
    for (int i = 0; i < WORKER_COUNT; ++i) {
        worker_info& w = l->workers[i];
        layer_snapshot::worker& to = out->workers[i];
        if (mode == snapshot_mode::settled) {
            plat::lock_acquire(w.lock);
            to.state = w.state.load();
            to.slots = w.slot_count;
            to.closing = w.closing_count;
            std::memcpy(to.slot_list, w.slot_list, sizeof to.slot_list);
            plat::lock_release(w.lock);
        } else {
            // In this mode slot_list is not copied and stays zeroed, even when slots is above 0.
            to.state = w.state.load();
            // Kept under the worker's lock, which a stuck worker may hold:
            // read as it stands instead.
            to.slots = __atomic_load_n(&w.slot_count, __ATOMIC_RELAXED);
            to.closing = __atomic_load_n(&w.closing_count, __ATOMIC_RELAXED);
        }
    }
}

std::uint16_t take_held_bytes(std::uint16_t slot, std::uint8_t* out) {
    host_call_guard call;
    layer* const l = call.running();
    if (!l || slot >= SLOT_COUNT) return 0;
    const conn_slot& s = l->slots.slot[slot];
    // The bytes stay in the slot: rx_len is unchanged, so a second call copies them again.
    std::memcpy(out, s.rx_buf, s.rx_len);
    return s.rx_len;
}

int busy_sockets(plat::socket_t* out, int max) {
    host_call_guard call;
    layer* const l = call.running();
    int n = 0;
    if (!l) return 0;
    for (const conn_slot& s : l->slots.slot) {
        const plat::socket_t sock = s.sock.load();
        if (sock != plat::NO_SOCKET && n < max) out[n++] = sock;
    }
    return n;
}

bool worker_add_slot(worker_info* w, std::uint16_t slot) {
    plat::lock_acquire(w->lock);
    // Unlike give_to_worker, this neither sets the worker running nor wakes it, so a parked worker
    // stays parked.
    const bool added = worker_add_slot_locked(w, slot);
    plat::lock_release(w->lock);
    return added;
}

const char* worker_state_name(std::uint8_t state) {
    switch (state) {
        case WORKER_IDLE: return "idle";
        case WORKER_RUNNING: return "running";
        case WORKER_STOPPING: return "stopping";
        case WORKER_STOPPED: return "stopped";
        default: return "?";
    }
}

}  // namespace tcp
