// The parameter store. Only the replying user's id is kept so far; the walk
// of the entries comes with the parameter getters.
#include "params/param_store.h"

#include <cstring>

namespace params {
namespace {

struct param_store {
    char param6[12];  // id of the user that sent the last reply
};

param_store g_store;  // all zero at load

}  // namespace

void ParseParamReply(const std::uint8_t*, std::uint32_t, std::uint32_t) {}

void store_reply_user(const char user_id[12]) {
    std::memcpy(g_store.param6, user_id, sizeof g_store.param6);
}

}  // namespace params
