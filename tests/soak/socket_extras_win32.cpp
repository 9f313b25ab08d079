/*
 * Makes the calls through Winsock, which takes a SOCKET handle and the option as a const char
 * pointer.
 */
#include "socket_extras.h"

#include <winsock2.h>

namespace soak {

void reset_close(plat::socket_t s) {
    linger l{1, 0};
    setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l),
               sizeof l);
    plat::sock_close(s);
}

void shutdown_send(plat::socket_t s) { shutdown(static_cast<SOCKET>(s), SD_SEND); }

}  // namespace soak
