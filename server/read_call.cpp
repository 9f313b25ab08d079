#include "server/read_call.h"

#include "server/frame_dispatch.h"
#include "server/read_work.h"
#include "server/settings.h"
#include "server/tcp_receive.h"
#include "server/udp_receive.h"

#include <cstring>

namespace server {
namespace {

const char TEXT_ERROR_PACKET[] = "Error packet\r\n";

}  // namespace

bool check_taken(read_work* w, char* text) {
    w->type = frames::check_frame(w->frame, sizeof w->frame, w->id, &w->length);
    if (w->type >= 0) return true;
    reject_frame(text);
    return false;
}

void reject_frame(char* text) {
    if (text) std::strcpy(text, TEXT_ERROR_PACKET);
}

bool read_frame(data_record* record, char* text, std::int32_t ack) {
    std::memset(record, 0, sizeof *record);
    read_work w;  // each receive zeroes what it uses
    const bool tcp = is_tcp();
    const received r = tcp ? receive_tcp(&w, text) : receive_udp(&w, record, text);
    if (r != received::frame) return r == received::nothing;
    return dispatch_frame(w, record, ack, tcp);
}

void cancel_read() { cancel_udp_wait(); }

}  // namespace server
