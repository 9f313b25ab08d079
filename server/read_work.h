// What one read works on, from the receive through the check to the
// dispatch.
#pragma once

#include "frames/frame_codec.h"
#include "frames/frame_layout.h"
#include "platform/platform.h"
#include "tcp/tcp_layer.h"

#include <cstdint>

namespace server {

// A logout the library makes itself, for a user whose terminal said
// nothing: a TCP connection that closed (the user its slot was bound to;
// no address), or a UDP user fallen silent for the idle timeout (where it
// was last heard from).
struct made_logout {
    user_info user;  // id, address and port, as the logout slot gets them
    // UDP: the silent user's table entry as it was found, taken offline
    // after the slot if nothing came from it meanwhile.
    bool silent;
    int index;
    std::uint8_t last_time[sizeof(user_info::last_time)];
    // UDP: the read found the socket empty; the idle notifier hears of it
    // once the logout is settled.
    bool socket_empty;
};

struct read_work {
    std::uint8_t frame[frames::READ_BUFFER_LEN];  // zero past the bytes taken
    char id[frames::ID_FIELD];
    plat::sockaddr_v4 from;
    tcp::conn_id conn;     // TCP: the connection the frame came on
    int n;                 // bytes taken
    int type;              // the checked frame type
    std::uint32_t length;  // its length field
    bool kept;             // it keeps the rules by which its type refuses a frame
    // It came where its sender's id leads: over TCP on the connection bound
    // to that id; over UDP, which cannot tell, always.
    bool bound;
    made_logout logout;    // when the receive made a logout instead
};

// What a receive left for the read.
enum class received {
    frame,    // a frame taken and checked: dispatch it
    logout,   // a logout the library made (read_work::logout): dispatch it
    nothing,  // the read returns 0: nothing waits
    failed,   // the read returns -1 (the text is written)
};

// Checks the frame taken (w->bound set): false, the text written, when it is
// rejected as malformed, or when its type is one taken only from an online
// user (a parameter reply: the answer to what the centre asked) and it did
// not come from one where the user is bound.
bool check_taken(read_work* w, char* text, frames::transport t);
// Rejects the frame taken as a bad one: "Error packet\r\n" into text.
received reject_frame(char* text);

// The received bytes the frame check needs to see a frame at all.
constexpr int MIN_FRAME_BYTES = static_cast<int>(frames::CMD_FRAME_LEN);

}  // namespace server
