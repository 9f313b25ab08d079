/*
 * Hides the choice between UDP and TCP behind two constant tables of functions, so that callers
 * receive, send, unbind and close without asking which protocol is in use. current_transport picks
 * the table on every call, and send_frame goes through it. Both tables are static, so the
 * references handed out stay valid.
 */
#include "server/transport.h"

#include "platform/platform.h"
#include "quarn_dll.h"
#include "server/service.h"
#include "server/settings.h"
#include "server/tcp_receive.h"
#include "server/udp_receive.h"
#include "tcp/tcp_layer.h"

namespace server {
namespace {

// The user id is ignored: the address and port alone decide where the datagram goes.
bool send_udp(std::uint32_t addr, std::uint16_t port, const char*, const std::uint8_t* frame,
              std::uint32_t length) {
    plat::sockaddr_v4 to{};
    to.family = plat::FAMILY_INET;
    to.port = plat::to_net16(port);
    to.addr = plat::to_net32(addr);
    // True means the socket took the datagram, not that the terminal received it.
    return plat::sock_sendto(service_socket(), frame, static_cast<int>(length), to) !=
           plat::SOCK_FAIL;
}

bool send_tcp(std::uint32_t, std::uint16_t, const char* user_id, const std::uint8_t* frame,
              std::uint32_t length) {
    return tcp::send_to_user(user_id, frame, static_cast<std::int32_t>(length));
}

// Fills both the unbind and the close entry for UDP, so callers need no null check.
void no_connection(const char*) {}

constexpr transport_ops UDP = {frames::transport::udp, receive_udp, send_udp, no_connection,
                               no_connection};
constexpr transport_ops TCP = {frames::transport::tcp, receive_tcp, send_tcp, tcp::unbind_user,
                               tcp::close_user_connection};

}  // namespace

const transport_ops& transport_of(std::uint8_t protocol) {
    // Any value but PROTOCOL_TCP gives UDP.
    return protocol == PROTOCOL_TCP ? TCP : UDP;
}

const transport_ops& current_transport() {
    // The started transport wins over the setting, which may have changed since the start.
    const transport_ops* started = started_transport();
    return started ? *started : transport_of(protocol());
}

}  // namespace server
