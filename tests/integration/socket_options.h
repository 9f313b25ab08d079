// What the tests' terminals set on their sockets beyond the platform layer,
// which only ever grows a buffer on POSIX.
#pragma once

#include "platform/platform.h"

namespace testing_support {

// SO_RCVBUF and SO_SNDBUF as given, also below the socket's default (before
// a connect, so that the window the peer sees is small).
void set_receive_buffer(plat::socket_t s, int bytes);
void set_send_buffer(plat::socket_t s, int bytes);
// Whether SO_REUSEADDR is set on the socket.
bool reuses_address(plat::socket_t s);

}  // namespace testing_support
