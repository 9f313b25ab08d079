// What one read works on, from the receive through the check to the
// dispatch.
#pragma once

#include "frames/frame_codec.h"
#include "frames/frame_layout.h"
#include "platform/platform.h"
#include "tcp/tcp_layer.h"

#include <cstdint>
#include <cstring>

namespace server {

// A logout the library makes itself, for a user whose terminal said
// nothing: a TCP connection that closed (the user its slot was bound to;
// no address), or a UDP user fallen silent for the idle timeout (where it
// was last heard from).
struct made_logout {
    user_info user{};  // id, address and port, as the logout slot gets them
    // UDP: the silent user's table entry as it was found, taken offline
    // after the slot if nothing came from it meanwhile.
    bool silent = false;
    int index = 0;
    std::uint8_t last_time[sizeof(user_info::last_time)] = {};
    // UDP: the read found the socket empty; the idle notifier hears of it
    // once the logout is settled.
    bool socket_empty = false;
};

// What the check and the handlers read of a frame lies within the bytes
// taken, but for the fields at fixed offsets of the shortest frames (a
// logon's address and port, up to here), which read as zeros when the
// frame is shorter, and the end byte its length field names, which the
// check looks for within the bytes taken and the zero after them (held()):
// beyond that it would find zeros, never the start byte, either way.
constexpr std::size_t FIXED_FIELDS_END = frames::OFFSET_LOGON_PORT + 2;

// Everything but the frame buffer starts zero; the receive that fills the
// buffer puts zeros after the bytes it took, as far as anything reads
// (take_frame), so a read of a short frame writes no kilobyte it does not
// use.
struct read_work {
    std::uint8_t frame[frames::READ_BUFFER_LEN];  // zeros after the bytes taken
    char id[frames::ID_FIELD] = {};
    plat::sockaddr_v4 from{};
    tcp::conn_id conn{};       // TCP: the connection the frame came on
    int n = 0;                 // bytes taken
    int type = 0;              // the checked frame type
    std::uint32_t length = 0;  // its length field
    bool kept = false;         // it keeps the rules by which its type refuses a frame
    // It came where its sender's id leads: over TCP on the connection bound
    // to that id; over UDP, which cannot tell, always.
    bool bound = false;
    made_logout logout;  // when the receive made a logout instead
    // Who was refused and why, for the host's record (reason 0: nothing
    // refused); the sender is w.from unless the TCP layer's note says.
    refusal_info refusal{};

    // n bytes were received into frame (SOCK_FAIL or less: none), at most
    // the largest frame: zeros follow them.
    void take_frame(int taken) {
        n = taken;
        const std::size_t end = taken > 0 ? static_cast<std::size_t>(taken) : 0;
        const std::size_t zeros_to = end + 1 > FIXED_FIELDS_END ? end + 1 : FIXED_FIELDS_END;
        std::memset(frame + end, 0, zeros_to - end);
    }
    // The bytes of frame that the check may read: those taken and a zero.
    std::size_t held() const { return static_cast<std::size_t>(n) + 1; }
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
// not come from one where the user is bound. A logon over the limit per
// address is not kept (w->kept false): the dispatch refuses it.
bool check_taken(read_work* w, char* text, frames::transport t);
// Rejects the frame taken as a bad one: "Error packet\r\n" into text, and
// the reason for the record.
received reject_frame(read_work* w, char* text, std::uint8_t reason);
// The refusal of what w took from its sender (w->from), for the record.
void refuse_sender(read_work* w, std::uint8_t reason);

// The received bytes the frame check needs to see a frame at all.
constexpr int MIN_FRAME_BYTES = static_cast<int>(frames::CMD_FRAME_LEN);

}  // namespace server
