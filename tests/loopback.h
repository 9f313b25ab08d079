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

// A free port on 127.0.0.1 for sockets that open_socket makes (bound once,
// then released).
inline std::uint16_t free_loopback_port(plat::socket_t (*open_socket)()) {
    plat::net_startup();
    plat::socket_t s = open_socket();
    plat::sock_bind(s, loopback(0));
    plat::sockaddr_v4 at{};
    plat::sock_local_address(s, &at);
    plat::sock_close(s);
    plat::net_cleanup();
    return plat::from_net16(at.port);
}
