/*
 * Builds command and data frames for terminals, and closes users by taking them off the user
 * table. Two functions send to an address the caller gives; the others get the address from the
 * table and pass it on to those two. A close removes the entry first, then uses the removed entry
 * for the frame, the transport and the line of text. The current transport decides the data
 * frame's layout and how a connection is let go.
 */
#include "server/commands.h"

#include "frames/frame_codec.h"
#include "frames/user_id.h"
#include "platform/platform.h"
#include "quarn_dll.h"
#include "server/service.h"
#include "server/texts.h"
#include "server/transport.h"
#include "users/user_table.h"

#include <cstdio>
#include <cstring>

namespace server {
namespace {

// "**[id] 退出 time\r\n" into text, from its first byte; id is a table
// entry's, at most 11 characters, so the line takes at most 43 bytes.
void write_close_text(char* text, const char* id) {
    // The host may pass no buffer; the user is closed all the same, just without the line.
    if (!text) return;
    char now[20];
    plat::local_time_text(plat::now_seconds(), now);
    std::sprintf(text, "**[%s] %s %s\r\n", id, TEXT_EXIT, now);
}

}  // namespace

bool send_command(std::uint32_t addr, std::uint16_t port, const char* id, std::uint32_t code) {
    std::uint8_t frame[frames::CMD_FRAME_LEN];
    const std::uint32_t length = frames::make_cmd_frame(frame, id, code);
    return send_frame(addr, port, id, frame, length);
}

bool send_data(std::uint32_t addr, std::uint16_t port, const char* id, const std::uint8_t* data,
               std::uint32_t n) {
    // n must already be within frames::MAX_DATA_LEN, which the exports check before they call;
    // nothing here stops a longer payload.
    std::uint8_t frame[frames::READ_BUFFER_LEN];
    const std::uint32_t length =
        frames::make_data_frame(frame, id, data, n, current_transport().wire);
    return send_frame(addr, port, id, frame, length);
}

bool send_user_data(const char* id, const std::uint8_t* data, std::uint32_t n) {
    const auto user = users::find(id);
    // find can return a user who is offline, so the online flag needs its own test;
    // send_control_command uses find_online instead.
    if (!user || user->entry.online == 0) return false;
    return send_data(user->entry.addr, static_cast<std::uint16_t>(user->entry.port), id, data, n);
}

bool close_user(const char* id, char* text, close_kind kind) {
    // From here on the table no longer has the user, so the address, port and id must come from
    // the entry handed back.
    const auto taken = users::take_off(id);
    if (!taken) return false;
    const user_info& entry = *taken;
    if (kind == close_kind::tell)
        send_command(entry.addr, static_cast<std::uint16_t>(entry.port), entry.user_id,
                     CMD_LOGOUT_ACK);
    else
        current_transport().unbind(entry.user_id);
    // The table's id, at most 11 characters: the host's may be longer.
    write_close_text(text, entry.user_id);
    return true;
}

void close_all_users(char* text, close_kind kind) {
    for (int i = 0; i < users::USER_TABLE_SIZE; ++i) {
        // The walk goes by slot, and a slot that yields no entry is skipped. Each line is written
        // from the start of text, over the one before.
        const auto entry = users::take_off_at(i);
        if (!entry) continue;
        const char* id = entry->user_id;
        if (kind == close_kind::tell)
            send_command(entry->addr, static_cast<std::uint16_t>(entry->port), id, CMD_LOGOUT_ACK);
        // The acknowledgement has to be sent before this close, since over TCP it travels on the
        // user's own connection.
        if (kind == close_kind::tell)
            current_transport().close(id);
        else
            current_transport().unbind(id);
        write_close_text(text, id);
    }
}

void send_control_command(const char* id, std::uint32_t code) {
    // With the service stopped the command is dropped before the table is searched, and the caller
    // is not told.
    if (!is_running()) return;
    if (const auto user = users::find_online(id))
        send_command(user->entry.addr, static_cast<std::uint16_t>(user->entry.port),
                     user->entry.user_id, code);
}

}  // namespace server
