// Where everything lies in a frame: every offset and length, once. Sizes
// that the public records also hold come from them, so the two cannot part.
//
// A frame: start byte, type, big-endian length, the user id (11 bytes,
// zero-padded), the body, and the start byte again as its last byte. The
// body lies before that end byte, except in a data frame over UDP, where
// the length counts only the 16-byte command frame and the data follow it.
#pragma once

#include "quarn_dll.h"

#include <cstddef>
#include <cstdint>

namespace frames {

// The two ways to the terminals; a frame's layout may depend on it.
enum class transport : std::uint8_t { udp, tcp };

constexpr std::uint8_t START_BYTE = FRAME_START;  // first and last byte of every frame

constexpr std::size_t OFFSET_START = 0;
constexpr std::size_t OFFSET_TYPE = 1;
constexpr std::size_t OFFSET_LENGTH = 2;  // big-endian, 2 bytes
constexpr std::size_t LENGTH_FIELD_LEN = 2;
constexpr std::size_t OFFSET_ID = OFFSET_LENGTH + LENGTH_FIELD_LEN;  // 4

// A user id is kept NUL-terminated in 12 bytes; a frame carries its 11
// characters without the NUL.
constexpr std::size_t ID_FIELD = sizeof(user_info::user_id);  // 12
constexpr std::size_t ID_CHARS = ID_FIELD - 1;                // 11

// Start byte, type, length and id: the header of every frame (15 bytes).
// The body starts right after it.
constexpr std::size_t HEADER_LEN = OFFSET_ID + ID_CHARS;
constexpr std::size_t OFFSET_BODY = HEADER_LEN;

// A frame without a body: header and end byte (16 bytes).
constexpr std::size_t CMD_FRAME_LEN = HEADER_LEN + 1;
static_assert(CMD_FRAME_LEN == FRAME_HEADER_LEN, "the command frame of the public header");

// Where the data of a data frame start: after the 15-byte header over TCP,
// after the whole 16-byte command frame over UDP.
constexpr std::size_t data_offset(transport t) {
    return t == transport::tcp ? HEADER_LEN : CMD_FRAME_LEN;
}

constexpr std::size_t MAX_DATA_LEN = sizeof(data_record::data);      // 1024
constexpr std::size_t MAX_FRAME_LEN = CMD_FRAME_LEN + MAX_DATA_LEN;  // 1040, largest frame
constexpr std::size_t READ_BUFFER_LEN = MAX_FRAME_LEN + 1;           // frame and a zero
static_assert(MAX_DATA_LEN == FRAME_MAX_DATA, "the largest data of the public header");
static_assert(MAX_FRAME_LEN == FRAME_MAX_LEN, "the largest frame of the public header");

// Over UDP the length field of a data frame covers the header only, so a
// larger one is malformed; beyond this the end-byte test is not made.
constexpr std::size_t UDP_DATA_LENGTH_LIMIT = 33;

// A logon frame is 22 or 33 bytes; its body opens with the address (4
// bytes, big-endian) and port (2 bytes) the terminal states.
constexpr std::size_t LOGON_LEN_SHORT = 22;
constexpr std::size_t LOGON_LEN_LONG = 33;
constexpr std::size_t OFFSET_LOGON_ADDR = OFFSET_BODY;            // 15
constexpr std::size_t OFFSET_LOGON_PORT = OFFSET_LOGON_ADDR + 4;  // 19

// A notice frame must end where its header does: its end byte at 15.
constexpr std::size_t OFFSET_NOTICE_END = HEADER_LEN;

// The parameter read request: a header, one zero byte and the end byte.
constexpr std::size_t PARAM_READ_REQUEST_LEN = CMD_FRAME_LEN + 1;  // 17

// A frame of length n has its end byte here.
constexpr std::size_t end_offset(std::size_t n) { return n - 1; }

}  // namespace frames
