// The parameter store: the values of the last parameter reply.
#pragma once

#include "frames/frame_layout.h"
#include "params/param_table.h"

#include <cstddef>
#include <cstdint>

namespace params {

// The store's field of a parameter of the kind with size bytes.
template <param_kind K, std::size_t N>
struct field_of {
    using type = std::uint8_t[N];  // serial and bytes
};
template <std::size_t N>
struct field_of<param_kind::text, N> {
    using type = char[N];
};
template <>
struct field_of<param_kind::number, 1> {
    using type = std::uint8_t;
};
template <>
struct field_of<param_kind::number, 2> {
    using type = std::uint16_t;
};
template <>
struct field_of<param_kind::number, 4> {
    using type = std::uint32_t;
};

// One field per parameter id, paramN, made from the table. Texts are
// zero-terminated; numbers are unsigned, in host byte order; param6 holds,
// after every reply, the id of the user that sent it; param37 is the length
// of param38, 0 to 128.
struct param_store {
#define QUARN_PARAM_FIELD(id, kind, ...) \
    typename field_of<param_kind::kind, param_row_of(id).field>::type param##id;
    QUARN_PARAM_TABLE(QUARN_PARAM_FIELD)
#undef QUARN_PARAM_FIELD
};

// The entries of one reply that the walk takes at the most.
constexpr std::uint32_t MAX_REPLY_ENTRIES = 35;

// Walks a received reply (type 0x0B) into the store, which it clears first.
// frame points at the read call's buffer (zero past the received bytes);
// length is the frame's length field, received the bytes the read call
// holds. An entry that runs past either ends the walk before it is applied,
// so no byte at or beyond the smaller of the two is read.
void walk_param_reply(const std::uint8_t* frame, std::uint32_t length, std::uint32_t received);

// After every reply: the id of the user that sent it (12 bytes).
void store_reply_user(const char user_id[frames::ID_FIELD]);

// The store as the last reply left it: for the getters, and a read-only
// view for the tests.
const param_store& store();

}  // namespace params
