// The clock on Windows.
#include "platform/platform.h"

#include <windows.h>

#include <ctime>

namespace plat {

// Gives wall-clock seconds, a millisecond count since system start, and local time as text.
std::uint32_t now_seconds() { return static_cast<std::uint32_t>(std::time(nullptr)); }

std::int64_t monotonic_ms() { return static_cast<std::int64_t>(GetTickCount64()); }

void format_local_time(std::uint32_t seconds, char out[20]) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // The text is 19 characters and a terminator, which fills out exactly.
    if (localtime_s(&tm, &t) != 0 || std::strftime(out, 20, "%Y-%m-%d %H:%M:%S", &tm) == 0)
        out[0] = '\0';
}

}  // namespace plat
