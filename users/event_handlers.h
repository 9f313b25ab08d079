// The five event slots that the read call raises, holding the library's
// default handlers until the host registers its own. Owned by
// event_handlers.cpp; used on the host's reading thread only.
#pragma once

#include "quarn_dll.h"

namespace users {

struct event_slots {
    user_event_handler logon;
    user_event_handler logout;
    recvdata_handler recvdata;
    user_event_handler recvdata_reply;
    user_event_handler invalid_cmd;
};

const event_slots& slots();

}  // namespace users
