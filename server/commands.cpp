#include "server/commands.h"

#include "frames/frame_codec.h"
#include "frames/user_id.h"
#include "platform/platform.h"
#include "quarn_dll.h"
#include "server/send_frame.h"
#include "server/service.h"
#include "server/settings.h"
#include "server/texts.h"
#include "tcp/tcp_layer.h"
#include "users/user_table.h"

#include <cstdio>
#include <cstring>

namespace server {
namespace {

// "**[id] 退出 time\r\n" into text, from its first byte.
void write_close_text(char* text, const char* id) {
    if (!text) return;
    char now[20];
    plat::local_time_text(plat::now_seconds(), now);
    std::sprintf(text, "**[%s] %s %s\r\n", id, TEXT_EXIT, now);
}

bool is_reserved(const char* id) { return frames::same_id(id, RESERVED_USER_ID); }

// Takes the entry at index off the table if it is an online user other than
// the reserved id: its copy, or false.
bool take_for_close(int index, user_info* out) {
    users::table_hold hold;
    user_info* entry = users::entry_at(index);
    if (entry->online != 1 || is_reserved(entry->user_id)) return false;
    *out = *entry;
    out->user_id[frames::ID_CHARS] = '\0';
    users::clear_user(entry);
    return true;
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

bool send_command(std::uint32_t addr, std::uint16_t port, const char* id, std::uint32_t code) {
    std::uint8_t frame[frames::CMD_FRAME_LEN];
    const std::uint32_t length = frames::make_cmd_frame(frame, id, code);
    return send_frame(addr, port, id, frame, length);
}

bool send_data(std::uint32_t addr, std::uint16_t port, const char* id, const std::uint8_t* data,
               std::uint32_t n) {
    std::uint8_t frame[frames::READ_BUFFER_LEN];
    const frames::transport t = is_tcp() ? frames::transport::tcp : frames::transport::udp;
    const std::uint32_t length = frames::make_data_frame(frame, id, data, n, t);
    return send_frame(addr, port, id, frame, length);
}

bool send_user_data(const char* id, const std::uint8_t* data, std::uint32_t n) {
    user_info entry;
    if (!users::copy_user(id, &entry) || entry.online == 0) return false;
    return send_data(entry.addr, static_cast<std::uint16_t>(entry.port), id, data, n);
}

bool close_user(const char* id, char* text, close_kind kind) {
    user_info entry;
    if (!take_online_user(id, &entry)) return false;
    if (kind == close_kind::tell)
        send_command(entry.addr, static_cast<std::uint16_t>(entry.port), entry.user_id,
                     CMD_LOGOUT_ACK);
    else if (is_tcp())
        tcp::unbind_user(id);
    write_close_text(text, id);
    return true;
}

void close_all_users(char* text, close_kind kind) {
    for (int i = 0; i < users::USER_TABLE_SIZE; ++i) {
        user_info entry;
        if (!take_for_close(i, &entry)) continue;
        const char* id = entry.user_id;
        if (kind == close_kind::tell)
            send_command(entry.addr, static_cast<std::uint16_t>(entry.port), id, CMD_LOGOUT_ACK);
        if (is_tcp()) {
            if (kind == close_kind::tell)
                tcp::close_user_connection(id);
            else
                tcp::unbind_user(id);
        }
        write_close_text(text, id);
    }
}

void send_control_command(const char* id, std::uint32_t code) {
    user_info entry;
    if (!is_running() || !users::copy_online_user(id, &entry)) return;
    send_command(entry.addr, static_cast<std::uint16_t>(entry.port), entry.user_id, code);
}

}  // namespace server
