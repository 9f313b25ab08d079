// Event slots, their registration, and the default handlers, which keep the
// user table up to date and answer the terminal.
#include "server/event_handlers.h"

#include "platform/platform.h"
#include "server/commands.h"
#include "users/user_table.h"

#include <cstring>

namespace server {
namespace {

// Sends the command to the user's address (over TCP: its connection).
void answer_with(const user_info& u, std::uint32_t code) {
    send_command(u.addr, static_cast<std::uint16_t>(u.port), u.user_id, code);
}

// Takes the sender of the latest frame and its receive time.
void refresh(user_info* entry, const user_info* record) {
    entry->addr = record->addr;
    entry->port = record->port;
    std::memcpy(entry->last_time, record->last_time, sizeof entry->last_time);
}

// Each handler changes the table under its lock and answers the terminal
// after releasing it, from a copy of the entry.

void QUARN_CALL on_logon(user_info* record) {
    user_info answer;
    {
        users::table_hold hold;
        user_info* entry = users::find_online_user(record->user_id);
        if (entry) {
            // A repeated logon: new addresses and time, first logon time kept.
            char kept[20] = {};
            std::memcpy(kept, entry->logon_time, 19);
            users::write_entry(entry, *record);
            std::memset(entry->logon_time, 0, sizeof entry->logon_time);
            std::memcpy(entry->logon_time, kept, std::strlen(kept) + 1);
        } else {
            entry = users::find_free_entry();
            if (!entry) return;  // 500 users online: the logon is dropped
            users::write_entry(entry, *record);
            plat::local_time_text(plat::now_seconds(), entry->logon_time);
        }
        answer = *entry;
    }
    answer_with(answer, CMD_LOGON_ACK);
}

void QUARN_CALL on_logout(user_info* record) {
    user_info answer;
    {
        users::table_hold hold;
        user_info* entry = users::find_online_user(record->user_id);
        if (!entry) return;
        users::set_online(entry, 0);
        answer = *entry;
    }
    answer_with(answer, CMD_LOGOUT_ACK);
}

void QUARN_CALL on_recvdata(user_info* record, data_record* data, int32_t ack) {
    user_info answer;
    bool online;
    {
        users::table_hold hold;
        user_info* entry = users::find_online_user(record->user_id);
        online = entry != nullptr;
        if (online) {
            refresh(entry, record);
            answer = *entry;
        }
    }
    if (!online) {
        // Not logged on: tell the terminal, and the host gets type 6.
        answer_with(*record, CMD_DISCONNECT_PPP_LINK);
        data->type = RECORD_DATA_NOT_ONLINE;
        data->data_len = 0;
        return;
    }
    if (ack != 0) answer_with(answer, CMD_DATA_ACK);
}

void QUARN_CALL on_recvdata_reply(user_info* record) {
    users::table_hold hold;
    user_info* entry = users::find_online_user(record->user_id);
    if (entry) refresh(entry, record);
}

void QUARN_CALL on_invalid_cmd(user_info* record) {
    user_info answer;
    {
        users::table_hold hold;
        user_info* entry = users::find_online_user(record->user_id);
        if (!entry) return;
        refresh(entry, record);
        answer = *entry;
    }
    answer_with(answer, CMD_INVALID_CMD_ACK);
}

event_slots g_handlers = {{on_logon}, {on_logout}, {on_recvdata}, {on_recvdata_reply},
                       {on_invalid_cmd}};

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
