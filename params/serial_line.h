// The serial line settings, parameter 18: the host's text
// "baud-data bits-stop bits-parity-fifth code" and the 7 bytes on the wire,
// both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace params {

constexpr std::size_t SERIAL_LINE_BYTES = 7;
// Five one-digit numbers and four dashes.
constexpr std::int32_t SERIAL_TEXT_MIN = 9;

struct serial_line {
    std::uint8_t bytes[SERIAL_LINE_BYTES];
};

// The wire bytes of a text of up to size characters (it may lack a NUL);
// nothing when the text is not five numbers in their ranges.
std::optional<serial_line> serial_line_from_text(const char* text, std::int32_t size);

// Longest text that serial_line_text writes, its NUL included.
constexpr std::size_t SERIAL_TEXT_CAPACITY = 64;

// Writes the text of the wire bytes into text; returns its length.
std::size_t serial_line_text(const std::uint8_t (&bytes)[SERIAL_LINE_BYTES],
                             char (&text)[SERIAL_TEXT_CAPACITY]);

}  // namespace params
