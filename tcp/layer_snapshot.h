// A read-only look at the TCP layer, for a test's report of what each part
// waits for when something stops making progress.
#pragma once

#include "tcp/conn_slots.h"

#include <cstdint>

namespace tcp {

struct layer_snapshot {
    bool up;           // started, and no stop has begun
    bool stopping;     // the stop flag (also set when accepting failed)
    int host_calls;    // host calls inside the layer
    bool have_slots;   // the slot table exists (the figures below count)
    int slots_in_use;  // holding a connection
    int slots_bound;   // of those, bound to a user id
    int slots_sending; // of those, with a host thread inside a send
    std::uint32_t frames_queued;
    bool have_workers;
    struct worker {
        std::uint8_t state;  // WORKER_IDLE .. WORKER_STOPPED
        std::uint8_t slots;    // connections listed
        std::uint8_t closing;  // sockets handed over for it to close
    } workers[WORKER_COUNT];
};

// Takes none of the layer's locks, so that it never waits on one a stuck
// thread holds: each figure is current, not all of one instant. Meant for a
// layer that has stopped moving, not for one in the middle of its stop.
void take_layer_snapshot(layer_snapshot* out);

// Text of a worker state.
const char* worker_state_name(std::uint8_t state);

}  // namespace tcp
