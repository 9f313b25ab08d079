#include "socket_options.h"

#include <sys/socket.h>

namespace testing_support {

void set_receive_buffer(plat::socket_t s, int bytes) {
    setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

}  // namespace testing_support
