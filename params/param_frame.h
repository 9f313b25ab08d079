// The parameter frames: the one process-wide frame buffer, owned by
// param_frame.cpp, in which the host assembles a parameter update entry by
// entry (ClearParam, SetParam) and which the channel-control command
// rebuilds for itself, and the read request. No lock: the host makes these
// calls from one thread. Built here, sent by the server.
#pragma once

#include "frames/frame_layout.h"

#include <cstddef>
#include <cstdint>

namespace params {

// Value bytes admitted by an append: the frame length before the entry plus
// the value size may not exceed this, so a frame grows to at most 1042 bytes.
constexpr std::uint32_t PARAM_APPEND_LIMIT = frames::MAX_FRAME_LEN;
constexpr std::size_t PARAM_FRAME_CAPACITY = PARAM_APPEND_LIMIT + 2;

struct param_frame {
    std::uint16_t length;  // frame bytes in use, start byte to end byte
    std::uint8_t bytes[PARAM_FRAME_CAPACITY];
};

// The buffer as it stands.
const param_frame& current_param_frame();

// Starts a new, empty frame of the given type: all bytes 0, length 16,
// start byte and type. The length field and end byte come with the first
// entry.
void reset_param_frame(std::uint8_t type);

// Appends one entry (tag, value size + 2, the value bytes) and rewrites the
// length field and end byte. False when it does not fit; a refused entry
// changes nothing. value may be null when size is 0.
bool append_param(std::uint8_t tag, const std::uint8_t* value, std::uint32_t size);

// Writes the user id (id_len characters, 1 to 11) into the frame's id
// bytes, zero-padded; nothing else changes.
void put_param_frame_user(const char* id, std::size_t id_len);

// SetParam's checks, from the parameter table: whether the host may set the
// id at all, and whether it may with a value of size bytes.
bool is_settable(std::uint32_t param_id);
bool set_size_accepted(std::uint32_t param_id, std::int32_t size);

// Appends the entry of a settable id whose size was accepted: the value as
// given, or for the serial line the bytes of its text. False when the text
// is not a serial line or the entry does not fit.
bool set_param(std::uint32_t param_id, const void* value, std::int32_t size);

// Rebuilds the buffer as the channel-control frame of the four levels (the
// low 8 bits of each count).
void build_channel_levels(const std::uint32_t (&levels)[4]);

// Writes the read request for the user id (1 to 11 characters) into buf.
// Returns its length, 17.
std::uint32_t make_read_request(std::uint8_t (&buf)[frames::PARAM_READ_REQUEST_LEN],
                                const char* id);

}  // namespace params
