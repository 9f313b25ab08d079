// What the soak's terminals do to their sockets beyond the platform layer:
// a reset instead of an orderly close, and a half close.
#pragma once

#include "platform/platform.h"

namespace soak {

// Closes with SO_LINGER 0: the peer gets a reset, not an end of stream.
void reset_close(plat::socket_t s);
// Ends the sending direction only; the socket still receives.
void shutdown_send(plat::socket_t s);

}  // namespace soak
