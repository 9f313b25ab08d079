/*
 * Drives one blocking TCP connection to the service on loopback. Both constructors start the
 * network layer, create the socket and connect, and the destructor closes the socket before it
 * releases the layer. A failed connect shows in connected() and not as an exception.
 */
#include "tcp_terminal.h"
#include "loopback.h"
#include "socket_options.h"
#include "time_scale.h"

namespace testing_support {

tcp_terminal::tcp_terminal(std::uint16_t server_port) : sock_(plat::NO_SOCKET), connected_(false) {
    plat::net_startup();
    sock_ = plat::sock_tcp();
    connect(server_port);
}

tcp_terminal::tcp_terminal(std::uint16_t server_port, int receive_buffer)
    : sock_(plat::NO_SOCKET), connected_(false) {
    plat::net_startup();
    sock_ = plat::sock_tcp();
    // Has to come before the connect, since the window scale is agreed in the handshake.
    if (sock_ != plat::NO_SOCKET) set_receive_buffer(sock_, receive_buffer);
    connect(server_port);
}

void tcp_terminal::connect(std::uint16_t server_port) {
    connected_ = sock_ != plat::NO_SOCKET && plat::sock_connect(sock_, loopback(server_port));
}

tcp_terminal::~tcp_terminal() {
    close();
    plat::net_cleanup();
}

bool tcp_terminal::send(const bytes& b) {
    return plat::sock_send(sock_, b.data(), static_cast<int>(b.size())) ==
           static_cast<int>(b.size());
}

int tcp_terminal::offer(const std::uint8_t* p, int n) {
    plat::sock_set_nonblocking(sock_, true);
    const int sent = plat::sock_send(sock_, p, n);
    return sent > 0 ? sent : 0;
}

bool tcp_terminal::receive(bytes* out, std::size_t n, int timeout_ms) {
    timeout_ms *= time_scale();
    out->clear();
    std::uint8_t buf[2048];
    while (out->size() < n) {
        if (plat::sock_wait_readable(sock_, timeout_ms) != plat::wait_result::readable)
            return false;
        // Asks for no more than is still missing, so bytes of a following frame stay in the socket
        // for the next call: n = 5000 is read in pieces of at most 2048, 2048 and 904.
        const std::size_t want = n - out->size() < sizeof buf ? n - out->size() : sizeof buf;
        const int got = plat::sock_recv(sock_, buf, static_cast<int>(want));
        if (got <= 0) return false;
        out->insert(out->end(), buf, buf + got);
    }
    return true;
}

bool tcp_terminal::closed_by_peer(int timeout_ms) {
    timeout_ms *= time_scale();
    std::uint8_t buf[2048];
    for (;;) {
        if (plat::sock_wait_readable(sock_, timeout_ms) != plat::wait_result::readable)
            return false;
        // Data sent before the close is read and dropped until the result is 0 (end of stream) or
        // negative (an error such as a reset).
        if (plat::sock_recv(sock_, buf, sizeof buf) <= 0) return true;
    }
}

bool tcp_terminal::quiet_for(int ms) {
    // A close by the peer also makes the socket readable, so it counts as not quiet.
    return plat::sock_wait_readable(sock_, ms) == plat::wait_result::timed_out;
}

void tcp_terminal::close() {
    if (sock_ != plat::NO_SOCKET) plat::sock_close(sock_);
    sock_ = plat::NO_SOCKET;
}

std::uint16_t free_tcp_port() { return free_loopback_port(plat::sock_tcp); }

bytes tcp_data_frame(const std::string& id, const bytes& payload) {
    const std::size_t n = 16 + payload.size();
    bytes f = header_frame(0x09, id, static_cast<std::uint16_t>(n));
    // Takes the header's last byte off so that the payload can follow the id, then ends the frame
    // with 0x7B; one payload byte gives a length of 17.
    f.pop_back();
    f.insert(f.end(), payload.begin(), payload.end());
    f.push_back(0x7B);
    return f;
}

}  // namespace testing_support
