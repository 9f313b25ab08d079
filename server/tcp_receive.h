// The read call's receive over TCP: the next frame of the TCP layer's queue,
// or the logout it made for a connection that closed.
#pragma once

#include "server/read_work.h"

namespace server {

// A logon binds its connection here; one whose connection has gone is
// passed over like any other frame of a closed connection, so that no user
// goes online without a connection whose close will log it out. Never
// waits.
received receive_tcp(read_work* w, char* text);

}  // namespace server
