// The stream is cut where frames::front_of_stream finds frames: this keeps
// the bytes, drops those that cannot start one and finds the next start
// byte.
#include "tcp/reassembly.h"

#include "frames/frame_codec.h"
#include "frames/user_id.h"
#include "quarn_dll.h"

#include <cstring>

namespace tcp {
namespace {

// With fewer bytes held than a command frame no cut is tried.
constexpr std::uint16_t MIN_HELD = frames::CMD_FRAME_LEN;

void drop_front(std::uint8_t* buf, std::uint16_t* len, std::uint16_t n) {
    std::memmove(buf, buf + n, static_cast<std::size_t>(*len - n));
    *len = static_cast<std::uint16_t>(*len - n);
}

}  // namespace

frame_node* extract_frame(std::uint8_t* buf, std::uint16_t* len, node_stash* stash) {
    if (*len < MIN_HELD) return nullptr;
    // Set after a bad header: the start byte at the front is not a frame.
    bool skip = false;
    for (;;) {
        // The next start byte, past the front one when that was refused.
        const std::uint16_t from = skip ? 1 : 0;
        skip = false;
        const void* at =
            from < *len ? std::memchr(buf + from, frames::START_BYTE, *len - from) : nullptr;
        if (!at) {
            *len = 0;
            return nullptr;
        }
        const std::uint16_t p =
            static_cast<std::uint16_t>(static_cast<const std::uint8_t*>(at) - buf);
        if (p > 0) drop_front(buf, len, p);

        const frames::stream_front front = frames::front_of_stream(buf, *len);
        if (front.what == frames::stream_front::partial) return nullptr;  // the rest comes later
        if (front.what == frames::stream_front::whole) {
            frame_node* node = new_frame_node(stash);
            if (node) {
                std::memcpy(node->frame, buf, front.length);
                node->frame_len = front.length;
            }
            drop_front(buf, len, front.length);  // lost when no node was had
            return node;
        }
        skip = true;
        if (*len < MIN_HELD) return nullptr;
    }
}

// The one place the layer writes a frame of its own.
frame_node* make_logout_node(const char* user_id, node_stash* stash) {
    frame_node* node = new_frame_node(stash);
    if (!node) return nullptr;
    frames::put_id(node->user_id, user_id);
    node->frame_len = static_cast<std::uint16_t>(frames::make_frame(
        node->frame, FRAME_LOGOUT, node->user_id, nullptr, 0, frames::transport::tcp));
    return node;
}

}  // namespace tcp
