// One number for a user id, for the lookups by id. Ids compare over at most
// 11 characters, stopping at the first NUL (frames::same_id); two ids that
// compare equal have the same bytes up to there, so they fold to the same
// number, and a lookup compares an id in full only where the numbers match.
#pragma once

#include "frames/frame_layout.h"

#include <cstdint>
#include <cstring>

namespace frames {

// id need only be readable up to its NUL or its 11th character.
inline std::uint64_t id_fold(const char* id) {
    unsigned char bytes[ID_FIELD] = {};  // the id, zero from its NUL on
    std::memcpy(bytes, id, strnlen(id, ID_CHARS));
    static_assert(ID_FIELD == 12, "two overlapping words cover the id");
    std::uint64_t w0, w1;
    std::memcpy(&w0, bytes, 8);
    std::memcpy(&w1, bytes + 4, 8);
    return (w0 * 0x9E3779B97F4A7C15ull) ^ w1;
}

}  // namespace frames
