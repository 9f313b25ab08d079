// Sending one frame to a user by the protocol in use: over TCP on the
// connection bound to the id (address and port unused), over UDP as one
// datagram through the server socket to the address and port (host byte
// order). True when the frame was handed to the network.
#pragma once

#include <cstdint>

namespace server {

bool send_frame(std::uint32_t addr, std::uint16_t port, const char* user_id,
                const std::uint8_t* frame, std::uint32_t length);

}  // namespace server
