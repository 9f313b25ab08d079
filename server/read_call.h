// The read call: takes at most one frame (UDP: from the socket; TCP: from
// the TCP layer's queue), checks it, and dispatches it into the host's
// record and the event handlers.
#pragma once

#include "quarn_dll.h"

#include <cstdint>

namespace server {

// False (the text written when there is one) when the read failed or the
// frame was rejected; true when a record was filled or nothing waited.
bool read_frame(data_record* record, char* text, std::int32_t ack);

// Ends a read that waits (UDP blocking work mode), from any thread.
void cancel_read();

}  // namespace server
