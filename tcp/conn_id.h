// One connection, named once for the whole layer: its slot, the slot's
// claim count and its socket. A closed socket's number is soon given to a
// new connection, and a freed slot to another: only the three together
// name one connection.
#pragma once

#include "platform/platform.h"

#include <cstdint>

namespace tcp {

// Connection slots, numbered from 0: one per connection the layer serves.
constexpr int SLOT_COUNT = 500;

struct conn_id {
    std::uint16_t slot;
    std::uint32_t serial;
    // NO_SOCKET for a logout the layer made for a connection that closed.
    plat::socket_t sock;

    friend bool operator==(const conn_id& a, const conn_id& b) {
        return a.slot == b.slot && a.serial == b.serial && a.sock == b.sock;
    }
    friend bool operator!=(const conn_id& a, const conn_id& b) { return !(a == b); }
};

}  // namespace tcp
