// The pool of worker threads: each waits on the connections it serves,
// reads them and cuts their streams into frames for the queue.
#pragma once

#include "tcp/conn_slots.h"

#include <cstdint>

namespace tcp {

// The worker records: null while the layer is not started.
extern worker_info* g_workers;

// Creates the records with their threads, parked until given a connection:
// 1, or 0 with nothing left behind.
int create_workers();
// Joins the threads and releases the records; does nothing without them.
void free_workers();
// Asks every worker to end, waking the idle ones.
void stop_workers();
// Waits until every worker has ended: true, or false after about 50 s.
bool wait_workers();

// Gives a claimed slot to a worker: an idle one first, else the one with the
// fewest connections. False when none can take it.
bool give_to_worker(std::uint16_t slot);
// Binds the user id to the slot's connection, under the lock of the worker
// that lists it, if the slot still holds that connection (socket and claim
// count). False when it has gone: then nothing is bound.
bool bind_listed_slot(std::uint16_t slot, plat::socket_t sock, std::uint32_t serial,
                      const char* user_id);
// Closes a connection found dead (a send timed out) as if its terminal had
// closed it: a logout frame follows when it was bound. Nothing when the
// slot holds another connection by now.
void close_dead_connection(std::uint16_t slot, plat::socket_t sock, std::uint32_t serial);
// Closes the connection of a listed slot and forgets its user id, under its
// worker's lock, so the worker never uses a socket that is being closed.
// False when no worker lists the slot (then nothing is touched).
bool close_listed_slot(std::uint16_t slot);
// Closes the connections still open in the slots; for the stop, once no
// worker runs.
void close_all_connections();

void conn_thread_proc(void* arg);

}  // namespace tcp
