/*
 * Entry point that appends p50 and p99 rows for TCP and UDP.
 */
#pragma once

#include "bench_util.h"

namespace bench {
void latency(std::vector<row>* rows);
}
