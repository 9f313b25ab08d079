// The frame format shared by all traffic with the terminals: the header
// writer and the builders of outgoing frames, the check of received ones,
// big-endian helpers. Stateless: what depends on the transport takes it as
// an argument. Callable from any thread.
#pragma once

#include "frames/frame_layout.h"
#include "frames/frame_types.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace frames {

// Writes the 15-byte header: start byte, type, length field and the id (up
// to 11 characters, stopping at a NUL, zero-padded). Returns where the body
// starts. Every frame the library builds has its header written here.
std::uint8_t* write_header(std::uint8_t* buf, std::uint8_t type, std::uint16_t length,
                           const char* id);

// Writes the length field and the end byte of a frame of length bytes
// (at least 16) whose header is in buf.
void close_frame(std::uint8_t* buf, std::uint16_t length);

// Writes a frame of the type with n body bytes (body may be null when n is
// 0) in the layout of the transport into buf (at least 16 + n bytes):
// header, body and end byte, the length counting all of it; over UDP a
// body follows the end byte and the length counts the 16 bytes before it.
// Returns 16 + n.
std::uint32_t make_frame(std::uint8_t* buf, std::uint8_t type, const char* id,
                         const std::uint8_t* body, std::uint32_t n, transport t);

// Frame type of the 16-byte command frame for a command code (low 8 bits).
std::uint8_t cmd_frame_type(std::uint32_t code);

// Writes the 16-byte command frame for the id and the code into buf (at
// least 16 bytes); the same on both transports. Returns 16.
std::uint32_t make_cmd_frame(std::uint8_t* buf, const char* id, std::uint32_t code);

// Writes a data frame of type 0x89 with n bytes (n <= 1024) in the layout
// of the transport into buf (at least 16 + n bytes). Returns 16 + n.
std::uint32_t make_data_frame(std::uint8_t* buf, const char* id, const std::uint8_t* data,
                              std::uint32_t n, transport t);

// Checks a frame received over the transport. frame points at a buffer of
// capacity bytes (zero past the bytes received); id receives up to 11
// characters and NUL padding (id[11] is left to the caller); *length
// receives the length field whenever the frame has one. Returns the type,
// or nothing when the frame is rejected. Never reads outside the buffer: a
// length field that points past it rejects the frame.
std::optional<std::uint8_t> check_frame(const std::uint8_t* frame, std::size_t capacity,
                                        char id[ID_FIELD], std::uint32_t* length, transport t);
// Whether a frame that check_frame took keeps the rules by which its type
// refuses it without rejecting it (a logon's length, a notice's end byte):
// a frame that breaks them is refused by the read, with no text.
bool kept_by_type(const std::uint8_t* frame, std::size_t capacity, std::uint32_t length,
                  transport t);

// What the front of a TCP stream holds, held bytes that begin with a start
// byte. Every frame on the stream ends with the start byte at its length -
// 1 and is at most the largest frame a terminal sends; the type is not
// looked at here.
struct stream_front {
    enum kind : std::uint8_t {
        whole,    // a frame of length bytes
        partial,  // a frame may start here; the rest has not come
        none,     // no frame starts here
    } what;
    std::uint16_t length;
};
stream_front front_of_stream(const std::uint8_t* buf, std::size_t held);

std::uint8_t* put_be16(std::uint8_t* p, std::uint16_t v);
std::uint8_t* put_be32(std::uint8_t* p, std::uint32_t v);
std::uint16_t get_be16(const std::uint8_t* p);
std::uint32_t get_be32(const std::uint8_t* p);

}  // namespace frames
