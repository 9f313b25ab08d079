// The clock on POSIX.
#include "platform/platform.h"

#include <ctime>

namespace plat {

// Gives wall time, which jumps when the system clock is set, its local text, and steady
// milliseconds.
std::uint32_t now_seconds() { return static_cast<std::uint32_t>(std::time(nullptr)); }

std::int64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds are cut, not rounded: 5 s and 1999999 ns give 5001.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void format_local_time(std::uint32_t seconds, char out[20]) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // A failed strftime leaves the buffer's contents undefined, so failure yields an empty string.
    if (!localtime_r(&t, &tm) || std::strftime(out, 20, "%Y-%m-%d %H:%M:%S", &tm) == 0)
        out[0] = '\0';
}

}  // namespace plat
