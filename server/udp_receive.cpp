#include "server/udp_receive.h"

#include "server/idle_users.h"
#include "server/service.h"
#include "server/settings.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace server {
namespace {

constexpr int WAIT_SLICE_MS = 1000;
// After a failed wait (as on a closed socket) the loop pauses this long
// instead of spinning; a cancel still ends it within a slice.
constexpr int FAILED_WAIT_PAUSE_MS = 100;
// The wait found a user fallen silent instead of a datagram.
constexpr int SILENT_USER_DUE = -2;

// Set by a cancel (any thread); cleared when a wait begins.
std::atomic<bool> g_cancel{false};

// The datagram's size, SOCK_FAIL, 0 when cancelled, or SILENT_USER_DUE.
int wait_and_receive(plat::socket_t s, read_work* w, silent_user* silent) {
    g_cancel.store(false);
    for (;;) {
        if (find_silent_user(silent)) return SILENT_USER_DUE;
        const plat::wait_result ready = plat::sock_wait_readable(s, WAIT_SLICE_MS);
        if (ready == plat::wait_result::readable) {
            std::uint32_t waiting = 0;
            plat::sock_pending(s, &waiting);
            // With nothing counted, a zero-length datagram (or a pending
            // error) makes the socket readable: receiving consumes it, and a
            // datagram that slipped in meanwhile is kept.
            const int n = plat::sock_recvfrom(s, w->frame, frames::MAX_FRAME_LEN, &w->from);
            if (waiting > 0 ? n != 0 : n > 0) return n;
        } else if (ready == plat::wait_result::failed) {
            plat::sleep_ms(FAILED_WAIT_PAUSE_MS);
        }
        if (g_cancel.load()) return 0;
    }
}

}  // namespace

received receive_udp(read_work* w, char* text) {
    silent_user silent;
    const plat::socket_t s = service_socket();
    if (work_mode() == WORK_MODE_BLOCKING) {
        const int n = wait_and_receive(s, w, &silent);
        if (n == SILENT_USER_DUE) {
            w->logout = idle_logout(silent, false);
            return received::logout;
        }
        w->take_frame(n);
    } else {
        w->take_frame(plat::sock_recvfrom(s, w->frame, frames::MAX_FRAME_LEN, &w->from));
    }
    const int error = plat::last_error();
    plat::udp_notify_received(s);
    if (w->n == plat::SOCK_FAIL) {
        // Nothing waits: a user fallen silent is the news of this read.
        if (error == plat::ERR_WOULDBLOCK) {
            if (find_silent_user(&silent)) {
                w->logout = idle_logout(silent, true);
                return received::logout;
            }
            idle_notifier_socket_empty();
        }
        if (text) std::sprintf(text, "Error occurred during read,errorcode:%d\r\n", error);
        return received::failed;
    }
    if (w->n < MIN_FRAME_BYTES) return received::nothing;
    w->bound = true;  // the protocol gives no way to tell
    return check_taken(w, text, frames::transport::udp) ? received::frame : received::failed;
}

void cancel_udp_wait() { g_cancel.store(true); }

}  // namespace server
