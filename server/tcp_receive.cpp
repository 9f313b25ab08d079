#include "server/tcp_receive.h"

#include "frames/frame_layout.h"
#include "frames/frame_types.h"
#include "frames/user_id.h"
#include "quarn_dll.h"

#include <cstring>

namespace server {

received receive_tcp(read_work* w, char* text) {
    for (;;) {
        char user[frames::ID_FIELD] = {};
        w->take_frame(static_cast<int>(
            tcp::read_frame(user, &w->conn, &w->from, &w->bound, w->frame, sizeof w->frame)));
        if (w->n < MIN_FRAME_BYTES) {
            // A refusal the layer noted is news once no frame waits.
            if (!tcp::take_refusal(&w->refusal)) return received::nothing;
            // No words of its own: an empty text, never the caller's last one.
            if (text) text[0] = '\0';
            return received::failed;
        }
        if (w->conn.sock == plat::NO_SOCKET) {  // the layer's logout of a closed connection
            std::memcpy(w->logout.user.user_id, user, frames::ID_CHARS);
            return received::logout;
        }
        // (user: the id the connection logged on as, "" before its logon;
        // zero-padded, as the check writes w->id)
        if (!check_taken(w, text, frames::transport::tcp)) return received::failed;
        // A connection speaks as the user it logged on as, and before its
        // logon sends nothing but a logon: any other frame is refused like
        // a bad one, so no connection speaks as another terminal.
        if (user[0] == '\0'
                ? !frames::received_type(static_cast<std::uint8_t>(w->type)).before_logon
                : !frames::same_padded_id(user, w->id))
            return reject_frame(w, text, REFUSED_WRONG_ID);
        if (w->type == FRAME_LOGON && w->kept && !tcp::bind_user_connection(w->conn, w->id))
            continue;
        return received::frame;
    }
}

}  // namespace server
