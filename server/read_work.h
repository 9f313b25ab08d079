// What one read works on, from the receive through the check to the
// dispatch.
#pragma once

#include "frames/frame_codec.h"
#include "frames/frame_layout.h"
#include "platform/platform.h"
#include "tcp/tcp_layer.h"

#include <cstdint>

namespace server {

struct read_work {
    std::uint8_t frame[frames::READ_BUFFER_LEN];  // zero past the bytes taken
    char id[frames::ID_FIELD];
    plat::sockaddr_v4 from;
    tcp::conn_id conn;     // TCP: the connection the frame came on
    int n;                 // bytes taken
    int type;              // the checked frame type
    std::uint32_t length;  // its length field
    bool kept;             // it keeps the rules by which its type refuses a frame
};

// What a receive left for the read.
enum class received {
    frame,    // a frame taken and checked: dispatch it
    nothing,  // the read returns 0 (nothing waits, or the record is filled already)
    failed,   // the read returns -1 (the text is written)
};

// Checks the frame taken: false (the text written) when it is rejected.
bool check_taken(read_work* w, char* text, frames::transport t);

// The received bytes the frame check needs to see a frame at all.
constexpr int MIN_FRAME_BYTES = static_cast<int>(frames::CMD_FRAME_LEN);

}  // namespace server
