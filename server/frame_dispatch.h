// The dispatch of a checked frame: one handler per frame type fills the
// host's record and raises the event handler of its type.
#pragma once

#include "quarn_dll.h"
#include "server/read_work.h"

#include <cstdint>

namespace server {

// A logon frame of one of the two lengths a logon has.
bool is_valid_logon(const read_work& w);

// False when the frame's type refuses it (a logon of another length, a
// notice without its end byte): the read then returns -1.
bool dispatch_frame(const read_work& w, data_record* record, std::int32_t ack,
                    frames::transport t);

}  // namespace server
