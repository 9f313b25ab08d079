// 127.0.0.1 and a port, as the tests' sockets use it: tests talk to no other
// address.
#pragma once

#include "platform/platform.h"

#include <cstdint>

inline plat::sockaddr_v4 loopback(std::uint16_t port) {
    plat::sockaddr_v4 a{};
    a.family = plat::FAMILY_INET;
    a.port = plat::to_net16(port);
    a.addr = plat::to_net32(0x7F000001u);
    return a;
}
