// Builders and check of link frames, and the big-endian helpers.
#include "frames/frame_codec.h"

#include "quarn_dll.h"
#include "server/settings.h"

#include <cstring>

namespace frames {
namespace {

constexpr std::size_t OFFSET_TYPE = 1;
constexpr std::size_t OFFSET_LENGTH = 2;
constexpr std::size_t OFFSET_ID = 4;
constexpr std::size_t OFFSET_AFTER_ID = OFFSET_ID + ID_CHARS;  // 15

// Over UDP the length field of a data frame covers the header only, so a
// larger one is malformed; beyond this the end-byte test is not made.
constexpr std::uint32_t UDP_DATA_LENGTH_LIMIT = 33;

// Start byte, type, length and id: the first 15 bytes of every frame.
std::uint8_t* put_header(std::uint8_t* buf, std::uint8_t type, std::uint16_t length,
                         const char* id) {
    buf[0] = FRAME_START;
    buf[OFFSET_TYPE] = type;
    put_be16(buf + OFFSET_LENGTH, length);
    // Up to the id's NUL, then zeros: a short id string is not read past
    // its end.
    std::size_t i = 0;
    for (; i < ID_CHARS && id[i] != '\0'; ++i) buf[OFFSET_ID + i] = static_cast<std::uint8_t>(id[i]);
    for (; i < ID_CHARS; ++i) buf[OFFSET_ID + i] = 0;
    return buf + OFFSET_AFTER_ID;
}

}  // namespace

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
    std::uint8_t* p = put_header(buf, cmd_frame_type(code), CMD_FRAME_LEN, id);
    *p = FRAME_START;
    return CMD_FRAME_LEN;
}

std::uint32_t make_data_frame(std::uint8_t* buf, const char* id, const std::uint8_t* data,
                              std::uint32_t n) {
    const std::uint32_t total = static_cast<std::uint32_t>(CMD_FRAME_LEN) + n;
    std::uint8_t* p;
    if (server::is_tcp()) {
        // The length covers the whole frame; the end byte closes it.
        p = put_header(buf, FRAME_SEND_DATA, static_cast<std::uint16_t>(total), id);
        if (n) std::memcpy(p, data, n);
        p[n] = FRAME_START;
    } else {
        // The length covers the header only; the data follow the end byte.
        p = put_header(buf, FRAME_SEND_DATA, CMD_FRAME_LEN, id);
        *p++ = FRAME_START;
        if (n) std::memcpy(p, data, n);
    }
    return total;
}

int check_frame(const std::uint8_t* frame, std::size_t capacity, char id[12],
                std::uint32_t* length) {
    if (capacity < CMD_FRAME_LEN) return -1;
    if (frame[0] != FRAME_START) return -1;

    const std::uint32_t len = get_be16(frame + OFFSET_LENGTH);
    *length = len;
    if (len < CMD_FRAME_LEN) return -1;

    const std::uint8_t type = frame[OFFSET_TYPE];
    if (type == FRAME_DATA) {
        if (!server::is_tcp() && len > UDP_DATA_LENGTH_LIMIT) return -1;
        // The length field is the sender's word: never read past the buffer.
        if (len > capacity) return -1;
        if (frame[len - 1] != FRAME_START) return -1;
    }

    const char* src = reinterpret_cast<const char*>(frame + OFFSET_ID);
    std::size_t i = 0;
    for (; i < ID_CHARS && src[i] != '\0'; ++i) id[i] = src[i];
    for (; i < ID_CHARS; ++i) id[i] = '\0';

    if (std::memcmp(id, RESERVED_USER_ID, ID_CHARS) == 0) return -1;
    return type;
}

std::uint8_t* put_be16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
    return p + 2;
}

std::uint16_t get_be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t get_be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

}  // namespace frames
