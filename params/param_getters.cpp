// The getter: it only reads the store; on failure it writes nothing.
#include "params/param_getters.h"

#include "params/param_store.h"
#include "params/serial_line.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace params {
namespace {

template <param_kind K>
using kind_tag = std::integral_constant<param_kind, K>;

// The smallest buffer of a text is the width of its field, so the longest
// text and its zero always fit.
template <std::size_t W>
bool get_value(kind_tag<param_kind::text>, const char (&field)[W], const param_row& r,
               std::uint8_t* out, std::int32_t* size) {
    if (*size < r.get_size) return false;
    const void* nul = std::memchr(field, '\0', W);
    const std::size_t len =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : W - 1;
    std::memset(out, 0, static_cast<std::size_t>(*size));
    std::memcpy(out, field, len);
    *size = static_cast<std::int32_t>(len);
    return true;
}

// Numbers go out big-endian, as on the wire; nothing past them is touched.
template <class T>
bool get_value(kind_tag<param_kind::number>, T value, const param_row& r, std::uint8_t* out,
               std::int32_t* size) {
    const std::int32_t width = r.get_size;
    if (*size < width) return false;
    for (std::int32_t i = 0; i < width; ++i)
        out[i] = static_cast<std::uint8_t>(std::uint32_t{value} >> (8 * (width - 1 - i)));
    *size = width;
    return true;
}

// The serial line settings as the text SetParam takes.
bool get_value(kind_tag<param_kind::serial>, const std::uint8_t (&b)[SERIAL_LINE_BYTES],
               const param_row& r, std::uint8_t* out, std::int32_t* size) {
    if (*size < r.get_size) return false;
    char text[SERIAL_TEXT_CAPACITY];
    const std::size_t len = serial_line_text(b, text);
    if (len + 1 > static_cast<std::size_t>(*size)) return false;
    std::memset(out, 0, static_cast<std::size_t>(*size));
    std::memcpy(out, text, len + 1);
    *size = static_cast<std::int32_t>(len);
    return true;
}

// The bytes: as many as their length parameter says (the store keeps it
// within the field).
template <std::size_t W>
bool get_value(kind_tag<param_kind::bytes>, const std::uint8_t (&field)[W], const param_row& r,
               std::uint8_t* out, std::int32_t* size) {
    if (*size < r.get_size) return false;
    const std::uint8_t n = store().param37;
    static_assert(PARAM_BYTES_LENGTH == 37, "param37 holds the length of the bytes");
    std::memcpy(out, field, n);
    *size = n;
    return true;
}

}  // namespace

bool get_param(std::uint32_t param_id, std::uint8_t* out, std::int32_t* size) {
    const param_store& s = store();
    switch (param_id) {
#define QUARN_PARAM_GET(id, kind, ...) \
    case id:                           \
        return get_value(kind_tag<param_kind::kind>{}, s.param##id, param_row_of(id), out, size);
        QUARN_PARAM_TABLE(QUARN_PARAM_GET)
#undef QUARN_PARAM_GET
        default: return false;  // 0, 26 to 31, 39 to 111, 118 and above
    }
}

}  // namespace params
