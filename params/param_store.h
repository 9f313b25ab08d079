// The parameter store: the values of the last parameter reply.
#pragma once

#include <cstdint>

namespace params {

// Walks a received reply (type 0x0B) into the store. length is the frame's
// length field, received the bytes the read call holds; the walk reads no
// byte beyond either.
void ParseParamReply(const std::uint8_t* frame, std::uint32_t length, std::uint32_t received);

// After every reply: the id of the user that sent it (12 bytes).
void store_reply_user(const char user_id[12]);

}  // namespace params
