// The read call: takes at most one frame, checks it, fills the host's
// record and dispatches it to the event slots.
#include "quarn_dll.h"

#include "frames/frame_codec.h"
#include "params/param_store.h"
#include "platform/platform.h"
#include "server/settings.h"
#include "tcp/tcp_layer.h"
#include "users/event_handlers.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace server {
std::atomic<bool> g_read_cancel{false};
}  // namespace server

namespace {

constexpr int WAIT_SLICE_MS = 1000;
// After a failed wait (as on a closed socket) the loop pauses this long
// instead of spinning; a cancel still ends it within a slice.
constexpr int FAILED_WAIT_PAUSE_MS = 100;

// Blocking UDP read: waits in one-second slices until a datagram arrives or
// the read is cancelled. The datagram's size, SOCK_FAIL, or 0 when cancelled.
int blocking_receive(plat::socket_t s, std::uint8_t* frame, plat::sockaddr_v4* from) {
    server::g_read_cancel.store(false);
    for (;;) {
        const int ready = plat::sock_wait_readable(s, WAIT_SLICE_MS);
        if (ready == 1) {
            std::uint32_t waiting = 0;
            plat::sock_pending(s, &waiting);
            // With nothing counted, a zero-length datagram (or a pending
            // error) makes the socket readable: receiving consumes it, and a
            // datagram that slipped in meanwhile is kept.
            const int n = plat::sock_recvfrom(s, frame, frames::MAX_FRAME_LEN, from);
            if (waiting > 0 ? n != 0 : n > 0) return n;
        } else if (ready == plat::SOCK_FAIL) {
            plat::sleep_ms(FAILED_WAIT_PAUSE_MS);
        }
        if (server::g_read_cancel.load()) return 0;
    }
}

// Fills the user record handed to the event slots.
void fill_user(user_info* u, const char* id, const plat::sockaddr_v4& from, std::uint32_t now) {
    std::memcpy(u->user_id, id, sizeof u->user_id);
    u->addr = plat::from_net32(from.addr);
    u->port = plat::from_net16(from.port);
    std::memcpy(u->last_time, &now, sizeof now);  // native order, as the host reads it
}

}  // namespace

extern "C" {

QUARN_API int32_t QUARN_CALL do_read_proc(data_record* record, char* text, int32_t ack) {
    if (!record) return -1;
    std::memset(record, 0, sizeof *record);

    std::uint8_t frame[frames::READ_BUFFER_LEN] = {};
    char id[12] = {};
    plat::sockaddr_v4 from{};
    user_info user{};
    const bool tcp = server::is_tcp();
    plat::socket_t conn = plat::NO_SOCKET;

    int n;
    if (tcp) {
        n = static_cast<int>(tcp::tcp_read_frame(id, &conn, &from, frame, sizeof frame));
        if (n > static_cast<int>(frames::MAX_FRAME_LEN)) {  // never more than a frame
            if (text) std::strcpy(text, "Error packet\r\n");
            return -1;
        }
    } else {
        const plat::socket_t s = server::server_socket();
        if (server::work_mode() == WORK_MODE_BLOCKING) {
            n = blocking_receive(s, frame, &from);
        } else {
            n = plat::sock_recvfrom(s, frame, frames::MAX_FRAME_LEN, &from);
        }
        const int error = plat::last_error();
        plat::udp_notify_received(s);
        if (n == plat::SOCK_FAIL) {
            if (text) std::sprintf(text, "Error occurred during read,errorcode:%d\r\n", error);
            return -1;
        }
    }
    if (n < static_cast<int>(frames::CMD_FRAME_LEN)) return 0;

    std::uint32_t length = 0;
    const int type = frames::check_frame(frame, sizeof frame, id, &length);
    if (type < 0) {
        if (text) std::strcpy(text, "Error packet\r\n");
        return -1;
    }

    const std::uint32_t now = plat::now_seconds();
    fill_user(&user, id, from, now);
    std::memcpy(record->user_id, id, frames::ID_CHARS);
    plat::local_time_text(now, record->recv_time);

    const users::event_slots& slot = users::slots();
    switch (type) {
        case FRAME_LOGON:
            if (length != 22 && length != 33) return -1;
            if (tcp) tcp::bind_user_connection(conn, id);
            user.logon_addr = frames::get_be32(frame + 15);
            user.logon_port = frames::get_be16(frame + 19);
            user.online = 1;
            users::load(slot.logon)(&user);
            record->type = FRAME_LOGON;
            return 0;
        case FRAME_LOGOUT:
            if (tcp) tcp::unbind_user(id);
            users::load(slot.logout)(&user);
            record->type = FRAME_LOGOUT;
            return 0;
        case FRAME_INVALID_CMD:
            record->type = FRAME_INVALID_CMD;
            return 0;
        case FRAME_DATA_REPLY:
            users::load(slot.recvdata_reply)(&user);
            record->type = FRAME_DATA_REPLY;
            return 0;
        case FRAME_DATA: {
            const std::uint32_t payload = static_cast<std::uint32_t>(n) - frames::CMD_FRAME_LEN;
            record->type = FRAME_DATA;
            record->data_len = static_cast<std::uint16_t>(payload);
            // Over UDP the payload follows the 16-byte header; over TCP it
            // lies between the 15-byte header and the end byte.
            std::memcpy(record->data, frame + (tcp ? 15 : 16), payload);
            users::load(slot.recvdata)(&user, record, ack);
            return 0;
        }
        case FRAME_PARAM_READ_REPLY:
            params::ParseParamReply(frame, length, static_cast<std::uint32_t>(n));
            params::store_reply_user(record->user_id);
            record->type = FRAME_PARAM_READ_REPLY;
            return 0;
        case FRAME_PARAM_UPDATE_REPLY:
            record->type = FRAME_PARAM_UPDATE_REPLY;
            return 0;
        case FRAME_NOTICE:
            if (frame[15] != FRAME_START) return -1;
            std::memcpy(record->user_id, frame + 4, frames::ID_CHARS);
            record->recv_time[0] = '\0';
            record->data_len = 0;
            record->type = FRAME_NOTICE;
            return 0;
        default:
            users::load(slot.invalid_cmd)(&user);
            record->type = FRAME_INVALID_CMD;
            return 0;
    }
}

QUARN_API void QUARN_CALL cancel_read_block(void) { server::g_read_cancel.store(true); }

}  // extern "C"
