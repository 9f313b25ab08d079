// What the rest of the library uses of the TCP connection layer. Until the
// layer is running every call here does nothing: tcp_read_frame takes no
// frame and tcp_send sends nothing.
#pragma once

#include "platform/platform.h"

#include <cstdint>

namespace tcp {

// Takes the oldest received frame: fills the user id (12 bytes), the socket
// it came on and, when known, the peer address. The frame's length, or 0.
std::uint32_t tcp_read_frame(char* user_id, plat::socket_t* sock, plat::sockaddr_v4* peer,
                             std::uint8_t* frame, std::uint32_t capacity);
// Sends on the connection bound to the user id: 1 sent, 0 not.
int tcp_send(const char* user_id, const std::uint8_t* frame, std::int32_t length);
void bind_user_connection(plat::socket_t sock, const char* user_id);
void unbind_user(const char* user_id);
void close_user_connection(const char* user_id);

// Start (1 started, 0 failed) and stop of the layer; the stop also closes the
// listening socket.
int tcp_service_init();
void tcp_service_stop();

}  // namespace tcp
