// A terminal for the tests: a UDP socket on 127.0.0.1 that sends frames
// and collects what the centre sends back.
#pragma once

#include "frame_bytes.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

constexpr std::uint32_t LOOPBACK = 0x7F000001u;  // host byte order

class udp_terminal {
public:
    udp_terminal();  // bound to 127.0.0.1, ephemeral port
    // Bound to another address of the loopback net (127.x.y.z, host order):
    // a terminal of another host, as the centre sees it.
    explicit udp_terminal(std::uint32_t loopback_addr);
    ~udp_terminal();
    udp_terminal(const udp_terminal&) = delete;
    udp_terminal& operator=(const udp_terminal&) = delete;

    std::uint16_t port() const { return port_; }  // host byte order
    bool bound() const { return bound_; }
    void send_to(std::uint16_t server_port, const bytes& datagram);
    // The next datagram within timeout_ms (scaled, time_scale.h); false when
    // none came.
    bool receive(bytes* out, int timeout_ms = 2000);
    // The same, with the sender's address (host order).
    bool receive_from(bytes* out, std::uint32_t* from, int timeout_ms = 2000);
    // True when nothing arrives within ms.
    bool quiet_for(int ms = 100);

private:
    plat::socket_t sock_;
    std::uint16_t port_;
    bool bound_;
};

// A free UDP port on 127.0.0.1 (bound once, then released).
std::uint16_t free_udp_port();

std::string hex(const bytes& b);

}  // namespace testing_support
