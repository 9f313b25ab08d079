// The five event handlers that the read call raises: the library's defaults
// (which keep the user table up to date and answer the terminal) until the
// host registers its own. Owned by event_handlers.cpp.
#pragma once

#include "quarn_dll.h"

#include <atomic>

namespace server {

// A host may register a handler while another thread reads: each one is an
// atomic pointer, loaded once per event, and never null.
struct event_slots {
    std::atomic<user_event_handler> logon;
    std::atomic<user_event_handler> logout;
    std::atomic<recvdata_handler> recvdata;
    std::atomic<user_event_handler> recvdata_reply;
    std::atomic<user_event_handler> invalid_cmd;
};

const event_slots& handlers();

template <typename H>
H load(const std::atomic<H>& slot) {
    return slot.load(std::memory_order_acquire);
}

// A null handler puts the library's default back.
void set_logon_handler(user_event_handler h);
void set_logout_handler(user_event_handler h);
void set_recvdata_handler(recvdata_handler h);
void set_recvdata_reply_handler(user_event_handler h);
void set_invalid_cmd_handler(user_event_handler h);

}  // namespace server
