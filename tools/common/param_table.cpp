/*
 * Turns parameter text into the bytes of a value and back, driven by a constant table built from
 * the library's own list. parse_pair() splits at the equals sign, looks the id up with find() and
 * lets the row's kind choose the checks and the encoding; format() does the reverse by the same
 * kind. Nothing here keeps state between calls.
 */
#include "param_table.h"

#include "quarn_dll.h"

#include <cstdio>

namespace params {
namespace {

#define QUARN_TOOL_ROW(id, kind_name, min, max, settable) \
    {id, kind::kind_name, min, max, (settable) != 0},
const info k_table[] = {QUARN_PARAM_TABLE(QUARN_TOOL_ROW)};
#undef QUARN_TOOL_ROW

// Five numbers and nothing after them, the baud rate in its 24 bits: the
// library would cut a larger one, and take what follows the fifth number.
bool serial_form(const std::string& s) {
    // The trailing %c must find nothing: 9600-8-1-0-1 converts five items, while 9600-8-1-0-1x
    // converts six and is refused.
    unsigned baud, data, stop, parity, code;
    char tail;
    return std::sscanf(s.c_str(), "%u-%u-%u-%u-%u%c", &baud, &data, &stop, &parity, &code, &tail) ==
               5 &&
           baud <= 0xFFFFFF;
}

}  // namespace

const char SERIAL_LINE_FORM[] =
    "parameter 18 takes baud-databits-stopbits-parity-code, e.g. 9600-8-1-0-1";

const info* begin() { return k_table; }
const info* end() { return k_table + sizeof k_table / sizeof k_table[0]; }

const info* find(unsigned id) {
    for (const info* p = begin(); p != end(); ++p)
        if (p->id == id) return p;
    return nullptr;
}

bool parse_pair(const std::string& pair, std::uint8_t* id, text::bytes* value, std::string* err) {
    std::size_t eq = pair.find('=');
    std::uint64_t n = 0;
    if (eq == std::string::npos || !text::parse_number(pair.substr(0, eq), 255, &n)) {
        *err = "expected N=VALUE: " + pair;
        return false;
    }
    const info* p = find(static_cast<unsigned>(n));
    if (!p) {
        *err = "no parameter " + pair.substr(0, eq);
        return false;
    }
    // Only the first equals sign splits, so a text value may hold more of them.
    const std::string v = pair.substr(eq + 1);
    const std::string name = "parameter " + std::to_string(p->id);
    *id = p->id;
    // *id is set by now even if the value is then refused, so callers must go by the result.
    switch (p->type) {
        case kind::text:
            if (v.size() < static_cast<std::size_t>(p->min) ||
                v.size() > static_cast<std::size_t>(p->max)) {
                *err = p->min == p->max
                           ? name + " takes exactly " + std::to_string(p->max) + " characters"
                           : name + " takes at most " + std::to_string(p->max) + " characters";
                return false;
            }
            value->assign(v.begin(), v.end());
            return true;
        case kind::number: {
            std::uint64_t number = 0;
            // The largest number that fits the width in bytes: a max of 2 gives 65535. The width
            // must stay below 8, as shifting by 64 bits is undefined.
            const std::uint64_t most = (std::uint64_t(1) << (8 * p->max)) - 1;
            if (!text::parse_number(v, most, &number)) {
                *err = name + " takes a decimal number up to " + std::to_string(most);
                return false;
            }
            value->clear();
            // Highest byte first, padded with zeros to the full width: 300 in two bytes becomes 01
            // 2C.
            for (int i = p->max - 1; i >= 0; --i)
                value->push_back(static_cast<std::uint8_t>(number >> (8 * i)));
            return true;
        }
        case kind::serial:
            if (!serial_form(v)) {
                *err = SERIAL_LINE_FORM;
                return false;
            }
            value->assign(v.begin(), v.end());
            return true;
        case kind::bytes:
            // The size is checked after parsing, so a value refused as too long has already been
            // written to.
            if (!text::parse_hex(v, value) || value->size() > static_cast<std::size_t>(p->max)) {
                *err = name + " takes up to " + std::to_string(p->max) + " bytes as hex";
                return false;
            }
            return true;
    }
    return false;
}

std::string format(const info& p, const text::bytes& value) {
    switch (p.type) {
        case kind::text:
        case kind::serial: return std::string(value.begin(), value.end());
        case kind::number: {
            std::uint64_t v = 0;
            // Undoes that order: 01 2C gives 1, then 256 + 44 = 300; an empty value gives 0.
            for (std::uint8_t b : value) v = (v << 8) | b;
            return std::to_string(v);
        }
        case kind::bytes: return text::hex(value.data(), value.size());
    }
    return "";
}

}  // namespace params
