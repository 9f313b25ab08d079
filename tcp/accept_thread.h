// The accept thread: takes every new connection from the listening socket,
// claims a free slot for it and gives it to a worker.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <optional>

namespace tcp {

struct layer;

// The thread's main; its argument is the layer.
void accept_thread_main(void* arg);
// Claims a free slot for the connection and gives it to a worker; closes it
// when the layer stops or no slot or worker takes it.
void assign_connection(layer& l, plat::socket_t sock, plat::sockaddr_v4 peer);
// Claims the first free slot for the connection (with the send timeout
// set), not yet given to a worker. None when every slot is busy.
std::optional<std::uint16_t> claim_slot(layer& l, plat::socket_t sock, plat::sockaddr_v4 peer);

}  // namespace tcp
