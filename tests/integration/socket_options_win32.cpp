/*
 * Sets and reads the options through Winsock, whose calls take option values as char pointers,
 * hence the casts.
 */
#include "socket_options.h"

#include <winsock2.h>

namespace testing_support {

void set_receive_buffer(plat::socket_t s, int bytes) {
    setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
               sizeof bytes);
}

void set_send_buffer(plat::socket_t s, int bytes) {
    setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes),
               sizeof bytes);
}

bool reuses_address(plat::socket_t s) {
    BOOL on = FALSE;
    int len = sizeof on;
    // len goes in as the size of on, and a failed query counts as not set.
    return getsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_REUSEADDR,
                      reinterpret_cast<char*>(&on), &len) == 0 &&
           on;
}

}  // namespace testing_support
