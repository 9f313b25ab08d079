// The read call's receive over UDP: one datagram from the service's socket,
// or, when none waits, a logout of a user fallen silent that the dispatch
// delivers (see idle_users.h).
#pragma once

#include "quarn_dll.h"
#include "server/read_work.h"

namespace server {

// Blocking work mode: waits in one-second slices until a datagram comes, a
// user falls silent or the wait is cancelled. Other modes never wait.
received receive_udp(read_work* w, char* text);

// Ends the wait of a blocking receive (cancel_read_block).
void cancel_udp_wait();

}  // namespace server
