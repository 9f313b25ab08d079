// The parameter frame buffer, its resets, the append of one entry, the
// setter's checks and the read request.
#include "params/param_frame.h"

#include "frames/frame_codec.h"
#include "params/param_table.h"
#include "params/serial_line.h"
#include "quarn_dll.h"

#include <cstring>

namespace params {
namespace {

// Constant-initialised to the empty update frame that ClearParam leaves:
// loading runs no code, and a SetParam or a send before the first
// ClearParam finds a well-formed frame.
param_frame g_frame = {frames::CMD_FRAME_LEN, {frames::START_BYTE, FRAME_PARAM_UPDATE}};

// Channel-control entry tags, one per level.
constexpr std::uint8_t CHANNEL_TAGS[4] = {0x2B, 0x3B, 0x4B, 0x5B};

}  // namespace

const param_frame& current_param_frame() { return g_frame; }

void reset_param_frame(std::uint8_t type) {
    std::memset(g_frame.bytes, 0, sizeof g_frame.bytes);
    g_frame.length = frames::CMD_FRAME_LEN;
    // No id and no length yet: the header as the bytes stand after the reset.
    frames::write_header(g_frame.bytes, type, 0, "");
}

bool append_param(std::uint8_t tag, const std::uint8_t* value, std::uint32_t size) {
    const std::uint32_t length = g_frame.length;
    // Only the value bytes count against the limit, not tag and length.
    if (size > PARAM_APPEND_LIMIT || length + size > PARAM_APPEND_LIMIT) return false;
    // The entry starts where the end byte stood.
    std::uint8_t* const entry = g_frame.bytes + frames::end_offset(length);
    entry[0] = tag;
    entry[1] = static_cast<std::uint8_t>(size + 2);
    if (size > 0) std::memcpy(entry + 2, value, size);
    g_frame.length = static_cast<std::uint16_t>(length + size + 2);
    frames::close_frame(g_frame.bytes, g_frame.length);
    return true;
}

void put_param_frame_user(const char* id, std::size_t id_len) {
    std::memset(g_frame.bytes + frames::OFFSET_ID, 0, frames::ID_CHARS);
    std::memcpy(g_frame.bytes + frames::OFFSET_ID, id, id_len);
}

bool is_settable(std::uint32_t param_id) {
    const param_row* r = find_param(param_id);
    return r && r->set_max != NOT_SETTABLE;
}

bool set_size_accepted(std::uint32_t param_id, std::int32_t size) {
    const param_row* r = find_param(param_id);
    return r && r->set_max != NOT_SETTABLE && size >= r->set_min && size <= r->set_max;
}

bool set_param(std::uint32_t param_id, const void* value, std::int32_t size) {
    const param_row* r = find_param(param_id);
    if (!r) return false;
    const std::uint8_t tag = static_cast<std::uint8_t>(param_id);
    if (r->kind == param_kind::serial) {
        const auto line = serial_line_from_text(static_cast<const char*>(value), size);
        return line && append_param(tag, line->bytes, sizeof line->bytes);
    }
    if (!value && size > 0) return false;
    return append_param(tag, static_cast<const std::uint8_t*>(value),
                        static_cast<std::uint32_t>(size));
}

void build_channel_levels(const std::uint32_t (&levels)[4]) {
    reset_param_frame(FRAME_CHLCTRLLEVEL_UPDATE);
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t level = static_cast<std::uint8_t>(levels[i]);
        append_param(CHANNEL_TAGS[i], &level, 1);
    }
}

std::uint32_t make_read_request(std::uint8_t (&buf)[frames::PARAM_READ_REQUEST_LEN],
                                const char* id) {
    constexpr std::uint16_t length = frames::PARAM_READ_REQUEST_LEN;
    std::uint8_t* const body = frames::write_header(buf, FRAME_PARAM_READ, length, id);
    body[0] = 0;  // the body: one zero byte
    buf[frames::end_offset(length)] = frames::START_BYTE;
    return length;
}

}  // namespace params
