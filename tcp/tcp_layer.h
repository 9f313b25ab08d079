// What the rest of the library uses of the TCP connection layer. Until the
// layer is running every call here does nothing: tcp_read_frame takes no
// frame and tcp_send sends nothing.
#pragma once

#include "platform/platform.h"

#include <cstdint>

namespace tcp {

// The connection a frame came on: its slot, the slot's claim count and the
// socket. sock is NO_SOCKET for a logout frame that the layer made.
struct conn_ref {
    std::uint16_t slot;
    std::uint32_t serial;
    plat::socket_t sock;
};

// Takes the oldest received frame whose connection still exists (or a
// logout the layer made), passing over frames of connections that have
// gone: fills the user id (12 bytes), the connection and, when known, the
// peer address. The frame's length, or 0 when none is left.
std::uint32_t tcp_read_frame(char* user_id, conn_ref* conn, plat::sockaddr_v4* peer,
                             std::uint8_t* frame, std::uint32_t capacity);
// Sends on the connection bound to the user id: 1 sent, 0 not. A send that
// cannot go on for the send timeout closes the connection as dead, as if
// its terminal had closed it (a logout frame follows when it was bound).
int tcp_send(const char* user_id, const std::uint8_t* frame, std::int32_t length);
// Binds the connection that carried a logon to the user id. False when that
// connection has gone meanwhile: then nothing is bound, and the logon is no
// more than any other frame of a closed connection.
bool bind_user_connection(const conn_ref& conn, const char* user_id);
void unbind_user(const char* user_id);
void close_user_connection(const char* user_id);

// Start (1 started, 0 failed) and stop of the layer; the stop also closes the
// listening socket.
int tcp_service_init();
void tcp_service_stop();

}  // namespace tcp
