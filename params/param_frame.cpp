// The parameter frame buffer, its resets, the append of one entry, and
// SetParam with the size rules of every parameter id.
#include "params/param_frame.h"

#include "frames/frame_codec.h"
#include "quarn_dll.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace params {
namespace {

constexpr std::size_t OFFSET_TYPE = 1;
constexpr std::size_t OFFSET_LENGTH = 2;
constexpr std::size_t OFFSET_ID = 4;

// Constant-initialised to the empty update frame that ClearParam leaves:
// loading runs no code, and a SetParam or a send before the first
// ClearParam finds a well-formed frame.
param_frame g_frame = {FRAME_HEADER_LEN, {FRAME_START, FRAME_PARAM_UPDATE}};

}  // namespace

const param_frame& current_param_frame() { return g_frame; }

void reset_param_frame(std::uint8_t type) {
    std::memset(g_frame.bytes, 0, sizeof g_frame.bytes);
    g_frame.length = FRAME_HEADER_LEN;
    g_frame.bytes[0] = FRAME_START;
    g_frame.bytes[OFFSET_TYPE] = type;
}

int AppendParam(std::uint8_t tag, const std::uint8_t* value, std::uint32_t size) {
    const std::uint32_t length = g_frame.length;
    // Only the value bytes count against the limit, not tag and length.
    if (size > PARAM_APPEND_LIMIT || length + size > PARAM_APPEND_LIMIT) return 0;
    // The entry starts where the end byte stood.
    g_frame.bytes[length - 1] = tag;
    g_frame.bytes[length] = static_cast<std::uint8_t>(size + 2);
    if (size > 0) std::memcpy(g_frame.bytes + length + 1, value, size);
    g_frame.length = static_cast<std::uint16_t>(length + size + 2);
    frames::put_be16(g_frame.bytes + OFFSET_LENGTH, g_frame.length);
    g_frame.bytes[g_frame.length - 1] = FRAME_START;
    return 1;
}

void put_param_frame_user(const char* id, std::size_t id_len) {
    std::memset(g_frame.bytes + OFFSET_ID, 0, frames::ID_CHARS);
    std::memcpy(g_frame.bytes + OFFSET_ID, id, id_len);
}

namespace {

constexpr std::uint32_t PARAM_USER_ID = 6;      // exactly 11 characters
constexpr std::uint32_t PARAM_SERIAL_LINE = 18;  // converted from its text

// Largest value size that SetParam accepts, by id; NO_PARAM for the ids
// that are no parameter. Id 18 is sized by its own rule.
constexpr int NO_PARAM = -1;
constexpr int MAX_VALUE_SIZE[] = {
    NO_PARAM,                                                  // 0
    8,        30,       20,       24,       8,                 // 1-5
    11,       2,        2,        2,        2,                 // 6-10
    1,        2,        4,        128,      2,                 // 11-15
    2,        4,        0,        1,        1,                 // 16-20
    2,        2,        11,       1,        1,                 // 21-25
    NO_PARAM, NO_PARAM, NO_PARAM, NO_PARAM, NO_PARAM, NO_PARAM,  // 26-31
    4,        2,        2,        1,        2,                 // 32-36
    1,        128,                                             // 37-38
};
static_assert(std::size(MAX_VALUE_SIZE) == 39, "one size per id 0 to 38");

// Five one-digit numbers and four dashes.
constexpr std::int32_t SERIAL_TEXT_MIN = 9;
// Five 10-digit numbers and four dashes need 54 characters; a longer text
// is refused rather than cut, so that no cut can turn it into another one.
constexpr std::size_t SERIAL_TEXT_MAX = 63;

void refuse_size(std::int32_t* error) {
    if (error) *error = -1;
}

// "baud-data bits-stop bits-parity-fifth code" as the 7 bytes on the wire:
// baud rate (24 bits, big-endian), then data-bits, stop-bits and parity
// codes in the layout of a 16550 line control register, then the fifth code.
std::int32_t set_serial_line(const char* text, std::int32_t size, std::int32_t* error) {
    if (size < SERIAL_TEXT_MIN) {
        refuse_size(error);
        return -1;
    }
    if (!text) return -1;
    // The text comes with a size and perhaps without a NUL: read no further
    // than either.
    char local[SERIAL_TEXT_MAX + 1];
    std::size_t n = 0;
    for (; n < static_cast<std::size_t>(size) && text[n] != '\0'; ++n) {
        if (n == SERIAL_TEXT_MAX) return -1;
        local[n] = text[n];
    }
    local[n] = '\0';

    unsigned baud = 0, data_bits = 0, stop_bits = 0, parity = 0, fifth = 0;
    if (std::sscanf(local, "%u-%u-%u-%u-%u", &baud, &data_bits, &stop_bits, &parity, &fifth) !=
        5)
        return -1;
    // The checks look at the low 8 bits of each number.
    const std::uint8_t data = static_cast<std::uint8_t>(data_bits);
    const std::uint8_t stop = static_cast<std::uint8_t>(stop_bits);
    const std::uint8_t par = static_cast<std::uint8_t>(parity);
    const std::uint8_t code = static_cast<std::uint8_t>(fifth);
    if (data < 5 || data > 8 || (stop != 1 && stop != 2) || par > 2 || code < 1 || code > 5)
        return -1;
    static constexpr std::uint8_t PARITY_CODE[] = {0x00, 0x08, 0x18};  // none, odd, even

    const std::uint8_t value[7] = {
        static_cast<std::uint8_t>(baud >> 16),
        static_cast<std::uint8_t>(baud >> 8),
        static_cast<std::uint8_t>(baud),
        static_cast<std::uint8_t>(data - 5),
        static_cast<std::uint8_t>(stop == 2 ? 0x04 : 0x00),
        PARITY_CODE[par],
        code,
    };
    return AppendParam(PARAM_SERIAL_LINE, value, sizeof value) ? 0 : -1;
}

}  // namespace
}  // namespace params

extern "C" {

QUARN_API int32_t QUARN_CALL ClearParam(void) {
    params::reset_param_frame(FRAME_PARAM_UPDATE);
    return 0;
}

QUARN_API int32_t QUARN_CALL SetParam(uint32_t param_id, const void* value, int32_t size,
                                      int32_t* error) {
    using namespace params;
    if (param_id >= std::size(MAX_VALUE_SIZE) || MAX_VALUE_SIZE[param_id] == NO_PARAM) return -1;
    if (param_id == PARAM_SERIAL_LINE)
        return set_serial_line(static_cast<const char*>(value), size, error);
    const int min_size = param_id == PARAM_USER_ID ? MAX_VALUE_SIZE[PARAM_USER_ID] : 0;
    if (size < min_size || size > MAX_VALUE_SIZE[param_id]) {
        refuse_size(error);
        return -1;
    }
    if (!value && size > 0) return -1;
    return AppendParam(static_cast<std::uint8_t>(param_id), static_cast<const std::uint8_t*>(value),
                       static_cast<std::uint32_t>(size))
               ? 0
               : -1;
}

}  // extern "C"
