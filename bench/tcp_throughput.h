#pragma once

#include "bench_util.h"

namespace bench {
void tcp_throughput(std::vector<row>* rows);
// The epoll reader and the senders' capacity for 1 to 8 sender threads.
void tcp_senders(std::vector<row>* rows);
// The library's run alone, at one number of connections: for a profiler.
void tcp_library_only(std::vector<row>* rows, int connections);
}  // namespace bench
