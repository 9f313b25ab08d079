// The parameter store and the walk of a parameter reply into it. The walk is
// strict and quiet: the first entry that breaks a rule ends it, what was
// stored before stays, and nothing is reported.
#include "params/param_store.h"

#include "frames/frame_layout.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace params {
namespace {

constexpr std::uint32_t FIRST_ENTRY = frames::OFFSET_BODY;  // entries follow the header

// The terminal's byte for an entry length is signed: 0x80 and above are
// negative, so an entry holds at most 125 value bytes.
constexpr std::uint8_t MAX_ENTRY_LEN = 127;

constexpr std::uint32_t BYTES_FIELD = sizeof(param_store::param38);
static_assert(param_row_of(PARAM_BYTES_LENGTH).rule == param_rule::length_of_bytes &&
                  param_row_of(38).kind == param_kind::bytes,
              "id 37 holds the length of id 38");

param_store g_store;  // zero-initialised: loading the library runs no code

bool size_fits(const param_row& r, std::uint32_t n) {
    if (n < r.reply_min || n > r.reply_max) return false;
    if (r.rule == param_rule::reply_empty_or_from_7) return n == 0 || n >= 7;
    return true;
}

// Text fields are emptied first, so a refused value leaves them empty.
template <std::size_t W>
bool take(char (&field)[W], const param_row& r, const std::uint8_t* value, std::uint32_t n) {
    std::memset(field, 0, W);
    if (!size_fits(r, n)) return false;
    std::memcpy(field, value, n);
    return true;
}

// Serial line and bytes are copied as they come, over what was there.
template <std::size_t W>
bool take(std::uint8_t (&field)[W], const param_row& r, const std::uint8_t* value,
          std::uint32_t n) {
    if (!size_fits(r, n)) return false;
    std::memcpy(field, value, n);
    return true;
}

// Number fields keep their value when the size is refused.
template <class T, class = std::enable_if_t<std::is_integral_v<T>>>
bool take(T& field, const param_row& r, const std::uint8_t* value, std::uint32_t n) {
    if (n != r.wire) return false;
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < n; ++i) v = (v << 8) | value[i];
    if (r.rule == param_rule::flag) v = v != 0 ? 1 : 0;
    // The getter of the bytes counts on a length that fits their field.
    if (r.rule == param_rule::length_of_bytes && v > BYTES_FIELD) v = 0;
    field = static_cast<T>(v);
    return true;
}

// Applies one entry's value of n bytes (at most 125). False ends the walk:
// a tag without a row (it is not skipped), or a size that its row refuses.
bool apply_entry(std::uint8_t tag, const std::uint8_t* v, std::uint32_t n) {
    param_store& s = g_store;
    switch (tag) {
#define QUARN_PARAM_APPLY(id, ...) \
    case id: return take(s.param##id, param_row_of(id), v, n);
        QUARN_PARAM_TABLE(QUARN_PARAM_APPLY)
#undef QUARN_PARAM_APPLY
        default: return false;
    }
}

}  // namespace

void walk_param_reply(const std::uint8_t* frame, std::uint32_t length, std::uint32_t received) {
    g_store = param_store{};
    if (length <= FIRST_ENTRY) return;

    // The length field is the sender's word and the datagram may be shorter:
    // only bytes below both are read.
    const std::uint32_t readable = std::min(length, received);
    std::uint32_t p = FIRST_ENTRY;
    for (std::uint32_t count = 1;; ++count) {
        if (p + 2 > readable) return;
        const std::uint8_t entry_len = frame[p + 1];
        if (entry_len < 2 || entry_len > MAX_ENTRY_LEN) return;
        if (p + entry_len > readable) return;

        if (!apply_entry(frame[p], frame + p + 2, entry_len - 2u)) return;

        p += entry_len;
        if (p == frames::end_offset(length)) return;  // at the end byte
        if (count >= MAX_REPLY_ENTRIES) return;
        if (p >= length) return;
    }
}

void store_reply_user(const char user_id[frames::ID_FIELD]) {
    std::memcpy(g_store.param6, user_id, sizeof g_store.param6);
}

const param_store& store() { return g_store; }

}  // namespace params
