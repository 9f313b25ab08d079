#include "server/frame_dispatch.h"

#include "params/param_store.h"
#include "server/event_handlers.h"
#include "server/idle_users.h"
#include "server/transport.h"
#include "users/user_table.h"

#include <cstring>

namespace server {
namespace {

// What every handler gets: the frame, the record to fill, the sender as
// the event handlers see it.
struct dispatch_context {
    const read_work& w;
    data_record* record;
    user_info user;
    std::int32_t ack;
    const transport_ops& transport;
    std::uint16_t data_len;  // a data frame's payload, already in the record
};

void on_logon(dispatch_context& c) {
    c.user.logon_addr = frames::get_be32(c.w.frame + frames::OFFSET_LOGON_ADDR);
    c.user.logon_port = frames::get_be16(c.w.frame + frames::OFFSET_LOGON_PORT);
    c.user.online = 1;
    load(handlers().logon)(&c.user);
    c.record->type = FRAME_LOGON;
    // The table was full: the record tells the host who was not taken.
    if (!users::find_online(c.user.user_id) && users::count_online() >= MAX_USER_AMOUNT) {
        const refusal_info r{c.user.addr, c.user.port, REFUSED_TABLE_FULL, 0, 1};
        std::memcpy(c.record->data, &r, sizeof r);
    }
}

// The logout slot for the user and its record, for a terminal's logout and
// the logouts the library makes alike. Over TCP the user's connection is
// unbound first, so the default handler's answer finds none (unless
// another connection holds the id).
void raise_logout(user_info* user, data_record* record, const transport_ops& t) {
    t.unbind(user->user_id);
    load(handlers().logout)(user);
    record->type = FRAME_LOGOUT;
}

void on_logout(dispatch_context& c) { raise_logout(&c.user, c.record, c.transport); }

void on_invalid_cmd_reply(dispatch_context& c) { c.record->type = FRAME_INVALID_CMD; }

void on_data_reply(dispatch_context& c) {
    load(handlers().recvdata_reply)(&c.user);
    c.record->type = FRAME_DATA_REPLY;
}

void on_data(dispatch_context& c) {
    c.record->type = FRAME_DATA;
    c.record->data_len = c.data_len;
    load(handlers().recvdata)(&c.user, c.record, c.ack);
}

void on_param_read_reply(dispatch_context& c) {
    params::walk_param_reply(c.w.frame, c.w.length, static_cast<std::uint32_t>(c.w.n));
    params::store_reply_user(c.record->user_id);
    c.record->type = FRAME_PARAM_READ_REPLY;
}

void on_param_update_reply(dispatch_context& c) { c.record->type = FRAME_PARAM_UPDATE_REPLY; }

void on_notice(dispatch_context& c) {
    std::memcpy(c.record->user_id, c.w.frame + frames::OFFSET_ID, frames::ID_CHARS);
    c.record->recv_time[0] = '\0';
    c.record->data_len = 0;
    c.record->type = FRAME_NOTICE;
}

// Any other type: the terminal sent a command the centre does not know.
void on_unknown(dispatch_context& c) {
    load(handlers().invalid_cmd)(&c.user);
    c.record->type = FRAME_INVALID_CMD;
}

using frame_handler = void (*)(dispatch_context&);

frame_handler handler_of(frames::frame_event e) {
    using frames::frame_event;
    switch (e) {
        case frame_event::logon: return on_logon;
        case frame_event::logout: return on_logout;
        case frame_event::invalid_cmd: return on_invalid_cmd_reply;
        case frame_event::data_reply: return on_data_reply;
        case frame_event::data: return on_data;
        case frame_event::param_read_reply: return on_param_read_reply;
        case frame_event::param_update_reply: return on_param_update_reply;
        case frame_event::notice: return on_notice;
        case frame_event::unknown: break;
    }
    return on_unknown;
}

// The sender as the event handlers see it: its id, address and port (host
// byte order) and the receive time.
user_info sender_of(const read_work& w, std::uint32_t now) {
    user_info u{};
    std::memcpy(u.user_id, w.id, sizeof u.user_id);
    u.addr = plat::from_net32(w.from.addr);
    u.port = plat::from_net16(w.from.port);
    std::memcpy(u.last_time, &now, sizeof now);  // native order, as the host reads it
    return u;
}

// Writes every byte of the record once: the sender's id, the time it is
// read, the data (a data frame's payload, zeros after it; no type and no
// length yet, which the handler sets).
void fill_record(data_record* record, const char* id, std::uint32_t now, const std::uint8_t* data,
                 std::uint16_t data_len) {
    std::memcpy(record->user_id, id, frames::ID_CHARS);
    record->user_id[frames::ID_CHARS] = '\0';
    std::memset(record->recv_time, 0, sizeof record->recv_time);
    plat::local_time_text(now, record->recv_time);
    if (data_len > 0) std::memcpy(record->data, data, data_len);
    std::memset(record->data + data_len, 0, sizeof record->data - data_len);
    record->data_len = 0;
    record->type = 0;
}

}  // namespace

bool dispatch_frame(const read_work& w, data_record* record, std::int32_t ack,
                    const transport_ops& t) {
    const std::uint32_t now = plat::now_seconds();
    const frames::frame_type& row = frames::received_type(static_cast<std::uint8_t>(w.type));
    // Over UDP the whole datagram after the 16-byte header, over TCP what
    // lies between the 15-byte header and the end byte: n - 16 bytes.
    const bool data = w.kept && row.event == frames::frame_event::data;
    const std::uint16_t data_len =
        data ? static_cast<std::uint16_t>(w.n - static_cast<int>(frames::CMD_FRAME_LEN)) : 0;
    fill_record(record, w.id, now, w.frame + frames::data_offset(t.wire), data_len);
    // A frame its type refuses names its sender, and nothing more happens.
    if (!w.kept) return false;
    dispatch_context c{w, record, sender_of(w, now), ack, t, data_len};
    handler_of(row.event)(c);
    return true;
}

bool dispatch_logout(const made_logout& m, data_record* record, const transport_ops& t) {
    const std::uint32_t now = plat::now_seconds();
    user_info user = m.user;
    std::memcpy(user.last_time, &now, sizeof now);  // native order, as the host reads it
    fill_record(record, user.user_id, now, nullptr, 0);
    raise_logout(&user, record, t);
    if (m.silent) settle_idle_logout(m);
    return true;
}

}  // namespace server
