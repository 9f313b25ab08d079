// A quick first test for the lookups by user id. Ids compare over at most 11
// characters, stopping at the first NUL; two ids that compare equal have the
// same bytes up to that NUL (or over all 11), so two 8-byte words of those
// bytes, compared as numbers, rule out every other id in a few instructions.
#pragma once

#include <cstdint>
#include <cstring>

namespace frames {

struct id_key {
    std::uint64_t w0, w1;  // bytes 0-7 and 4-11 of the id, zero from its NUL on
    std::uint64_t m0, m1;  // the bytes of w0 and w1 that must match
};

// id need only be readable up to its NUL or its 11th character.
inline id_key key_of(const char* id) {
    const std::size_t n = strnlen(id, 11);
    unsigned char bytes[12] = {};
    unsigned char mask[12] = {};
    std::memcpy(bytes, id, n);
    std::memset(mask, 0xFF, n < 11 ? n + 1 : 11);  // the NUL must match too
    id_key k{};
    std::memcpy(&k.w0, bytes, 8);
    std::memcpy(&k.w1, bytes + 4, 8);
    std::memcpy(&k.m0, mask, 8);
    std::memcpy(&k.m1, mask + 4, 8);
    return k;
}

// False when the stored id (12 bytes) cannot equal the one k was made of;
// true means "compare them in full".
inline bool may_equal(const char* stored, const id_key& k) {
    std::uint64_t a, b;
    std::memcpy(&a, stored, 8);
    std::memcpy(&b, stored + 4, 8);
    return ((a ^ k.w0) & k.m0) == 0 && ((b ^ k.w1) & k.m1) == 0;
}

// One number for an id: ids that compare equal have the same.
inline std::uint64_t id_fold(const id_key& k) {
    return (k.w0 * 0x9E3779B97F4A7C15ull) ^ k.w1;
}

}  // namespace frames
