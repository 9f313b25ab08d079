/*
 * Sets and reads the options directly on the descriptor; Linux doubles a requested buffer size for
 * its own bookkeeping.
 */
#include "socket_options.h"

#include <sys/socket.h>

namespace testing_support {

void set_receive_buffer(plat::socket_t s, int bytes) {
    setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void set_send_buffer(plat::socket_t s, int bytes) {
    setsockopt(static_cast<int>(s), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

bool reuses_address(plat::socket_t s) {
    int on = 0;
    socklen_t len = sizeof on;
    // Tests for nonzero because some systems return a flag bit instead of 1.
    return getsockopt(static_cast<int>(s), SOL_SOCKET, SO_REUSEADDR, &on, &len) == 0 && on != 0;
}

}  // namespace testing_support
