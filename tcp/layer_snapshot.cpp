#include "tcp/layer_snapshot.h"

#include "frames/id_fold.h"
#include "tcp/frame_queue.h"
#include "tcp/layer_state.h"
#include "tcp/workers.h"

#include <cstring>

namespace tcp {

void take_layer_snapshot(layer_snapshot* out) {
    std::memset(out, 0, sizeof *out);
    out->up = g_up.load();
    out->stopping = g_stop.load();
    out->host_calls = g_host_calls.load();
    if (conn_slot* slots = g_slots) {
        out->have_slots = true;
        const std::uint64_t unbound = frames::id_fold("");
        for (int i = 0; i < SLOT_COUNT; ++i) {
            const conn_slot& s = slots[i];
            if (s.sock.load() == plat::NO_SOCKET) continue;
            ++out->slots_in_use;
            if (s.id_fold.load(std::memory_order_relaxed) != unbound) ++out->slots_bound;
            if (s.senders.load() != 0) ++out->slots_sending;
        }
        // The queue's lock is held only around list updates, never across
        // a wait; it exists as long as the slot table does.
        out->frames_queued = queue_charge() / NODE_CHARGE;
    }
    if (worker_info* workers = g_workers) {
        out->have_workers = true;
        for (int i = 0; i < WORKER_COUNT; ++i) {
            out->workers[i].state = workers[i].state.load();
            // Kept under the worker's lock, which a stuck worker may hold:
            // read as it stands instead.
            out->workers[i].slots = __atomic_load_n(&workers[i].slot_count, __ATOMIC_RELAXED);
            out->workers[i].closing =
                __atomic_load_n(&workers[i].closing_count, __ATOMIC_RELAXED);
        }
    }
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
