// Builders and check of link frames, and the big-endian helpers.
#include "frames/frame_codec.h"

#include "frames/user_id.h"

#include <cstring>

namespace frames {

std::uint8_t* write_header(std::uint8_t* buf, std::uint8_t type, std::uint16_t length,
                           const char* id) {
    buf[OFFSET_START] = START_BYTE;
    buf[OFFSET_TYPE] = type;
    put_be16(buf + OFFSET_LENGTH, length);
    put_id(reinterpret_cast<char*>(buf + OFFSET_ID), id);
    return buf + OFFSET_BODY;
}

void close_frame(std::uint8_t* buf, std::uint16_t length) {
    put_be16(buf + OFFSET_LENGTH, length);
    buf[end_offset(length)] = START_BYTE;
}

std::uint32_t make_frame(std::uint8_t* buf, std::uint8_t type, const char* id,
                         const std::uint8_t* body, std::uint32_t n, transport t) {
    const std::uint32_t total = static_cast<std::uint32_t>(CMD_FRAME_LEN) + n;
    // The length covers the whole frame, or over UDP the command frame the
    // body follows.
    const std::uint16_t length =
        static_cast<std::uint16_t>(t == transport::tcp ? total : CMD_FRAME_LEN);
    write_header(buf, type, length, id);
    std::uint8_t* const data = buf + data_offset(t);
    if (n) std::memcpy(data, body, n);
    buf[t == transport::tcp ? end_offset(total) : end_offset(CMD_FRAME_LEN)] = START_BYTE;
    return total;
}

std::uint8_t cmd_frame_type(std::uint32_t code) {
    // A command code is not the low bits of its frame type (6 gives 0x83).
    switch (code & 0xFFu) {
        case CMD_LOGON_ACK: return FRAME_LOGON_ACK;
        case CMD_LOGOUT_ACK: return FRAME_LOGOUT_ACK;
        case CMD_DATA_ACK: return FRAME_DATA_ACK;
        case CMD_DISCONNECT_PPP_LINK: return FRAME_DISCONNECT_PPP_LINK;
        default: return FRAME_INVALID_CMD_ACK;
    }
}

std::uint32_t make_cmd_frame(std::uint8_t* buf, const char* id, std::uint32_t code) {
    // Without a body both layouts are the same.
    return make_frame(buf, cmd_frame_type(code), id, nullptr, 0, transport::tcp);
}

std::uint32_t make_data_frame(std::uint8_t* buf, const char* id, const std::uint8_t* data,
                              std::uint32_t n, transport t) {
    return make_frame(buf, FRAME_SEND_DATA, id, data, n, t);
}

namespace {

// Whether a received frame keeps the rules of its type's row: the length a
// logon or a data frame may state, the end byte where the row has one. A
// length field that points past the buffer breaks the end byte's rule.
bool keeps_rules(const frame_type& row, const std::uint8_t* frame, std::size_t capacity,
                 std::uint32_t length, transport t) {
    if (row.length == length_rule::logon && length != LOGON_LEN_SHORT && length != LOGON_LEN_LONG)
        return false;
    if (row.length == length_rule::data && t == transport::udp && length > UDP_DATA_LENGTH_LIMIT)
        return false;
    switch (row.end) {
        case end_rule::at_length:
            return length <= capacity && frame[end_offset(length)] == START_BYTE;
        case end_rule::after_header: return frame[OFFSET_NOTICE_END] == START_BYTE;
        case end_rule::unchecked: break;
    }
    return true;
}

}  // namespace

std::optional<std::uint8_t> check_frame(const std::uint8_t* frame, std::size_t capacity,
                                        char id[ID_FIELD], std::uint32_t* length, transport t) {
    if (capacity < CMD_FRAME_LEN) return std::nullopt;
    if (frame[OFFSET_START] != START_BYTE) return std::nullopt;

    const std::uint32_t len = get_be16(frame + OFFSET_LENGTH);
    *length = len;
    if (len < CMD_FRAME_LEN) return std::nullopt;

    const std::uint8_t type = frame[OFFSET_TYPE];
    const frame_type& row = received_type(type);
    if (row.on_breach == breach::rejected && !keeps_rules(row, frame, capacity, len, t))
        return std::nullopt;

    put_id(id, reinterpret_cast<const char*>(frame + OFFSET_ID));
    if (std::memcmp(id, RESERVED_USER_ID, ID_CHARS) == 0) return std::nullopt;
    return type;
}

bool kept_by_type(const std::uint8_t* frame, std::size_t capacity, std::uint32_t length,
                  transport t) {
    const frame_type& row = received_type(frame[OFFSET_TYPE]);
    return row.on_breach != breach::refused || keeps_rules(row, frame, capacity, length, t);
}

stream_front front_of_stream(const std::uint8_t* buf, std::size_t held) {
    if (held < OFFSET_LENGTH + LENGTH_FIELD_LEN) return {stream_front::partial, 0};
    const std::uint16_t length = get_be16(buf + OFFSET_LENGTH);
    if (length > MAX_FRAME_LEN) return {stream_front::none, 0};
    if (length > held) return {stream_front::partial, 0};  // the rest comes later
    if (length >= 1 && buf[end_offset(length)] == START_BYTE) return {stream_front::whole, length};
    return {stream_front::none, 0};
}

std::uint8_t* put_be16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
    return p + 2;
}

std::uint8_t* put_be32(std::uint8_t* p, std::uint32_t v) {
    put_be16(p, static_cast<std::uint16_t>(v >> 16));
    return put_be16(p + 2, static_cast<std::uint16_t>(v));
}

std::uint16_t get_be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t get_be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

}  // namespace frames
