#pragma once

#include "bench_util.h"

namespace bench {
void tcp_throughput(std::vector<row>* rows);
}
