// Event slots, their registration, and the default handlers, which keep the
// user table up to date and answer the terminal.
#include "users/event_handlers.h"

#include "platform/platform.h"
#include "users/user_table.h"

#include <cstring>

namespace users {
namespace {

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
        table_hold hold;
        user_info* entry = find_online_user(record->user_id);
        if (entry) {
            // A repeated logon: new addresses and time, first logon time kept.
            char kept[20] = {};
            std::memcpy(kept, entry->logon_time, 19);
            write_entry(entry, *record);
            std::memset(entry->logon_time, 0, sizeof entry->logon_time);
            std::memcpy(entry->logon_time, kept, std::strlen(kept) + 1);
        } else {
            entry = find_free_entry();
            if (!entry) return;  // 500 users online: the logon is dropped
            write_entry(entry, *record);
            plat::local_time_text(plat::now_seconds(), entry->logon_time);
        }
        answer = *entry;
    }
    send_cmd(answer.addr, answer.port, answer.user_id, CMD_LOGON_ACK);
}

void QUARN_CALL on_logout(user_info* record) {
    user_info answer;
    {
        table_hold hold;
        user_info* entry = find_online_user(record->user_id);
        if (!entry) return;
        set_online(entry, 0);
        answer = *entry;
    }
    send_cmd(answer.addr, answer.port, answer.user_id, CMD_LOGOUT_ACK);
}

void QUARN_CALL on_recvdata(user_info* record, data_record* data, int32_t ack) {
    user_info answer;
    bool online;
    {
        table_hold hold;
        user_info* entry = find_online_user(record->user_id);
        online = entry != nullptr;
        if (online) {
            refresh(entry, record);
            answer = *entry;
        }
    }
    if (!online) {
        // Not logged on: tell the terminal, and the host gets type 6.
        send_cmd(record->addr, record->port, record->user_id, CMD_DISCONNECT_PPP_LINK);
        data->type = RECORD_DATA_NOT_ONLINE;
        data->data_len = 0;
        return;
    }
    if (ack != 0) send_cmd(answer.addr, answer.port, answer.user_id, CMD_DATA_ACK);
}

void QUARN_CALL on_recvdata_reply(user_info* record) {
    table_hold hold;
    user_info* entry = find_online_user(record->user_id);
    if (entry) refresh(entry, record);
}

void QUARN_CALL on_invalid_cmd(user_info* record) {
    user_info answer;
    {
        table_hold hold;
        user_info* entry = find_online_user(record->user_id);
        if (!entry) return;
        refresh(entry, record);
        answer = *entry;
    }
    send_cmd(answer.addr, answer.port, answer.user_id, CMD_INVALID_CMD_ACK);
}

event_slots g_slots = {{on_logon}, {on_logout}, {on_recvdata}, {on_recvdata_reply},
                       {on_invalid_cmd}};

// A null handler puts the default back: a slot is never null.
template <typename H>
void store(std::atomic<H>* slot, H handler, H fallback) {
    slot->store(handler ? handler : fallback, std::memory_order_release);
}

}  // namespace

const event_slots& slots() { return g_slots; }

}  // namespace users

extern "C" {

QUARN_API void QUARN_CALL SetEvtCALLBACK(user_event_handler logon, user_event_handler logout,
                                         recvdata_handler recvdata,
                                         user_event_handler recvdata_reply,
                                         user_event_handler invalid_cmd) {
    SetLogonCALLBACK(logon);
    SetLogoutCALLBACK(logout);
    SetRecvdataCALLBACK(recvdata);
    SetRecvDataReplyCALLBACK(recvdata_reply);
    SetInvalidcmdCALLBACK(invalid_cmd);
}

QUARN_API void QUARN_CALL SetLogonCALLBACK(user_event_handler handler) {
    users::store(&users::g_slots.logon, handler, users::on_logon);
}

QUARN_API void QUARN_CALL SetLogoutCALLBACK(user_event_handler handler) {
    users::store(&users::g_slots.logout, handler, users::on_logout);
}

QUARN_API void QUARN_CALL SetRecvdataCALLBACK(recvdata_handler handler) {
    users::store(&users::g_slots.recvdata, handler, users::on_recvdata);
}

QUARN_API void QUARN_CALL SetRecvDataReplyCALLBACK(user_event_handler handler) {
    users::store(&users::g_slots.recvdata_reply, handler, users::on_recvdata_reply);
}

QUARN_API void QUARN_CALL SetInvalidcmdCALLBACK(user_event_handler handler) {
    users::store(&users::g_slots.invalid_cmd, handler, users::on_invalid_cmd);
}

}  // extern "C"
