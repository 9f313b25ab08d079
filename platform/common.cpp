// The parts of the platform layer that are the same on every target.
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace plat {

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
