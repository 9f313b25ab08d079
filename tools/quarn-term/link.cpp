#include "link.h"

#include "tools/common/socket_errors.h"

namespace term {

bool link::open(std::uint32_t server, std::uint16_t port, bool tcp, std::string* err) {
    close();
    tcp_ = tcp;
    cutter_ = stream_cutter();
    sock_ = tcp ? plat::sock_tcp() : plat::sock_udp();
    plat::sockaddr_v4 to{};
    to.family = plat::FAMILY_INET;
    to.port = plat::to_net16(port);
    to.addr = plat::to_net32(server);
    // Connected over UDP too: the local address is then the one the centre
    // sees, and only the centre's datagrams come in.
    if (sock_ == plat::NO_SOCKET || !plat::sock_connect(sock_, to)) {
        *err = socket_errors::described(plat::last_error());
        close();
        return false;
    }
    plat::sockaddr_v4 at{};
    plat::sock_local_address(sock_, &at);
    local_addr_ = plat::from_net32(at.addr);
    local_port_ = plat::from_net16(at.port);
    return true;
}

void link::close() {
    if (sock_ != plat::NO_SOCKET) plat::sock_close(sock_);
    sock_ = plat::NO_SOCKET;
}

bool link::send(const bytes& frame) {
    if (sock_ == plat::NO_SOCKET) return false;
    int n = static_cast<int>(frame.size());
    int sent = 0;
    while (sent < n) {
        int r = plat::sock_send(sock_, frame.data() + sent, n - sent);
        if (r <= 0) return false;
        sent += r;
    }
    return true;
}

bool link::receive(int timeout_ms, std::vector<bytes>* frames) {
    if (sock_ == plat::NO_SOCKET) return false;
    std::uint8_t buf[2048];
    int wait = timeout_ms;
    // Bounded, so that a socket that stays readable with errors cannot hold us.
    for (int round = 0;
         round < 64 && plat::sock_wait_readable(sock_, wait) == plat::wait_result::readable;
         ++round) {
        wait = 0;
        int n = plat::sock_recv(sock_, buf, sizeof buf);
        if (tcp_) {
            if (n <= 0) return false;
            cutter_.feed(buf, static_cast<std::size_t>(n));
            bytes f;
            while (cutter_.next(&f)) frames->push_back(f);
        } else if (n > 0) {
            // A refused datagram (no centre yet) reads as an error: not a frame.
            frames->emplace_back(buf, buf + n);
        }
    }
    return true;
}

}  // namespace term
