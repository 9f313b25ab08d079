// Commands to users: the two sending primitives, data to a user by id, the
// closing commands and the control commands.
#include "quarn_dll.h"

#include "frames/frame_codec.h"
#include "platform/platform.h"
#include "server/send_frame.h"
#include "server/settings.h"
#include "tcp/tcp_layer.h"
#include "users/user_table.h"

#include <cstdio>
#include <cstring>

namespace {

// 0 sent, -1 not; the port's low 16 bits count.
int32_t send_frame(uint32_t addr, uint32_t port, const char* id, const uint8_t* frame,
                   uint32_t length) {
    return server::send_frame(addr, static_cast<uint16_t>(port), id, frame, length) ? 0 : -1;
}

// "**[id] 退出 time\r\n" into text, from its first byte.
void write_close_text(char* text, const char* id) {
    if (!text) return;
    char now[20];
    plat::local_time_text(plat::now_seconds(), now);
    std::sprintf(text, "**[%s] %s %s\r\n", id, server::TEXT_EXIT, now);
}

bool is_reserved(const char* id) { return std::strncmp(id, RESERVED_USER_ID, 11) == 0; }

// The four control commands: sent to an online user while the service runs;
// the result is -1 whether or not the frame went out.
int32_t control_command(const char* id, uint32_t code) {
    user_info entry;
    if (!id || !server::is_running() || !users::copy_online_user(id, &entry)) return -1;
    send_cmd(entry.addr, entry.port, entry.user_id, code);
    return -1;
}

enum class close_kind { quiet, tell };

// Takes the entry at index off the table if it is an online user other than
// the reserved id: its copy, or false.
bool take_for_close(int index, user_info* out) {
    users::table_hold hold;
    user_info* entry = users::entry_at(index);
    if (entry->online != 1 || is_reserved(entry->user_id)) return false;
    *out = *entry;
    out->user_id[11] = '\0';
    users::clear_user(entry);
    return true;
}

int32_t close_all(char* text, close_kind kind) {
    for (int i = 0; i < users::USER_TABLE_SIZE; ++i) {
        user_info entry;
        if (!take_for_close(i, &entry)) continue;
        const char* id = entry.user_id;
        if (kind == close_kind::tell) send_cmd(entry.addr, entry.port, id, CMD_LOGOUT_ACK);
        if (server::is_tcp()) {
            if (kind == close_kind::tell)
                tcp::close_user_connection(id);
            else
                tcp::unbind_user(id);
        }
        write_close_text(text, id);
    }
    return 0;
}

// Takes the online user off the table (user_id cleared, offline): its copy,
// or false when no online entry has the id.
bool take_online_user(const char* id, user_info* out) {
    users::table_hold hold;
    user_info* entry = users::find_online_user(id);
    if (!entry) return false;
    *out = *entry;
    users::clear_user(entry);
    return true;
}

}  // namespace

extern "C" {

QUARN_API int32_t QUARN_CALL send_cmd(uint32_t addr, uint32_t port, const char* user_id,
                                      uint32_t code) {
    if (!user_id) return -1;
    uint8_t frame[frames::CMD_FRAME_LEN];
    const uint32_t length = frames::make_cmd_frame(frame, user_id, code);
    return send_frame(addr, port, user_id, frame, length);
}

QUARN_API int32_t QUARN_CALL send_data(uint32_t addr, uint32_t port, const char* user_id,
                                       const void* data, uint32_t length) {
    if (!user_id || length > frames::MAX_DATA_LEN || (!data && length != 0)) return -1;
    uint8_t frame[frames::READ_BUFFER_LEN];
    const uint32_t n =
        frames::make_data_frame(frame, user_id, static_cast<const uint8_t*>(data), length,
                                server::is_tcp() ? frames::transport::tcp : frames::transport::udp);
    return send_frame(addr, port, user_id, frame, n);
}

QUARN_API int32_t QUARN_CALL do_send_user_data(const char* user_id, const void* data,
                                               uint32_t length, int32_t /*unused*/) {
    if (!user_id || length == 0 || length > frames::MAX_DATA_LEN) return -1;
    user_info entry;
    if (!users::copy_user(user_id, &entry) || entry.online == 0) return -1;
    return send_data(entry.addr, entry.port, user_id, data, length);
}

QUARN_API int32_t QUARN_CALL do_close_one_user(const char* user_id, char* text) {
    user_info entry;
    if (!user_id || !take_online_user(user_id, &entry)) return -1;
    if (server::is_tcp()) tcp::unbind_user(user_id);
    write_close_text(text, user_id);
    return 0;
}

QUARN_API int32_t QUARN_CALL do_close_one_user2(const char* user_id, char* text) {
    user_info entry;
    if (!user_id || !take_online_user(user_id, &entry)) return -1;
    send_cmd(entry.addr, entry.port, entry.user_id, CMD_LOGOUT_ACK);
    write_close_text(text, user_id);
    return 0;
}

QUARN_API int32_t QUARN_CALL do_close_all_user(char* text) {
    return close_all(text, close_kind::quiet);
}

QUARN_API int32_t QUARN_CALL do_close_all_user2(char* text) {
    return close_all(text, close_kind::tell);
}

QUARN_API int32_t QUARN_CALL do_disconnect_ppp_link(const char* user_id, int32_t /*unused*/) {
    return control_command(user_id, CMD_DISCONNECT_PPP_LINK);
}

QUARN_API int32_t QUARN_CALL do_stop_send_data(const char* user_id, int32_t /*unused*/) {
    return control_command(user_id, CMD_STOP_SEND_DATA);
}

QUARN_API int32_t QUARN_CALL do_start_send_data(const char* user_id, int32_t /*unused*/) {
    return control_command(user_id, CMD_START_SEND_DATA);
}

QUARN_API int32_t QUARN_CALL do_flush_cache_data(const char* user_id, int32_t /*unused*/) {
    return control_command(user_id, CMD_FLUSH_CACHE_DATA);
}

}  // extern "C"
