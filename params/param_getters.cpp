// GetParam: hands one value of the parameter store to the host in the form
// SetParam takes it. It only reads the store; on failure it writes nothing.
#include "quarn_dll.h"

#include "params/param_store.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

using params::param_store;

constexpr std::int32_t SERIAL_MIN_BUFFER = 7;
constexpr std::int32_t PARAM38_MIN_BUFFER = 128;

// The smallest buffer of a text is the width of its field, so the longest
// text and its zero always fit.
template <std::size_t W>
std::int32_t get_text(const char (&field)[W], std::uint8_t* out, std::int32_t* size) {
    if (*size < static_cast<std::int32_t>(W)) return -1;
    const void* nul = std::memchr(field, '\0', W);
    const std::size_t len =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : W - 1;
    std::memset(out, 0, static_cast<std::size_t>(*size));
    std::memcpy(out, field, len);
    *size = static_cast<std::int32_t>(len);
    return 0;
}

// Numbers go out big-endian, as on the wire; nothing past them is touched.
std::int32_t get_number(std::uint32_t value, std::int32_t width, std::uint8_t* out,
                        std::int32_t* size) {
    if (*size < width) return -1;
    for (std::int32_t i = 0; i < width; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
    *size = width;
    return 0;
}

// The serial line settings as the text SetParam takes.
std::int32_t get_serial(const std::uint8_t (&b)[7], std::uint8_t* out, std::int32_t* size) {
    if (*size < SERIAL_MIN_BUFFER) return -1;
    const unsigned baud = (unsigned{b[0]} << 16) | (unsigned{b[1]} << 8) | b[2];
    const unsigned data_bits = static_cast<std::uint8_t>(b[3] + 5);
    const unsigned stop_bits = b[4] == 0 ? 1 : 2;
    const unsigned parity = b[5] == 0 ? 0 : b[5] == 8 ? 1 : 2;
    char text[64];
    const int len =
        std::snprintf(text, sizeof text, "%u-%u-%u-%u-%u", baud, data_bits, stop_bits, parity,
                      unsigned{b[6]});
    if (len < 0 || len + 1 > *size) return -1;
    std::memset(out, 0, static_cast<std::size_t>(*size));
    std::memcpy(out, text, static_cast<std::size_t>(len) + 1);
    *size = len;
    return 0;
}

// Parameter 38: as many bytes as parameter 37 says (the store keeps it at
// 128 or less).
std::int32_t get_param38(const param_store& s, std::uint8_t* out, std::int32_t* size) {
    if (*size < PARAM38_MIN_BUFFER) return -1;
    std::memcpy(out, s.param38, s.param37);
    *size = s.param37;
    return 0;
}

}  // namespace

extern "C" {

QUARN_API int32_t QUARN_CALL GetParam(uint32_t param_id, void* buffer, int32_t* size) {
    if (!buffer || !size) return -1;
    const param_store& s = params::store();
    auto* out = static_cast<std::uint8_t*>(buffer);
    switch (param_id) {
        case 1: return get_text(s.param1, out, size);
        case 2: return get_text(s.param2, out, size);
        case 3: return get_text(s.param3, out, size);
        case 4: return get_text(s.param4, out, size);
        case 5: return get_text(s.param5, out, size);
        case 6: return get_text(s.param6, out, size);
        case 7: return get_number(s.param7, 2, out, size);
        case 8: return get_number(s.param8, 2, out, size);
        case 9: return get_number(s.param9, 2, out, size);
        case 10: return get_number(s.param10, 2, out, size);
        case 11: return get_number(s.param11, 1, out, size);
        case 12: return get_number(s.param12, 2, out, size);
        case 13: return get_number(s.param13, 4, out, size);
        case 14: return get_text(s.param14, out, size);
        case 15: return get_number(s.param15 & 0xFFFFu, 2, out, size);
        case 16: return get_number(s.param16, 2, out, size);
        case 17: return get_number(s.param17, 4, out, size);
        case 18: return get_serial(s.param18, out, size);
        case 19: return get_number(s.param19, 1, out, size);
        case 20: return get_number(s.param20, 1, out, size);
        case 21: return get_number(s.param21, 2, out, size);
        case 22: return get_number(s.param22, 2, out, size);
        case 23: return get_text(s.param23, out, size);
        case 24: return get_number(s.param24, 1, out, size);
        case 25: return get_number(s.param25, 1, out, size);
        case 32: return get_number(s.param32, 4, out, size);
        case 33: return get_number(s.param33, 2, out, size);
        case 34: return get_number(s.param34, 2, out, size);
        case 35: return get_number(s.param35, 1, out, size);
        case 36: return get_number(s.param36, 2, out, size);
        case 37: return get_number(s.param37, 1, out, size);
        case 38: return get_param38(s, out, size);
        case 112: return get_text(s.param112, out, size);
        case 113: return get_text(s.param113, out, size);
        case 114: return get_text(s.param114, out, size);
        case 115: return get_text(s.param115, out, size);
        case 116: return get_text(s.param116, out, size);
        case 117: return get_text(s.param117, out, size);
        default: return -1;  // 0, 26 to 31, 39 to 111, 118 and above
    }
}

}  // extern "C"
