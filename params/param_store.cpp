// The parameter store and the walk of a parameter reply into it. The walk is
// strict and quiet: the first entry that breaks a rule ends it, what was
// stored before stays, and nothing is reported.
#include "params/param_store.h"

#include "frames/frame_codec.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace params {
namespace {

constexpr std::uint32_t FIRST_ENTRY = 15;  // entries follow the header
constexpr std::uint32_t MAX_ENTRIES = 35;  // taken from one reply

// The terminal's byte for an entry length is signed: 0x80 and above are
// negative, so an entry holds at most 125 value bytes.
constexpr std::uint8_t MAX_ENTRY_LEN = 127;

constexpr std::uint8_t MAX_PARAM38_LEN = 128;

param_store g_store;  // zero-initialised: loading the library runs no code

// Text fields are emptied first, so a refused value leaves them empty.
template <std::size_t W>
bool take_text(char (&field)[W], const std::uint8_t* value, std::uint32_t n, bool accepted) {
    std::memset(field, 0, W);
    if (!accepted || n > W - 1) return false;
    std::memcpy(field, value, n);
    return true;
}

// Number fields keep their value when the size is refused.
bool take_u8(std::uint8_t& field, const std::uint8_t* value, std::uint32_t n) {
    if (n != 1) return false;
    field = value[0];
    return true;
}

bool take_u16(std::uint16_t& field, const std::uint8_t* value, std::uint32_t n) {
    if (n != 2) return false;
    field = frames::get_be16(value);
    return true;
}

bool take_u32(std::uint32_t& field, const std::uint8_t* value, std::uint32_t n) {
    if (n != 4) return false;
    field = frames::get_be32(value);
    return true;
}

// Applies one entry's value of n bytes (at most 125). False ends the walk:
// a tag without a rule, or a size that the tag's rule refuses.
bool apply_entry(std::uint8_t tag, const std::uint8_t* v, std::uint32_t n) {
    param_store& s = g_store;
    switch (tag) {
        case 1: return take_text(s.param1, v, n, n >= 1);
        case 2: return take_text(s.param2, v, n, true);
        case 3: return take_text(s.param3, v, n, true);
        case 4: return take_text(s.param4, v, n, true);
        case 5: return take_text(s.param5, v, n, true);
        case 6: return take_text(s.param6, v, n, n == 11);
        case 7: return take_u16(s.param7, v, n);
        case 8: return take_u16(s.param8, v, n);
        case 9: return take_u16(s.param9, v, n);
        case 10: return take_u16(s.param10, v, n);
        case 11:
            if (n != 1) return false;
            s.param11 = v[0] != 0 ? 1 : 0;
            return true;
        case 12: return take_u16(s.param12, v, n);
        case 13: return take_u32(s.param13, v, n);
        case 14: return take_text(s.param14, v, n, n == 0 || n >= 7);
        case 15:
            if (n != 2) return false;
            s.param15 = frames::get_be16(v);
            return true;
        case 16: return take_u16(s.param16, v, n);
        case 17: return take_u32(s.param17, v, n);
        case 18:
            if (n != sizeof s.param18) return false;
            std::memcpy(s.param18, v, n);
            return true;
        case 19: return take_u8(s.param19, v, n);
        case 20: return take_u8(s.param20, v, n);
        case 21: return take_u16(s.param21, v, n);
        case 22: return take_u16(s.param22, v, n);
        case 23: return take_text(s.param23, v, n, true);
        case 24: return take_u8(s.param24, v, n);
        case 25: return take_u8(s.param25, v, n);
        case 32: return take_u32(s.param32, v, n);
        case 33: return take_u16(s.param33, v, n);
        case 34: return take_u16(s.param34, v, n);
        case 35: return take_u8(s.param35, v, n);
        case 36: return take_u16(s.param36, v, n);
        case 37:
            if (n != 1) return false;
            // The getter of parameter 38 counts on a length that fits its field.
            s.param37 = v[0] <= MAX_PARAM38_LEN ? v[0] : 0;
            return true;
        case 38:
            // Not emptied first: a shorter value leaves the tail of an
            // earlier one in place.
            std::memcpy(s.param38, v, n);
            return true;
        case 112: return take_text(s.param112, v, n, true);
        case 113: return take_text(s.param113, v, n, true);
        case 114: return take_text(s.param114, v, n, true);
        case 115: return take_text(s.param115, v, n, true);
        case 116: return take_text(s.param116, v, n, true);
        case 117: return take_text(s.param117, v, n, true);
        // 0, 26 to 31, 39 to 111, 118 and above: a tag without a rule is
        // not skipped.
        default: return false;
    }
}

}  // namespace

void ParseParamReply(const std::uint8_t* frame, std::uint32_t length, std::uint32_t received) {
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
        if (p == length - 1) return;  // at the end byte
        if (count >= MAX_ENTRIES) return;
        if (p >= length) return;
    }
}

void store_reply_user(const char user_id[12]) {
    std::memcpy(g_store.param6, user_id, sizeof g_store.param6);
}

const param_store& store() { return g_store; }

}  // namespace params
