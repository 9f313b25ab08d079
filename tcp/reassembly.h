// Cutting a connection's byte stream into frames, and the logout frame the
// layer makes for a terminal whose connection closed.
#pragma once

#include "tcp/frame_queue.h"

#include <cstdint>

namespace tcp {

// Cuts one frame from the front of buf (len bytes held, updated): a new node
// holding it (user_id and sock left empty), or null. Bytes that cannot start
// a frame are dropped; a partial frame stays for the next receive. The node
// comes from the stash when one is given and holds any.
frame_node* extract_frame(std::uint8_t* buf, std::uint16_t* len, node_stash* stash = nullptr);

// A node holding the 16-byte logout frame of user_id, or null.
frame_node* make_logout_node(const char* user_id, node_stash* stash = nullptr);

}  // namespace tcp
