// Bounds of the tests' waits and timing windows, by the cores the test may
// use: a bound of B on 8 cores or more is B * ceil(8 / cores) below (CI may
// have 2). Only a wait that fails takes its whole bound. The shell suites
// (tests/tools/lib.sh) and the GPRS bed (tests/gprs/bed.py) scale the same way.
#pragma once

#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif

namespace testing_support {

// The cores this process may run on (its affinity, so taskset counts).
inline int test_cores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

inline int time_scale() {
    const int cores = test_cores();
    return cores >= 8 ? 1 : (8 + cores - 1) / cores;
}

}  // namespace testing_support
