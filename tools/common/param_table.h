// The terminal parameters: what each id holds and how it is written as text
// ("N=VALUE" on the command line and the console) and on the wire.
#pragma once

#include "text.h"

#include <cstdint>
#include <string>

namespace params {

enum class kind { text, number, serial, raw };

struct info {
    std::uint8_t id;
    kind type;
    int size;  // texts and raw bytes: the most; numbers: the width in bytes
};

// The row of id, or null for an id that is no parameter.
const info* find(unsigned id);
// Every parameter in id order: ids 1-25, 32-38, 112-117.
const info* begin();
const info* end();

// Parses "N=VALUE" into the id and the value as it travels on the wire:
// texts as their characters, numbers big-endian, parameter 18 as its 7 bytes
// from "baud-data-stop-parity-code", parameter 38 as hex. err says what is wrong.
bool parse_pair(const std::string& pair, std::uint8_t* id, text::bytes* wire, std::string* err);
// The value text of a wire value (the inverse of parse_pair's VALUE).
std::string format(const info& p, const text::bytes& wire);

// Parameter 18 between its text and its 7 wire bytes.
bool serial_to_wire(const std::string& s, text::bytes* wire);
std::string serial_text(const text::bytes& wire);

}  // namespace params
