/*
 * Sends one finished frame over the protocol in use: TCP finds the connection by user id, while
 * UDP ignores the id and builds the destination from address and port.
 */
#include "server/send_frame.h"

#include "platform/platform.h"
#include "server/service.h"
#include "server/settings.h"
#include "tcp/tcp_layer.h"

namespace server {

bool send_frame(std::uint32_t addr, std::uint16_t port, const char* user_id,
                const std::uint8_t* frame, std::uint32_t length) {
    if (is_tcp()) return tcp::send_to_user(user_id, frame, static_cast<std::int32_t>(length));
    plat::sockaddr_v4 to{};
    to.family = plat::FAMILY_INET;
    to.port = plat::to_net16(port);
    to.addr = plat::to_net32(addr);
    return plat::sock_sendto(service_socket(), frame, static_cast<int>(length), to) !=
           plat::SOCK_FAIL;
}

}  // namespace server
