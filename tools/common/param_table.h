// The terminal parameters as the programs write them: "N=VALUE" on the
// command line and the console. The table itself is the library's, from
// QUARN_PARAM_TABLE of the public header.
#pragma once

#include "text.h"

#include <cstdint>
#include <string>

namespace params {

enum class kind { text, number, serial, bytes };

struct info {
    std::uint8_t id;
    kind type;
    int min;  // the value's sizes as SetParam takes them (a number: max is
    int max;  // its width); for those not settable, a reply's
    bool settable;
};

// The row of id, or null for an id that is no parameter.
const info* find(unsigned id);
// Every parameter in id order: ids 1-25, 32-38, 112-117.
const info* begin();
const info* end();

// Parses "N=VALUE" into the id and the value as SetParam takes it: texts as
// their characters, numbers big-endian in their width, parameter 18 as its
// text "baud-data-stop-parity-code" (five numbers, the baud rate in 24
// bits; the library checks the rest), parameter 38 from hex. err says what
// is wrong.
bool parse_pair(const std::string& pair, std::uint8_t* id, text::bytes* value, std::string* err);
// The VALUE text of a value as GetParam gives it (parameter 18: its text).
std::string format(const info& p, const text::bytes& value);

// What parameter 18's text must look like, for the message that refuses one.
extern const char SERIAL_LINE_FORM[];

}  // namespace params
