// The five event slots that the read call raises, holding the library's
// default handlers until the host registers its own. Owned by
// event_handlers.cpp.
#pragma once

#include "quarn_dll.h"

#include <atomic>

namespace users {

// A host may register a handler while another thread reads: each slot is
// one atomic pointer, loaded once per event.
struct event_slots {
    std::atomic<user_event_handler> logon;
    std::atomic<user_event_handler> logout;
    std::atomic<recvdata_handler> recvdata;
    std::atomic<user_event_handler> recvdata_reply;
    std::atomic<user_event_handler> invalid_cmd;
};

const event_slots& slots();

template <typename H>
H load(const std::atomic<H>& slot) {
    return slot.load(std::memory_order_acquire);
}

}  // namespace users
