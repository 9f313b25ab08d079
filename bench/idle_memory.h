/*
 * Entry points for two benchmark parts, each handed the shared rows.
 */
#pragma once

#include "bench_util.h"

namespace bench {
void idle_cost(std::vector<row>* rows);
void memory(std::vector<row>* rows);
}  // namespace bench
