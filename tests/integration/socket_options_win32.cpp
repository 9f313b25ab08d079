#include "socket_options.h"

#include <winsock2.h>

namespace testing_support {

void set_receive_buffer(plat::socket_t s, int bytes) {
    setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
               sizeof bytes);
}

}  // namespace testing_support
