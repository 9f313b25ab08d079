// User ids: their length and their comparison, once for every layer. An id
// has up to 11 characters; it is compared over at most 11 characters with
// bounded-string rules, so an id given with more is compared on its first 11.
#pragma once

#include "frames/frame_layout.h"

#include <cstddef>
#include <cstring>

namespace frames {

// The id's length, looking at no more than 12 characters (the id may be
// unterminated); 0 for a null id. A result above 11 means too long.
inline std::size_t bounded_id_length(const char* id) {
    if (!id) return 0;
    std::size_t n = 0;
    while (n <= ID_CHARS && id[n] != '\0') ++n;
    return n;
}

// An id of 1 to 11 characters, as the commands that name a user take it.
inline bool valid_id_length(std::size_t n) { return n >= 1 && n <= ID_CHARS; }

// The same user: equal up to the first NUL, over at most 11 characters.
inline bool same_id(const char* a, const char* b) { return std::strncmp(a, b, ID_CHARS) == 0; }
// The same for two ids held zero-padded (zeros from their NUL on, as
// put_id writes them): then their bytes compare, with no search for a NUL.
inline bool same_padded_id(const char* a, const char* b) {
    return std::memcmp(a, b, ID_CHARS) == 0;
}

// Copies an id into the 11 id bytes of a frame or record: up to its NUL,
// then zeros, so a short id string is not read past its end.
inline void put_id(char* dst, const char* id) {
    std::size_t i = 0;
    for (; i < ID_CHARS && id[i] != '\0'; ++i) dst[i] = id[i];
    for (; i < ID_CHARS; ++i) dst[i] = '\0';
}

}  // namespace frames
