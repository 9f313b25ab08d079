// The soak's terminals: each function is the body of one thread that drives
// a group of terminals until the cycle it is given has stopped.
#pragma once

#include "soak_ledger.h"
#include "soak_watch.h"

namespace soak {

// TCP terminals first .. first + count - 1; me is the thread's party.
void run_tcp_terminals(cycle* c, int first, int count, party* me);
// All UDP terminals.
void run_udp_terminals(cycle* c, party* me);

}  // namespace soak
