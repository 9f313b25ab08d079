// What the tests and the fuzz targets reach in the TCP layer and hosts never
// do: a read-only look at it (the figures they check on a running layer,
// and a report of what each part waits for when something stops making
// progress), the bytes a slot holds, its connections' sockets, and a
// worker's list changed for a test. Built into quarn_tcp_hooks, which the
// static library for the tests carries and the shipped library does not.
#pragma once

#include "tcp/conn_slots.h"

#include <cstdint>

namespace tcp {

struct layer_snapshot {
    bool exists;     // a layer exists: started, or left by a stop that gave up
    bool up;         // started, and no stop has begun
    bool stopping;   // the stop flag (also set when accepting failed)
    int host_calls;  // host calls inside the layer
    // The figures below are 0 when no layer exists.
    int slots_in_use;            // holding a connection
    int slots_bound;             // of those, bound to a user id
    int slots_sending;           // of those, with a host thread inside a send
    std::uint32_t queue_charge;  // what the queued frames are charged
    std::uint32_t frames_queued;
    int queue_holders;  // slots holding queued frames or waiting for room
    struct worker {
        std::uint8_t state;                         // WORKER_IDLE .. WORKER_STOPPED
        std::uint8_t slots;                         // connections listed
        std::uint8_t closing;                       // sockets handed over for it to close
        std::uint16_t slot_list[SLOTS_PER_WORKER];  // the first `slots` count
    } workers[WORKER_COUNT];
};

enum class snapshot_mode {
    // Each worker's figures are copied under its lock: all of one instant
    // for that worker. For a test of a layer that runs.
    settled,
    // No worker lock is taken, so that the snapshot never waits on one a
    // stuck thread holds: each figure is current, not all of one instant.
    // For a report on a layer that has stopped moving.
    as_is,
};

// The layer cannot be released while the snapshot is taken.
void take_layer_snapshot(layer_snapshot* out, snapshot_mode mode = snapshot_mode::settled);

// Copies the bytes a slot holds toward its next frame into out (RX_BUF_LEN
// bytes of room): their count, 0 when none or no layer is up. The buffer is
// the serving worker's: only for a test that serves the slot itself.
std::uint16_t take_held_bytes(std::uint16_t slot, std::uint8_t* out);

// The sockets of the slots that hold a connection, in slot order, at most
// max of them: their count. A test that knows what it sent on its
// connection asks the system what the centre's side has received.
int busy_sockets(plat::socket_t* out, int max);

// Adds the slot to the worker's list under its lock (a test that serves a
// connection itself); false when the list is full.
bool worker_add_slot(worker_info* w, std::uint16_t slot);

// Text of a worker state.
const char* worker_state_name(std::uint8_t state);

}  // namespace tcp
