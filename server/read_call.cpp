// The read call: takes at most one frame, checks it, fills the host's
// record and dispatches it to the event slots.
#include "quarn_dll.h"

#include "frames/frame_codec.h"
#include "params/param_store.h"
#include "platform/platform.h"
#include "server/idle_users.h"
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
// blocking_receive found a user fallen silent instead of a datagram.
constexpr int SILENT_USER_DUE = -2;

const char TEXT_ERROR_PACKET[] = "Error packet\r\n";

// What one read works on: the frame buffer (zero past the bytes taken),
// the sender's id and address, and the connection over TCP.
struct read_work {
    std::uint8_t frame[frames::READ_BUFFER_LEN];
    char id[frames::ID_FIELD];
    plat::sockaddr_v4 from;
    tcp::conn_ref conn;
    int n;               // bytes taken
    int type;            // the checked frame type
    std::uint32_t length;  // its length field
};

// Blocking UDP read: waits in one-second slices until a datagram arrives or
// the read is cancelled. The datagram's size, SOCK_FAIL, 0 when cancelled,
// or SILENT_USER_DUE when a slice passed and a user has fallen silent.
int blocking_receive(plat::socket_t s, std::uint8_t* frame, plat::sockaddr_v4* from,
                     server::silent_user* silent) {
    server::g_read_cancel.store(false);
    for (;;) {
        if (server::find_silent_user(silent)) return SILENT_USER_DUE;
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

// Checks the frame taken: its type, or -1 with the text written.
int check(read_work* w, char* text, frames::transport t) {
    const auto type = frames::check_frame(w->frame, sizeof w->frame, w->id, &w->length, t);
    w->type = type ? *type : -1;
    if (w->type < 0 && text) std::strcpy(text, TEXT_ERROR_PACKET);
    return w->type;
}

bool is_valid_logon(const read_work& w) {
    return w.type == FRAME_LOGON &&
           (w.length == frames::LOGON_LEN_SHORT || w.length == frames::LOGON_LEN_LONG);
}

// TCP: takes the next frame from the queue. A logon binds its connection
// here; one whose connection has gone is passed over like any other frame
// of a closed connection, so that no user goes online without a
// connection whose close will log it out. 0 when nothing is left, 1 a
// frame taken and checked, -1 a frame rejected (text written).
int take_tcp(read_work* w, char* text) {
    for (;;) {
        std::memset(w->frame, 0, sizeof w->frame);
        std::memset(w->id, 0, sizeof w->id);
        w->from = plat::sockaddr_v4{};
        w->n = static_cast<int>(
            tcp::tcp_read_frame(w->id, &w->conn, &w->from, w->frame, sizeof w->frame));
        if (w->n > static_cast<int>(frames::MAX_FRAME_LEN)) {  // never more than a frame
            if (text) std::strcpy(text, TEXT_ERROR_PACKET);
            return -1;
        }
        if (w->n < static_cast<int>(frames::CMD_FRAME_LEN)) return 0;
        if (check(w, text, frames::transport::tcp) < 0) return -1;
        if (is_valid_logon(*w) && !tcp::bind_user_connection(w->conn, w->id)) continue;
        return 1;
    }
}

// Fills the user record handed to the event slots.
void fill_user(user_info* u, const char* id, const plat::sockaddr_v4& from, std::uint32_t now) {
    std::memcpy(u->user_id, id, sizeof u->user_id);
    u->addr = plat::from_net32(from.addr);
    u->port = plat::from_net16(from.port);
    std::memcpy(u->last_time, &now, sizeof now);  // native order, as the host reads it
}

// Hands the checked frame to the host's record and the event slots.
std::int32_t dispatch(read_work* w, data_record* record, std::int32_t ack, bool tcp) {
    user_info user{};
    const std::uint32_t now = plat::now_seconds();
    fill_user(&user, w->id, w->from, now);
    std::memcpy(record->user_id, w->id, frames::ID_CHARS);
    plat::local_time_text(now, record->recv_time);

    const std::uint8_t* frame = w->frame;
    const users::event_slots& slot = users::slots();
    switch (w->type) {
        case FRAME_LOGON:
            if (!is_valid_logon(*w)) return -1;
            user.logon_addr = frames::get_be32(frame + frames::OFFSET_LOGON_ADDR);
            user.logon_port = frames::get_be16(frame + frames::OFFSET_LOGON_PORT);
            user.online = 1;
            users::load(slot.logon)(&user);
            record->type = FRAME_LOGON;
            return 0;
        case FRAME_LOGOUT:
            if (tcp) tcp::unbind_user(w->id);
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
            const std::uint32_t payload = static_cast<std::uint32_t>(w->n) - frames::CMD_FRAME_LEN;
            record->type = FRAME_DATA;
            record->data_len = static_cast<std::uint16_t>(payload);
            // Over UDP the payload follows the 16-byte header; over TCP it
            // lies between the 15-byte header and the end byte.
            const frames::transport t = tcp ? frames::transport::tcp : frames::transport::udp;
            std::memcpy(record->data, frame + frames::data_offset(t), payload);
            users::load(slot.recvdata)(&user, record, ack);
            return 0;
        }
        case FRAME_PARAM_READ_REPLY:
            params::walk_param_reply(frame, w->length, static_cast<std::uint32_t>(w->n));
            params::store_reply_user(record->user_id);
            record->type = FRAME_PARAM_READ_REPLY;
            return 0;
        case FRAME_PARAM_UPDATE_REPLY:
            record->type = FRAME_PARAM_UPDATE_REPLY;
            return 0;
        case FRAME_NOTICE:
            if (frame[frames::OFFSET_NOTICE_END] != FRAME_START) return -1;
            std::memcpy(record->user_id, frame + frames::OFFSET_ID, frames::ID_CHARS);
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

std::int32_t read_tcp(data_record* record, char* text, std::int32_t ack) {
    read_work w;  // take_tcp zeroes what it uses, for every frame it takes
    const int taken = take_tcp(&w, text);
    if (taken <= 0) return taken;
    return dispatch(&w, record, ack, true);
}

std::int32_t read_udp(data_record* record, char* text, std::int32_t ack) {
    read_work w{};
    server::silent_user silent;
    const plat::socket_t s = server::server_socket();
    if (server::work_mode() == WORK_MODE_BLOCKING) {
        w.n = blocking_receive(s, w.frame, &w.from, &silent);
        if (w.n == SILENT_USER_DUE) {
            server::deliver_idle_logout(silent, record);
            return 0;
        }
    } else {
        w.n = plat::sock_recvfrom(s, w.frame, frames::MAX_FRAME_LEN, &w.from);
    }
    const int error = plat::last_error();
    plat::udp_notify_received(s);
    if (w.n == plat::SOCK_FAIL) {
        // Nothing waits: a user fallen silent is the news of this read.
        if (error == plat::ERR_WOULDBLOCK) {
            const bool due = server::find_silent_user(&silent);
            if (due) server::deliver_idle_logout(silent, record);
            server::idle_notifier_socket_empty();
            if (due) return 0;
        }
        if (text) std::sprintf(text, "Error occurred during read,errorcode:%d\r\n", error);
        return -1;
    }
    if (w.n < static_cast<int>(frames::CMD_FRAME_LEN)) return 0;
    if (check(&w, text, frames::transport::udp) < 0) return -1;
    return dispatch(&w, record, ack, false);
}

}  // namespace

extern "C" {

QUARN_API int32_t QUARN_CALL do_read_proc(data_record* record, char* text, int32_t ack) {
    if (!record) return -1;
    std::memset(record, 0, sizeof *record);
    return server::is_tcp() ? read_tcp(record, text, ack) : read_udp(record, text, ack);
}

QUARN_API void QUARN_CALL cancel_read_block(void) { server::g_read_cancel.store(true); }

}  // extern "C"
