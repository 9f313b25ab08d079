#include "server/read_call.h"

#include "server/frame_dispatch.h"
#include "server/read_work.h"
#include "server/transport.h"
#include "server/udp_receive.h"
#include "users/user_table.h"

#include <cstring>

namespace server {
namespace {

const char TEXT_ERROR_PACKET[] = "Error packet\r\n";

}  // namespace

bool check_taken(read_work* w, char* text, frames::transport t) {
    const auto type = frames::check_frame(w->frame, sizeof w->frame, w->id, &w->length, t);
    w->type = type ? *type : -1;
    const bool taken = type && (!frames::received_type(*type).from_online_user ||
                                (w->bound && users::find_online(w->id)));
    if (!taken) {
        reject_frame(text);
        return false;
    }
    w->kept = frames::kept_by_type(w->frame, sizeof w->frame, w->length, t);
    return true;
}

received reject_frame(char* text) {
    if (text) std::strcpy(text, TEXT_ERROR_PACKET);
    return received::failed;
}

bool read_frame(data_record* record, char* text, std::int32_t ack) {
    std::memset(record, 0, sizeof *record);
    read_work w;  // each receive zeroes what it uses
    const transport_ops& t = current_transport();
    const received r = t.receive(&w, text);
    if (r == received::logout) return dispatch_logout(w.logout, record, t);
    if (r != received::frame) return r == received::nothing;
    return dispatch_frame(w, record, ack, t);
}

void cancel_read() { cancel_udp_wait(); }

}  // namespace server
