// The dispatch, the one place that fills the host's record: of a checked
// frame, where the handler of its type's event (the frame types' table of
// frames/) fills it and raises the event handler, and of a logout the
// library made itself.
#pragma once

#include "quarn_dll.h"
#include "server/read_work.h"
#include "server/transport.h"

#include <cstdint>

namespace server {

// False when the frame's type refuses it (a logon of another length, a
// notice without its end byte): the read then returns -1.
bool dispatch_frame(const read_work& w, data_record* record, std::int32_t ack,
                    const transport_ops& t);
// A logout the library made (a closed TCP connection, a silent UDP user):
// the record and the logout slot as for a terminal's logout frame. True.
bool dispatch_logout(const made_logout& m, data_record* record, const transport_ops& t);

}  // namespace server
