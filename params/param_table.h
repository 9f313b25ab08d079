// The parameter table: every parameter id once, with its kind, its field in
// the store and the sizes each direction accepts. The store's fields, the
// reply walk, the getter and SetParam's size checks are all made from it.
#pragma once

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
    reply_empty_or_from_7,  // a reply's text has 0 or at least 7 characters (id 14)
    flag,                   // a reply's value is kept as 0 or 1 (id 11)
    length_of_bytes,        // the length of id 38: kept only when it fits, else 0 (id 37)
    not_cleared,            // a shorter reply leaves the tail of an earlier one (id 38)
};

// Not a size SetParam can be given: the parameter is not set by the host.
constexpr std::int32_t NOT_SETTABLE = -1;
constexpr std::int32_t ANY_SIZE = std::numeric_limits<std::int32_t>::max();

// X(id, kind, field, wire, reply_min, reply_max, get_size, set_min, set_max, rule)
//   field      bytes of the store's field (a text: its longest value and the NUL)
//   wire       bytes of a number on the wire; 0 for the other kinds
//   reply_*    value sizes a reply entry may have
//   get_size   a number's width for the host; else the smallest buffer GetParam takes
//   set_*      value sizes SetParam takes (id 18: of the text; its length is
//              checked by the conversion)
// Id 6 is the user id, exactly 11 characters; id 15 is a 16-bit number
// widened in the store.
#define QUARN_PARAM_TABLE(X)                                                \
    X(1, text, 9, 0, 1, 8, 9, 0, 8, plain)                                  \
    X(2, text, 31, 0, 0, 30, 31, 0, 30, plain)                              \
    X(3, text, 21, 0, 0, 20, 21, 0, 20, plain)                              \
    X(4, text, 25, 0, 0, 24, 25, 0, 24, plain)                              \
    X(5, text, 9, 0, 0, 8, 9, 0, 8, plain)                                  \
    X(6, text, 12, 0, 11, 11, 12, 11, 11, plain)                            \
    X(7, number, 2, 2, 2, 2, 2, 0, 2, plain)                                \
    X(8, number, 2, 2, 2, 2, 2, 0, 2, plain)                                \
    X(9, number, 2, 2, 2, 2, 2, 0, 2, plain)                                \
    X(10, number, 2, 2, 2, 2, 2, 0, 2, plain)                               \
    X(11, number, 1, 1, 1, 1, 1, 0, 1, flag)                                \
    X(12, number, 2, 2, 2, 2, 2, 0, 2, plain)                               \
    X(13, number, 4, 4, 4, 4, 4, 0, 4, plain)                               \
    X(14, text, 129, 0, 0, 128, 129, 0, 128, reply_empty_or_from_7)         \
    X(15, number, 4, 2, 2, 2, 2, 0, 2, plain)                               \
    X(16, number, 2, 2, 2, 2, 2, 0, 2, plain)                               \
    X(17, number, 4, 4, 4, 4, 4, 0, 4, plain)                               \
    X(18, serial, 7, 0, 7, 7, 7, 9, ANY_SIZE, plain)                        \
    X(19, number, 1, 1, 1, 1, 1, 0, 1, plain)                               \
    X(20, number, 1, 1, 1, 1, 1, 0, 1, plain)                               \
    X(21, number, 2, 2, 2, 2, 2, 0, 2, plain)                               \
    X(22, number, 2, 2, 2, 2, 2, 0, 2, plain)                               \
    X(23, text, 12, 0, 0, 11, 12, 0, 11, plain)                             \
    X(24, number, 1, 1, 1, 1, 1, 0, 1, plain)                               \
    X(25, number, 1, 1, 1, 1, 1, 0, 1, plain)                               \
    X(32, number, 4, 4, 4, 4, 4, 0, 4, plain)                               \
    X(33, number, 2, 2, 2, 2, 2, 0, 2, plain)                               \
    X(34, number, 2, 2, 2, 2, 2, 0, 2, plain)                               \
    X(35, number, 1, 1, 1, 1, 1, 0, 1, plain)                               \
    X(36, number, 2, 2, 2, 2, 2, 0, 2, plain)                               \
    X(37, number, 1, 1, 1, 1, 1, 0, 1, length_of_bytes)                     \
    X(38, bytes, 128, 0, 0, 128, 128, 0, 128, not_cleared)                  \
    X(112, text, 25, 0, 0, 24, 25, NOT_SETTABLE, NOT_SETTABLE, plain)       \
    X(113, text, 14, 0, 0, 13, 14, NOT_SETTABLE, NOT_SETTABLE, plain)       \
    X(114, text, 25, 0, 0, 24, 25, NOT_SETTABLE, NOT_SETTABLE, plain)       \
    X(115, text, 25, 0, 0, 24, 25, NOT_SETTABLE, NOT_SETTABLE, plain)       \
    X(116, text, 21, 0, 0, 20, 21, NOT_SETTABLE, NOT_SETTABLE, plain)       \
    X(117, text, 11, 0, 0, 10, 11, NOT_SETTABLE, NOT_SETTABLE, plain)

struct param_row {
    std::uint32_t id;
    param_kind kind;
    std::uint32_t field;
    std::uint32_t wire;
    std::uint32_t reply_min;
    std::uint32_t reply_max;
    std::int32_t get_size;
    std::int32_t set_min;
    std::int32_t set_max;
    param_rule rule;
};

#define QUARN_PARAM_ROW(id, kind, field, wire, reply_min, reply_max, get_size, set_min, set_max, \
                        rule)                                                                    \
    {id,        param_kind::kind, field,   wire,   reply_min,                                    \
     reply_max, get_size,         set_min, set_max, param_rule::rule},
constexpr param_row PARAM_ROWS[] = {QUARN_PARAM_TABLE(QUARN_PARAM_ROW)};
#undef QUARN_PARAM_ROW

// The columns that follow from one another agree: a text's sizes stay
// below its field, a number's are its wire width, and every id is a tag.
constexpr bool rows_agree() {
    for (const param_row& r : PARAM_ROWS) {
        if (r.id > 0xFF || r.reply_min > r.reply_max) return false;
        const bool settable = r.set_max != NOT_SETTABLE;
        switch (r.kind) {
            case param_kind::text:
                if (r.reply_max >= r.field || r.get_size != static_cast<std::int32_t>(r.field) ||
                    (settable && r.set_max >= static_cast<std::int32_t>(r.field)))
                    return false;
                break;
            case param_kind::number:
                if (r.wire > r.field || r.reply_min != r.wire || r.reply_max != r.wire ||
                    r.get_size != static_cast<std::int32_t>(r.wire) ||
                    r.set_max != static_cast<std::int32_t>(r.wire))
                    return false;
                break;
            case param_kind::serial:
            case param_kind::bytes:
                if (r.reply_max > r.field || r.get_size != static_cast<std::int32_t>(r.field))
                    return false;
                break;
        }
    }
    return true;
}
static_assert(rows_agree(), "the parameter table's columns agree");

// The row of a parameter id; null for an id that is no parameter (0, 26
// to 31, 39 to 111, 118 and above).
constexpr const param_row* find_param(std::uint32_t id) {
    for (const param_row& r : PARAM_ROWS)
        if (r.id == id) return &r;
    return nullptr;
}

// The row of an id known to be in the table (for the generated code).
constexpr const param_row& param_row_of(std::uint32_t id) { return *find_param(id); }

// The parameter that holds the length of the bytes parameter.
constexpr std::uint32_t PARAM_BYTES_LENGTH = 37;

}  // namespace params
