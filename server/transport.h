// The way to the terminals: the operations of one transport, UDP or TCP.
// The start chooses them from the protocol setting and the running service
// keeps them until its stop, so a SelectProtocol while it runs changes
// nothing before the next start. While no service runs, those of the
// setting answer (a read over UDP then fails on the closed socket, one over
// TCP finds nothing, as they always have).
#pragma once

#include "frames/frame_layout.h"
#include "server/read_work.h"

#include <cstdint>

namespace server {

struct transport_ops {
    frames::transport wire;  // the layout of data frames
    // Takes at most one frame, or a logout the library makes, into w.
    received (*receive)(read_work* w, char* text);
    // Sends one frame to the user: over UDP as a datagram to the address and
    // port (host byte order), over TCP on the connection bound to the id.
    // True when it was handed to the network.
    bool (*send)(std::uint32_t addr, std::uint16_t port, const char* user_id,
                 const std::uint8_t* frame, std::uint32_t length);
    // Over TCP the user's connection is no longer bound to it (unbind), or
    // is closed (close); over UDP there is none.
    void (*unbind)(const char* user_id);
    void (*close)(const char* user_id);
};

// The operations of a protocol setting (PROTOCOL_UDP or PROTOCOL_TCP).
const transport_ops& transport_of(std::uint8_t protocol);

// The running service's transport, or the setting's while none runs.
const transport_ops& current_transport();

// Sends one frame to the user by the current transport.
inline bool send_frame(std::uint32_t addr, std::uint16_t port, const char* user_id,
                       const std::uint8_t* frame, std::uint32_t length) {
    return current_transport().send(addr, port, user_id, frame, length);
}

}  // namespace server
