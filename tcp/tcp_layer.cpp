// The TCP connection layer. Connections are not served yet: the layer does
// not start, so a TCP service start fails with its init text, and with no
// slot table every operation does nothing.
#include "tcp/tcp_layer.h"

namespace tcp {

std::uint32_t tcp_read_frame(char*, plat::socket_t*, plat::sockaddr_v4*, std::uint8_t*,
                             std::uint32_t) {
    return 0;
}
int tcp_send(const char*, const std::uint8_t*, std::int32_t) { return 0; }
void bind_user_connection(plat::socket_t, const char*) {}
void unbind_user(const char*) {}
void close_user_connection(const char*) {}
int tcp_service_init() { return 0; }
void tcp_service_stop() {}

}  // namespace tcp
