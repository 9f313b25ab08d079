#include "udp_terminal.h"
#include "loopback.h"

#include <cstdio>
#include <cstring>

namespace testing_support {
namespace {

void put_id(bytes* f, const std::string& id) {
    for (std::size_t i = 0; i < 11; ++i) (*f)[4 + i] = i < id.size() ? id[i] : 0;
}

}  // namespace

bytes header_frame(std::uint8_t type, const std::string& id, std::uint16_t length) {
    bytes f(16, 0);
    f[0] = 0x7B;
    f[1] = type;
    f[2] = static_cast<std::uint8_t>(length >> 8);
    f[3] = static_cast<std::uint8_t>(length);
    put_id(&f, id);
    f[15] = 0x7B;
    return f;
}

bytes logon_frame(const std::string& id, std::uint32_t addr, std::uint16_t port,
                  std::uint16_t length_field) {
    bytes f = header_frame(0x01, id, length_field);
    f.resize(22, 0);
    f[15] = static_cast<std::uint8_t>(addr >> 24);
    f[16] = static_cast<std::uint8_t>(addr >> 16);
    f[17] = static_cast<std::uint8_t>(addr >> 8);
    f[18] = static_cast<std::uint8_t>(addr);
    f[19] = static_cast<std::uint8_t>(port >> 8);
    f[20] = static_cast<std::uint8_t>(port);
    f[21] = 0x7B;
    return f;
}

bytes udp_data_frame(const std::string& id, const bytes& payload) {
    bytes f = header_frame(0x09, id);
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

udp_terminal::udp_terminal() : sock_(plat::NO_SOCKET), port_(0) {
    plat::net_startup();
    sock_ = plat::sock_udp();
    plat::sock_bind(sock_, loopback(0));
    plat::sockaddr_v4 at{};
    plat::sock_local_address(sock_, &at);
    port_ = plat::from_net16(at.port);
}

udp_terminal::~udp_terminal() {
    plat::sock_close(sock_);
    plat::net_cleanup();
}

void udp_terminal::send_to(std::uint16_t server_port, const bytes& datagram) {
    plat::sock_sendto(sock_, datagram.data(), static_cast<int>(datagram.size()),
                      loopback(server_port));
}

bool udp_terminal::receive(bytes* out, int timeout_ms) {
    if (plat::sock_wait_readable(sock_, timeout_ms) != 1) return false;
    std::uint8_t buf[2048];
    int n = plat::sock_recvfrom(sock_, buf, sizeof buf, nullptr);
    if (n < 0) return false;
    out->assign(buf, buf + n);
    return true;
}

bool udp_terminal::quiet_for(int ms) { return plat::sock_wait_readable(sock_, ms) == 0; }

std::uint16_t free_udp_port() {
    plat::net_startup();
    plat::socket_t s = plat::sock_udp();
    plat::sock_bind(s, loopback(0));
    plat::sockaddr_v4 at{};
    plat::sock_local_address(s, &at);
    plat::sock_close(s);
    plat::net_cleanup();
    return plat::from_net16(at.port);
}

std::string hex(const bytes& b) {
    std::string s;
    char two[4];
    for (std::uint8_t c : b) {
        std::snprintf(two, sizeof two, "%02X ", c);
        s += two;
    }
    return s;
}

}  // namespace testing_support
