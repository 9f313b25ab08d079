/*
 * Uses the POSIX socket calls; the linger option must be set while the descriptor is still open.
 */
#include "socket_extras.h"

#include <sys/socket.h>
#include <unistd.h>

namespace soak {

void reset_close(plat::socket_t s) {
    linger l{1, 0};
    setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    plat::sock_close(s);
}

void shutdown_send(plat::socket_t s) { shutdown(static_cast<int>(s), SHUT_WR); }

}  // namespace soak
