// Event slots, their registration, and the default handlers, which keep the
// user table up to date and answer the terminal.
#include "server/event_handlers.h"

#include "platform/platform.h"
#include "server/commands.h"
#include "users/user_table.h"

namespace server {
namespace {

// Sends the command to the user's address (over TCP: its connection).
void answer_with(const user_info& u, std::uint32_t code) {
    send_command(u.addr, static_cast<std::uint16_t>(u.port), u.user_id, code);
}

// The table makes each change under its lock; the terminal is answered from
// the copy it hands back, after the lock is released.

void QUARN_CALL on_logon(user_info* record) {
    users::time_text logon_time;
    plat::local_time_text(plat::now_seconds(), logon_time);
    // With 500 users online the logon is dropped.
    if (const auto entry = users::logon(*record, logon_time)) answer_with(*entry, CMD_LOGON_ACK);
}

void QUARN_CALL on_logout(user_info* record) {
    if (const auto entry = users::logout(record->user_id)) answer_with(*entry, CMD_LOGOUT_ACK);
}

void QUARN_CALL on_recvdata(user_info* record, data_record* data, int32_t ack) {
    const auto entry = users::refresh(*record);
    if (!entry) {
        // Not logged on: tell the terminal, and the host gets type 6.
        answer_with(*record, CMD_DISCONNECT_PPP_LINK);
        data->type = RECORD_DATA_NOT_ONLINE;
        data->data_len = 0;
        return;
    }
    if (ack != 0) answer_with(*entry, CMD_DATA_ACK);
}

void QUARN_CALL on_recvdata_reply(user_info* record) { users::refresh(*record); }

void QUARN_CALL on_invalid_cmd(user_info* record) {
    if (const auto entry = users::refresh(*record)) answer_with(*entry, CMD_INVALID_CMD_ACK);
}

event_slots g_handlers = {
    {on_logon}, {on_logout}, {on_recvdata}, {on_recvdata_reply}, {on_invalid_cmd}};

// A null handler puts the default back: a slot is never null.
template <typename H>
void store(std::atomic<H>* slot, H handler, H fallback) {
    slot->store(handler ? handler : fallback, std::memory_order_release);
}

}  // namespace

const event_slots& handlers() { return g_handlers; }

void set_logon_handler(user_event_handler h) { store(&g_handlers.logon, h, on_logon); }
void set_logout_handler(user_event_handler h) { store(&g_handlers.logout, h, on_logout); }
void set_recvdata_handler(recvdata_handler h) { store(&g_handlers.recvdata, h, on_recvdata); }
void set_recvdata_reply_handler(user_event_handler h) {
    store(&g_handlers.recvdata_reply, h, on_recvdata_reply);
}
void set_invalid_cmd_handler(user_event_handler h) {
    store(&g_handlers.invalid_cmd, h, on_invalid_cmd);
}

}  // namespace server
