/*
 * Carries one read from the transport to the host's record. read_frame receives into a work item
 * on its own stack and dispatches from it. check_taken settles whether received bytes count as a
 * frame, leaving type and length there.
 */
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
    const auto type = frames::check_frame(w->frame, w->held(), w->id, &w->length, t);
    w->type = type ? *type : -1;
    // The type is tested first because the rest dereferences it; the user table is searched only
    // for types that need an online sender.
    const bool taken = type && (!frames::received_type(*type).from_online_user ||
                                (w->bound && users::find_online(w->id)));
    if (!taken) {
        reject_frame(text);
        return false;
    }
    w->kept = frames::kept_by_type(w->frame, w->held(), w->length, t);
    return true;
}

received reject_frame(char* text) {
    if (text) std::strcpy(text, TEXT_ERROR_PACKET);
    return received::failed;
}

bool read_frame(data_record* record, char* text, std::int32_t ack) {
    read_work w;
    const transport_ops& t = current_transport();
    const received r = t.receive(&w, text);
    // The dispatch writes every byte of the record; without a frame it is
    // all zero.
    if (r == received::logout) return dispatch_logout(w.logout, record, t);
    if (r == received::frame) return dispatch_frame(w, record, ack, t);
    // Nothing and failed both clear the record; only the return value tells them apart, true for
    // nothing.
    std::memset(record, 0, sizeof *record);
    return r == received::nothing;
}

void cancel_read() { cancel_udp_wait(); }

}  // namespace server
