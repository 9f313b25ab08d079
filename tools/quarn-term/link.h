// One terminal's connection to the centre: a connected UDP socket, or a TCP
// connection whose stream is cut into frames.
#pragma once

#include "frames.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace term {

class link {
public:
    link() = default;
    ~link() { close(); }
    link(const link&) = delete;
    link& operator=(const link&) = delete;

    // Connects to the centre; err tells why not (the error number and its
    // meaning).
    bool open(std::uint32_t server, std::uint16_t port, bool tcp, std::string* err);
    void close();
    bool is_open() const { return sock_ != plat::NO_SOCKET; }
    // For the event loop to watch.
    plat::socket_t socket() const { return sock_; }
    bool send(const bytes& frame);
    // Appends the frames that have arrived, waiting up to timeout_ms for the
    // first. false when the TCP connection was closed by the centre.
    bool receive(int timeout_ms, std::vector<bytes>* frames);
    // The terminal's own address and port, as the logon states them.
    std::uint32_t local_addr() const { return local_addr_; }
    std::uint16_t local_port() const { return local_port_; }

private:
    plat::socket_t sock_ = plat::NO_SOCKET;
    bool tcp_ = false;
    stream_cutter cutter_;
    std::uint32_t local_addr_ = 0;
    std::uint16_t local_port_ = 0;
};

}  // namespace term
