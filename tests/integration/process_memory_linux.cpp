/*
 * Multiplies the resident page count, the second field of /proc/self/statm, by the page size, and
 * gives 0 if it cannot be read.
 */
#include "process_memory.h"

#include <cstdio>
#include <unistd.h>

namespace testing_support {

std::size_t resident_bytes() {
    unsigned long size = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace testing_support
