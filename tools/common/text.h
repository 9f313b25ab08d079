// Small text helpers shared by the programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace text {

using bytes = std::vector<std::uint8_t>;

// "7B 81 00 10"
std::string hex(const std::uint8_t* p, std::size_t n);
// Printable ASCII as it stands, every other byte as '.'.
std::string printable(const std::uint8_t* p, std::size_t n);
// "7b8100" or "7B 81 00": pairs of hex digits, blanks between them allowed.
bool parse_hex(const std::string& s, bytes* out);
// A JSON string literal, quotes included. Bytes that are not UTF-8 come out
// as U+FFFD, so the literal is valid whatever the text holds.
std::string json_string(const std::string& s);
// Whether the bytes are valid UTF-8 through and through (what clean_utf8
// leaves as they stand).
bool is_utf8(const void* p, std::size_t n);
// The text with every byte that is not part of a valid UTF-8 sequence
// (overlong forms and surrogates included) replaced by U+FFFD.
std::string clean_utf8(const std::string& s);
// Text that came from outside (a console line, a terminal), made safe to
// show: valid UTF-8, control characters as U+FFFD, and at most max bytes;
// a longer text is cut at a character boundary and ends in
// "... (N bytes)".
std::string visible(const std::string& s, std::size_t max = 60);
// Dotted-decimal text of an address in host byte order.
std::string address(std::uint32_t addr_host);
// Parses dotted decimal into host byte order.
bool parse_address(const std::string& s, std::uint32_t* addr_host);
// A decimal unsigned number no greater than max: digits only, leading zeros
// allowed ("010" is ten), no sign, blank or 0x.
bool parse_number(const std::string& s, std::uint64_t max, std::uint64_t* out);
// The same, or hex after an explicit 0x ("0x85"), for values that are
// written in hex elsewhere, such as command codes.
bool parse_code(const std::string& s, std::uint64_t max, std::uint64_t* out);
// The same forms appended to out, for a line built in one buffer without a
// string of its own per part.
void append_hex(std::string* out, const std::uint8_t* p, std::size_t n);
void append_printable(std::string* out, const std::uint8_t* p, std::size_t n);
void append_json_string(std::string* out, const void* p, std::size_t n);
void append_address(std::string* out, std::uint32_t addr_host);
// Decimal, as std::to_string writes it (no locale).
void append_number(std::string* out, long long v);
// Splits at blanks.
std::vector<std::string> words(const std::string& line);

}  // namespace text
