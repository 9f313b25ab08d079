/*
 * Gives tests a loopback UDP endpoint whose constructor opens and binds the socket, and whose
 * receive calls wait for a datagram before reading it.
 */
#include "udp_terminal.h"
#include "loopback.h"
#include "time_scale.h"

#include <cstdio>
#include <cstring>

namespace testing_support {

udp_terminal::udp_terminal() : udp_terminal(LOOPBACK) {}

udp_terminal::udp_terminal(std::uint32_t loopback_addr)
    : sock_(plat::NO_SOCKET), port_(0), bound_(false) {
    plat::net_startup();
    sock_ = plat::sock_udp();
    plat::sockaddr_v4 local = loopback(0);
    local.addr = plat::to_net32(loopback_addr);
    // Port 0 lets the system pick, so the real port is read back below. A failed bind is only
    // recorded in bound_.
    bound_ = plat::sock_bind(sock_, local);
    plat::sockaddr_v4 at{};
    plat::sock_local_address(sock_, &at);
    port_ = plat::from_net16(at.port);
}

udp_terminal::~udp_terminal() {
    // Closed before net_cleanup, the reverse of the constructor's order.
    plat::sock_close(sock_);
    plat::net_cleanup();
}

void udp_terminal::send_to(std::uint16_t server_port, const bytes& datagram) {
    plat::sock_sendto(sock_, datagram.data(), static_cast<int>(datagram.size()),
                      loopback(server_port));
}

bool udp_terminal::receive(bytes* out, int timeout_ms) {
    std::uint32_t from = 0;
    return receive_from(out, &from, timeout_ms);
}

bool udp_terminal::receive_from(bytes* out, std::uint32_t* from, int timeout_ms) {
    if (plat::sock_wait_readable(sock_, timeout_ms * time_scale()) != plat::wait_result::readable)
        return false;
    std::uint8_t buf[2048];
    plat::sockaddr_v4 sender{};
    int n = plat::sock_recvfrom(sock_, buf, sizeof buf, &sender);
    // Only a negative count fails: an empty datagram returns true with out emptied. On false, out
    // and from stay unchanged.
    if (n < 0) return false;
    out->assign(buf, buf + n);
    *from = plat::from_net32(sender.addr);
    return true;
}

bool udp_terminal::quiet_for(int ms) {
    // Unlike receive, ms is not scaled, and any wait result other than a timeout gives false.
    return plat::sock_wait_readable(sock_, ms) == plat::wait_result::timed_out;
}

std::uint16_t free_udp_port() { return free_loopback_port(plat::sock_udp); }

std::string hex(const bytes& b) {
    std::string s;
    // Two digits, a space and the terminator fill this exactly; 7B 01 becomes "7B 01 " with a
    // trailing space.
    char two[4];
    for (std::uint8_t c : b) {
        std::snprintf(two, sizeof two, "%02X ", c);
        s += two;
    }
    return s;
}

}  // namespace testing_support
