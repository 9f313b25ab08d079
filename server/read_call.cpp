#include "server/read_call.h"

#include "server/frame_dispatch.h"
#include "server/read_work.h"
#include "server/settings.h"
#include "server/transport.h"
#include "server/udp_receive.h"
#include "users/user_table.h"

#include <cstring>

namespace server {
namespace {

const char TEXT_ERROR_PACKET[] = "Error packet\r\n";

}  // namespace

// A logon of a further id from an address that has the limit's number of
// users online.
bool over_address_limit(const read_work& w) {
    const std::int32_t limit = address_logon_limit();
    return limit > 0 && w.type == FRAME_LOGON &&
           users::count_online_from(plat::from_net32(w.from.addr), w.id) >= limit;
}

bool check_taken(read_work* w, char* text, frames::transport t) {
    const auto type = frames::check_frame(w->frame, w->held(), w->id, &w->length, t);
    w->type = type ? *type : -1;
    if (!type) {
        reject_frame(w, text, REFUSED_MALFORMED);
        return false;
    }
    if (frames::received_type(*type).from_online_user && !(w->bound && users::find_online(w->id))) {
        reject_frame(w, text, REFUSED_NOT_ONLINE);
        return false;
    }
    w->kept = frames::kept_by_type(w->frame, w->held(), w->length, t);
    if (!w->kept) {
        refuse_sender(w, REFUSED_BY_TYPE);
    } else if (over_address_limit(*w)) {
        w->kept = false;
        refuse_sender(w, REFUSED_ADDRESS_LIMIT);
    }
    return true;
}

void refuse_sender(read_work* w, std::uint8_t reason) {
    w->refusal.addr = plat::from_net32(w->from.addr);
    w->refusal.port = plat::from_net16(w->from.port);
    w->refusal.reason = reason;
    w->refusal.count = 1;
}

received reject_frame(read_work* w, char* text, std::uint8_t reason) {
    if (text) std::strcpy(text, TEXT_ERROR_PACKET);
    refuse_sender(w, reason);
    return received::failed;
}

bool read_frame(data_record* record, char* text, std::int32_t ack) {
    read_work w;
    const transport_ops& t = current_transport();
    const received r = t.receive(&w, text);
    // The dispatch writes every byte of the record; without a frame it is
    // all zero.
    if (r == received::logout) return dispatch_logout(w.logout, record, t);
    bool done;
    if (r == received::frame) {
        done = dispatch_frame(w, record, ack, t);
    } else {
        std::memset(record, 0, sizeof *record);
        done = r == received::nothing;
    }
    // Who was refused, for the host: at the start of data (data_len stays 0).
    if (w.refusal.reason != 0) std::memcpy(record->data, &w.refusal, sizeof w.refusal);
    return done;
}

void cancel_read() { cancel_udp_wait(); }

}  // namespace server
