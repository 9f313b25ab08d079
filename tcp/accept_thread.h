// The accept thread: takes every new connection from the listening socket,
// claims a free slot for it and gives it to a worker.
#pragma once

#include "platform/platform.h"

namespace tcp {

void accept_thread_proc(void* arg);
void assign_connection(plat::socket_t sock, plat::sockaddr_v4 peer);

}  // namespace tcp
