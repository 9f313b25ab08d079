// The parts of the platform layer that are the same on every target.
#include "platform/platform.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace plat {

namespace {

// The text of the latest second formatted. Whoever holds the guard reads or
// renews it; a caller that finds the guard taken formats on its own rather
// than wait.
struct time_text_cache {
    std::atomic_flag guard = ATOMIC_FLAG_INIT;
    bool valid = false;
    std::uint32_t seconds = 0;
    char text[20] = {};
};
time_text_cache g_time_text;

}  // namespace

void local_time_text(std::uint32_t seconds, char out[20]) {
    time_text_cache& c = g_time_text;
    if (c.guard.test_and_set(std::memory_order_acquire)) {
        format_local_time(seconds, out);
        return;
    }
    if (!c.valid || c.seconds != seconds) {
        format_local_time(seconds, c.text);
        c.seconds = seconds;
        c.valid = true;
    }
    std::memcpy(out, c.text, sizeof c.text);
    c.guard.clear(std::memory_order_release);
}

void addr_text(std::uint32_t addr_net, char out[16]) {
    unsigned char b[4];
    std::memcpy(b, &addr_net, 4);  // first byte in memory is the first octet
    std::snprintf(out, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

std::uint16_t to_net16(std::uint16_t v) {
    unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    std::uint16_t r;
    std::memcpy(&r, b, 2);
    return r;
}

std::uint32_t to_net32(std::uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    std::uint32_t r;
    std::memcpy(&r, b, 4);
    return r;
}

}  // namespace plat
