// The pool of worker threads: each waits on the connections it serves,
// reads them and cuts their streams into frames for the queue.
#pragma once

#include "tcp/conn_slots.h"

#include <cstdint>

namespace tcp {

struct layer;

// Makes the layer's worker records with their threads, parked until given a
// connection: false, with nothing left behind, when any cannot be made.
bool create_workers(layer& l);
// Joins the threads and releases the records.
void free_workers(layer& l);
// Asks every worker to end, waking the idle ones.
void stop_workers(layer& l);
// Wakes every worker from its wait, so that it takes a new idle timeout in.
void wake_workers(layer& l);
// Waits until every worker has ended: true, or false after about 50 s.
bool wait_workers(layer& l);

// Gives a claimed slot to a worker: an idle one first, else the one with the
// fewest connections. False when none can take it (each holds
// SLOTS_PER_WORKER, some of them closed by host threads and waiting for
// their worker's next round).
bool give_to_worker(layer& l, std::uint16_t slot);
// Binds the user id to the connection, under the lock of the worker that
// lists its slot, if the slot still holds it. False when it has gone: then
// nothing is bound.
bool bind_listed_slot(layer& l, const conn_id& conn, const char* user_id);
// Closes a connection found dead (a send timed out) as if its terminal had
// closed it: a logout frame follows when it was bound. Nothing when its
// slot holds another connection by now.
void close_dead_connection(layer& l, const conn_id& conn);
// Closes the connection of a listed slot and forgets its user id, under its
// worker's lock, so the worker never uses a socket that is being closed.
// False when no worker lists the slot (then nothing is touched).
bool close_listed_slot(layer& l, std::uint16_t slot);
// Closes the connections still open in the slots; for the stop, once no
// worker runs.
void close_all_connections(layer& l);

// What a worker's pass over one connection left for its next round.
enum class pass_left : std::uint8_t {
    nothing,  // read again when its socket is readable
    more,     // frames held not cut: the pass reached its bound
    no_room,  // frames held not cut: the queue has no room for them yet
    stop,     // the stop came: the worker ends its round
};

// A worker's pass over one of its connections: the frames its buffer still
// holds, as far as the queue takes them; then, once it holds none and its
// socket is readable (its wait found it so), one receive and the frames cut
// from it, or the close of the connection as gone when the peer has closed
// it. idle is the worker's count of rounds without connections.
pass_left serve_slot(worker_info* w, std::uint16_t slot, plat::socket_t sock, bool readable,
                     int* idle);

// The worker thread's main; its argument is the worker's record.
void worker_thread_main(void* arg);

}  // namespace tcp
