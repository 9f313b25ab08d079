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

std::optional<std::uint8_t> check_frame(const std::uint8_t* frame, std::size_t capacity,
                                        char id[ID_FIELD], std::uint32_t* length, transport t) {
    if (capacity < CMD_FRAME_LEN) return std::nullopt;
    if (frame[OFFSET_START] != START_BYTE) return std::nullopt;

    const std::uint32_t len = get_be16(frame + OFFSET_LENGTH);
    *length = len;
    if (len < CMD_FRAME_LEN) return std::nullopt;

    const std::uint8_t type = frame[OFFSET_TYPE];
    if (type == FRAME_DATA) {
        if (t == transport::udp && len > UDP_DATA_LENGTH_LIMIT) return std::nullopt;
        // The length field is the sender's word: never read past the buffer.
        if (len > capacity) return std::nullopt;
        if (frame[end_offset(len)] != START_BYTE) return std::nullopt;
    }

    put_id(id, reinterpret_cast<const char*>(frame + OFFSET_ID));
    if (std::memcmp(id, RESERVED_USER_ID, ID_CHARS) == 0) return std::nullopt;
    return type;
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
