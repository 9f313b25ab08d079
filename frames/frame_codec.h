// The frame format shared by all traffic with the terminals: builders of
// outgoing frames, the check of received ones, big-endian helpers.
// Stateless; callable from any thread (the builders read the protocol
// setting without a lock).
#pragma once

#include <cstddef>
#include <cstdint>

namespace frames {

constexpr std::size_t ID_CHARS = 11;        // user id bytes in a frame
constexpr std::size_t CMD_FRAME_LEN = 16;   // a command frame
constexpr std::size_t MAX_FRAME_LEN = 1040; // largest frame received
constexpr std::size_t MAX_DATA_LEN = 1024;  // largest payload of a data frame
constexpr std::size_t READ_BUFFER_LEN = MAX_FRAME_LEN + 1;  // frame and a zero

// Frame type of the 16-byte command frame for a command code (low 8 bits).
std::uint8_t cmd_frame_type(std::uint32_t code);

// Writes the 16-byte command frame for the id (up to 11 characters, stopping
// at a NUL, zero-padded) and the code into buf (at least 16 bytes). Returns 16.
std::uint32_t make_cmd_frame(std::uint8_t* buf, const char* id, std::uint32_t code);

// Writes a data frame of type 0x89 with n bytes (n <= 1024) in the layout of
// the current protocol into buf (at least 16 + n bytes). Returns 16 + n.
std::uint32_t make_data_frame(std::uint8_t* buf, const char* id, const std::uint8_t* data,
                              std::uint32_t n);

// Checks a received frame. frame points at a buffer of capacity bytes
// (zero past the bytes received); id receives up to 11 characters and NUL
// padding (id[11] is left to the caller); *length receives the length field
// whenever the frame has one. Returns the type 0-255, or -1 when rejected.
// Never reads outside the buffer: a length field that points past it
// rejects the frame.
int check_frame(const std::uint8_t* frame, std::size_t capacity, char id[12],
                std::uint32_t* length);

std::uint8_t* put_be16(std::uint8_t* p, std::uint16_t v);
std::uint16_t get_be16(const std::uint8_t* p);
std::uint32_t get_be32(const std::uint8_t* p);

}  // namespace frames
