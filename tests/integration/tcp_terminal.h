// A terminal for the tests over TCP: one connection from 127.0.0.1 to the
// service, sending bytes as they are given and collecting what comes back.
#pragma once

#include "frame_bytes.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>

namespace testing_support {

class tcp_terminal {
public:
    explicit tcp_terminal(std::uint16_t server_port);  // connects at once
    // The same with the receive buffer set to receive_buffer bytes first.
    tcp_terminal(std::uint16_t server_port, int receive_buffer);
    ~tcp_terminal();
    tcp_terminal(const tcp_terminal&) = delete;
    tcp_terminal& operator=(const tcp_terminal&) = delete;

    bool connected() const { return connected_; }
    // Sends all of bytes as one write (one segment on loopback); false when
    // not all of them went.
    bool send(const bytes& b);
    // Sends what the connection takes now, without waiting for room: the
    // bytes taken, 0 when none (the socket stays non-blocking from then on).
    int offer(const std::uint8_t* p, int n);
    // Exactly n bytes within timeout_ms (scaled, time_scale.h); false when
    // they did not all come.
    bool receive(bytes* out, std::size_t n, int timeout_ms = 2000);
    // True when the centre closes the connection within timeout_ms (scaled;
    // end of stream or reset, after any bytes it sent first).
    bool closed_by_peer(int timeout_ms = 2000);
    // True when nothing arrives (and the connection stays) for ms.
    bool quiet_for(int ms = 100);
    void close();

private:
    void connect(std::uint16_t server_port);

    plat::socket_t sock_;
    bool connected_;
};

// A free TCP port on 127.0.0.1 (bound once, then released).
std::uint16_t free_tcp_port();

// A TCP data frame: 7B 09 length id, the payload, 7B.
bytes tcp_data_frame(const std::string& id, const bytes& payload);

}  // namespace testing_support
