// The dispatch of a checked frame: the handler of its type's event (the
// frame types' table of frames/) fills the host's record and raises the
// event handler.
#pragma once

#include "quarn_dll.h"
#include "server/read_work.h"

#include <cstdint>

namespace server {

// False when the frame's type refuses it (a logon of another length, a
// notice without its end byte): the read then returns -1.
bool dispatch_frame(const read_work& w, data_record* record, std::int32_t ack,
                    frames::transport t);

}  // namespace server
