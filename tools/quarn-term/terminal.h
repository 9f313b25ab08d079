// The two ways quarn-term runs: one terminal, or many (--count). Each is
// served by the loop until it is done or the loop is stopped (a signal).
#pragma once

#include "options.h"
#include "tools/common/event_loop.h"

namespace term {

int run_one_terminal(ev::loop& loop, const options& opts);
int run_swarm(ev::loop& loop, const options& opts);

}  // namespace term
