// The two ways quarn-term runs: one terminal, or many (--count).
#pragma once

#include "options.h"

namespace term {

int run_one_terminal(const options& opts);
int run_swarm(const options& opts);

}  // namespace term
