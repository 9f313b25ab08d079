// The parameter store: the values of the last parameter reply.
#pragma once

#include <cstdint>

namespace params {

// One field per parameter id, in this order. Texts are zero-terminated in a
// field one byte longer than their longest value; numbers are unsigned, in
// host byte order.
struct param_store {
    char param1[9];
    char param2[31];
    char param3[21];
    char param4[25];
    char param5[9];
    char param6[12];  // after every reply: the id of the user that sent it
    std::uint16_t param7;
    std::uint16_t param8;
    std::uint16_t param9;
    std::uint16_t param10;
    std::uint8_t param11;  // 0 or 1
    std::uint16_t param12;
    std::uint32_t param13;
    char param14[129];
    std::uint32_t param15;  // a 16-bit number, widened
    std::uint16_t param16;
    std::uint32_t param17;
    std::uint8_t param18[7];  // serial line settings as on the wire
    std::uint8_t param19;
    std::uint8_t param20;
    std::uint16_t param21;
    std::uint16_t param22;
    char param23[12];
    std::uint8_t param24;
    std::uint8_t param25;
    std::uint32_t param32;
    std::uint16_t param33;
    std::uint16_t param34;
    std::uint16_t param36;
    std::uint8_t param37;  // length of parameter 38, 0 to 128
    std::uint8_t param38[128];  // bytes, not a text
    char param112[25];
    char param115[25];
    char param113[14];
    char param114[25];
    char param116[21];
    char param117[11];
    std::uint8_t param35;
};

// Walks a received reply (type 0x0B) into the store, which it clears first.
// frame points at the read call's buffer (zero past the received bytes);
// length is the frame's length field, received the bytes the read call
// holds. An entry that runs past either ends the walk before it is applied,
// so no byte at or beyond the smaller of the two is read.
void ParseParamReply(const std::uint8_t* frame, std::uint32_t length, std::uint32_t received);

// After every reply: the id of the user that sent it (12 bytes).
void store_reply_user(const char user_id[12]);

// The store as the last reply left it, for the getters.
const param_store& store();

}  // namespace params
