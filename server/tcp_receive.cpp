#include "server/tcp_receive.h"

#include "frames/frame_layout.h"
#include "quarn_dll.h"

#include <cstring>

namespace server {

received receive_tcp(read_work* w, char* text) {
    for (;;) {
        std::memset(w, 0, sizeof *w);
        char user[frames::ID_FIELD] = {};
        w->n = static_cast<int>(
            tcp::read_frame(user, &w->conn, &w->from, w->frame, sizeof w->frame));
        if (w->n < MIN_FRAME_BYTES) return received::nothing;
        if (w->conn.sock == plat::NO_SOCKET) {  // the layer's logout of a closed connection
            std::memcpy(w->logout.user.user_id, user, frames::ID_CHARS);
            return received::logout;
        }
        if (!check_taken(w, text, frames::transport::tcp)) return received::failed;
        if (w->type == FRAME_LOGON && w->kept && !tcp::bind_user_connection(w->conn, w->id))
            continue;
        return received::frame;
    }
}

}  // namespace server
