/*
 * Returns the working set size from the process status API, or 0 when the query fails.
 */
#include "process_memory.h"

#include <windows.h>
#include <psapi.h>

namespace testing_support {

std::size_t resident_bytes() {
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c)) return 0;
    return c.WorkingSetSize;
}

}  // namespace testing_support
