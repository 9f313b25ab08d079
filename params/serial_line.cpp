// The serial line settings both ways. On the wire: the baud rate (24 bits,
// big-endian), then data-bits, stop-bits and parity codes in the layout of
// a 16550 line control register, then the fifth code.
#include "params/serial_line.h"

#include <cstdio>

namespace params {
namespace {

// Five 10-digit numbers and four dashes need 54 characters; a longer text
// is refused rather than cut, so that no cut can turn it into another one.
constexpr std::size_t SERIAL_TEXT_MAX = 63;

constexpr std::uint8_t PARITY_CODE[] = {0x00, 0x08, 0x18};  // none, odd, even
constexpr std::uint8_t TWO_STOP_BITS = 0x04;
constexpr std::uint8_t FIVE_DATA_BITS = 5;  // data-bits code 0

}  // namespace

std::optional<serial_line> serial_line_from_text(const char* text, std::int32_t size) {
    if (!text || size <= 0) return std::nullopt;
    // The text comes with a size and perhaps without a NUL: read no further
    // than either.
    char local[SERIAL_TEXT_MAX + 1];
    std::size_t n = 0;
    for (; n < static_cast<std::size_t>(size) && text[n] != '\0'; ++n) {
        if (n == SERIAL_TEXT_MAX) return std::nullopt;
        local[n] = text[n];
    }
    local[n] = '\0';

    unsigned baud = 0, data_bits = 0, stop_bits = 0, parity = 0, fifth = 0;
    if (std::sscanf(local, "%u-%u-%u-%u-%u", &baud, &data_bits, &stop_bits, &parity, &fifth) != 5)
        return std::nullopt;
    // The checks look at the low 8 bits of each number.
    const std::uint8_t data = static_cast<std::uint8_t>(data_bits);
    const std::uint8_t stop = static_cast<std::uint8_t>(stop_bits);
    const std::uint8_t par = static_cast<std::uint8_t>(parity);
    const std::uint8_t code = static_cast<std::uint8_t>(fifth);
    if (data < 5 || data > 8 || (stop != 1 && stop != 2) || par > 2 || code < 1 || code > 5)
        return std::nullopt;

    return serial_line{{
        static_cast<std::uint8_t>(baud >> 16),
        static_cast<std::uint8_t>(baud >> 8),
        static_cast<std::uint8_t>(baud),
        static_cast<std::uint8_t>(data - FIVE_DATA_BITS),
        static_cast<std::uint8_t>(stop == 2 ? TWO_STOP_BITS : 0x00),
        PARITY_CODE[par],
        code,
    }};
}

std::size_t serial_line_text(const std::uint8_t (&b)[SERIAL_LINE_BYTES],
                             char (&text)[SERIAL_TEXT_CAPACITY]) {
    const unsigned baud = (unsigned{b[0]} << 16) | (unsigned{b[1]} << 8) | b[2];
    const unsigned data_bits = static_cast<std::uint8_t>(b[3] + FIVE_DATA_BITS);
    const unsigned stop_bits = b[4] == 0 ? 1 : 2;
    const unsigned parity = b[5] == PARITY_CODE[0] ? 0 : b[5] == PARITY_CODE[1] ? 1 : 2;
    const int len = std::snprintf(text, sizeof text, "%u-%u-%u-%u-%u", baud, data_bits, stop_bits,
                                  parity, unsigned{b[6]});
    return len > 0 ? static_cast<std::size_t>(len) : 0;
}

}  // namespace params
