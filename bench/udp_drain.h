/*
 * Declares the UDP drain benchmark.
 */
#pragma once

#include "bench_util.h"

namespace bench {
/* Appends four rows each for 1 and 500 users, none if logon fails. */
void udp_drain(std::vector<row>* rows);
}
