// The parameter frame buffer: one process-wide frame, owned by
// param_frame.cpp, in which the host assembles a parameter update entry by
// entry (ClearParam, SetParam) and which the channel-control command
// rebuilds for itself. No lock: the host makes these calls from one thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace params {

// Value bytes admitted by an append: the frame length before the entry plus
// the value size may not exceed this, so a frame grows to at most 1042 bytes.
constexpr std::uint32_t PARAM_APPEND_LIMIT = 1040;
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
// length field and end byte. 1 appended, 0 when it does not fit; a refused
// entry changes nothing. value may be null when size is 0.
int AppendParam(std::uint8_t tag, const std::uint8_t* value, std::uint32_t size);

// Writes the user id (id_len characters, 1 to 11) into bytes 4-14,
// zero-padded; nothing else changes.
void put_param_frame_user(const char* id, std::size_t id_len);

}  // namespace params
