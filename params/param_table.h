// The library's parameter table: a row per parameter id, made from the
// public header's QUARN_PARAM_TABLE (ids, kinds, sizes, settable) and the
// few rules of a terminal's reply that the sizes do not say. The store's
// fields, the reply walk, the getter and SetParam's size checks are all
// made from the rows.
#pragma once

#include "params/serial_line.h"
#include "quarn_dll.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace params {

enum class param_kind : std::uint8_t {
    text,    // zero-terminated text in a field one byte longer than its longest value
    number,  // unsigned, big-endian on the wire, host order in the store
    serial,  // serial line settings: 7 bytes in the store, a text for the host
    bytes,   // raw bytes; how many are held is another parameter's value
};

// The cases that the sizes alone do not say, by name.
enum class param_rule : std::uint8_t {
    plain,
    reply_not_empty,        // a reply's text has at least 1 character (id 1)
    reply_empty_or_from_7,  // a reply's text has 0 or at least 7 characters (id 14)
    flag,                   // a reply's value is kept as 0 or 1 (id 11)
    widened,                // a 16-bit number kept in a 32-bit field (id 15)
    length_of_bytes,        // the length of id 38: kept only when it fits, else 0 (id 37)
    not_cleared,            // a shorter reply leaves the tail of an earlier one (id 38)
};

struct rule_of_id {
    std::uint32_t id;
    param_rule rule;
};
constexpr rule_of_id PARAM_RULES[] = {
    {1, param_rule::reply_not_empty}, {PARAM_BYTES_LENGTH, param_rule::length_of_bytes},
    {11, param_rule::flag},           {14, param_rule::reply_empty_or_from_7},
    {15, param_rule::widened},        {PARAM_BYTES, param_rule::not_cleared},
};

constexpr param_rule rule_of(std::uint32_t id) {
    for (const rule_of_id& r : PARAM_RULES)
        if (r.id == id) return r.rule;
    return param_rule::plain;
}

// Not a size SetParam can be given: the parameter is not set by the host.
constexpr std::int32_t NOT_SETTABLE = -1;
constexpr std::int32_t ANY_SIZE = std::numeric_limits<std::int32_t>::max();

struct param_row {
    std::uint32_t id;
    param_kind kind;
    std::uint32_t field;      // bytes of the store's field (a text: its longest value and the NUL)
    std::uint32_t wire;       // bytes of a number on the wire; 0 for the other kinds
    std::uint32_t reply_min;  // value sizes a reply entry may have
    std::uint32_t reply_max;
    std::int32_t get_size;  // a number's width; else the smallest buffer GetParam takes
    std::int32_t set_min;   // value sizes SetParam takes (id 18: of the text; the
    std::int32_t set_max;   // conversion checks the rest); NOT_SETTABLE for those it refuses
    param_rule rule;
};

// One row from the public table's columns.
constexpr param_row make_row(std::uint32_t id, param_kind kind, std::uint32_t min,
                             std::uint32_t max, bool settable) {
    const param_rule rule = rule_of(id);
    param_row r{id, kind, 0, 0, min, max, 0, NOT_SETTABLE, NOT_SETTABLE, rule};
    switch (kind) {
        case param_kind::text:
            r.field = max + 1;
            if (rule == param_rule::reply_not_empty) r.reply_min = 1;
            r.get_size = static_cast<std::int32_t>(r.field);
            break;
        case param_kind::number:
            r.wire = max;
            r.field = rule == param_rule::widened ? 4 : max;
            r.reply_min = max;
            r.get_size = static_cast<std::int32_t>(max);
            break;
        case param_kind::serial:
        case param_kind::bytes:
            r.field = max;
            r.get_size = static_cast<std::int32_t>(max);
            break;
    }
    if (settable) {
        r.set_min = static_cast<std::int32_t>(min);
        r.set_max = static_cast<std::int32_t>(max);
        if (kind == param_kind::serial) {  // the host's text, converted
            r.set_min = SERIAL_TEXT_MIN;
            r.set_max = ANY_SIZE;
        }
    }
    return r;
}

#define QUARN_PARAM_ROW(id, kind, min, max, settable) \
    make_row(id, param_kind::kind, min, max, (settable) != 0),
constexpr param_row PARAM_ROWS[] = {QUARN_PARAM_TABLE(QUARN_PARAM_ROW)};
#undef QUARN_PARAM_ROW

// The rows hold together: ids are tags in order, a text's sizes stay below
// its field, the serial line is its 7 bytes, and every rule names a row of
// its kind.
constexpr bool rows_agree() {
    std::uint32_t last = 0;
    for (const param_row& r : PARAM_ROWS) {
        if (r.id <= last || r.id > 0xFF || r.reply_min > r.reply_max) return false;
        last = r.id;
        if (r.kind == param_kind::serial && r.field != SERIAL_LINE_BYTES) return false;
        if (r.kind == param_kind::number && r.wire != 1 && r.wire != 2 && r.wire != 4) return false;
    }
    for (const rule_of_id& rule : PARAM_RULES) {
        bool found = false;
        for (const param_row& r : PARAM_ROWS) found = found || r.id == rule.id;
        if (!found) return false;
    }
    return true;
}
static_assert(rows_agree(), "the parameter table's rows agree");

// The row of a parameter id; null for an id that is no parameter (0, 26
// to 31, 39 to 111, 118 and above).
constexpr const param_row* find_param(std::uint32_t id) {
    for (const param_row& r : PARAM_ROWS)
        if (r.id == id) return &r;
    return nullptr;
}

// The row of an id known to be in the table (for the generated code).
constexpr const param_row& param_row_of(std::uint32_t id) { return *find_param(id); }

}  // namespace params
