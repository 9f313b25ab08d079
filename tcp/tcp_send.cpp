// The host's side of the connections: the read of queued frames, the send
// by user id, and the binding of user ids to connections.
#include "tcp/tcp_layer.h"

#include "quarn_dll.h"
#include "server/settings.h"
#include "tcp/conn_slots.h"
#include "tcp/frame_queue.h"
#include "tcp/layer_state.h"
#include "tcp/workers.h"

#include <cstring>

namespace tcp {
namespace {

constexpr int SECOND_SEND_DELAY_MS = 20;

// Marks a send on the slot for its duration (see close_slot_socket).
struct sending {
    explicit sending(conn_slot& s) : slot(s) { slot.senders.fetch_add(1); }
    ~sending() { slot.senders.fetch_sub(1); }
    sending(const sending&) = delete;
    sending& operator=(const sending&) = delete;
    conn_slot& slot;
};

// A send timed out: the terminal has stopped taking what it is sent.
bool timed_out(int error) {
    return error == plat::ERR_WOULDBLOCK || error == plat::ERR_TIMEDOUT;
}

// Sends the frame on the slot's socket s, as the one send and the one retry
// of the rest allow. 1 sent; 0 not sent; -1 the connection is dead (a send
// timed out, or the rest of a frame could not follow its start).
int send_on(conn_slot& slot, plat::socket_t s, const std::uint8_t* frame, std::int32_t length) {
    sending on(slot);
    const int sent = plat::sock_send(s, frame, length);
    if (sent == plat::SOCK_FAIL) return timed_out(plat::last_error()) ? -1 : 0;
    if (sent >= length) return 1;
    plat::sleep_ms(SECOND_SEND_DELAY_MS);
    // The rest only on the connection it began on, never to the terminal
    // that may hold the slot by now.
    if (slot.sock.load() != s) return 1;
    const int rest = plat::sock_send(s, frame + sent, length - sent);
    return rest == length - sent ? 1 : -1;
}

}  // namespace

std::uint32_t tcp_read_frame(char* user_id, conn_ref* conn, plat::sockaddr_v4* peer,
                             std::uint8_t* frame, std::uint32_t capacity) {
    host_call call;
    if (!call.ok || capacity < MAX_TCP_FRAME) return 0;
    std::uint32_t length = 0;
    frame_origin from{};
    // Frames of connections that have gone since they came are passed over:
    // one read skips them all, however many wait.
    while (queue_pop(frame, &length, user_id, &conn->sock, &from)) {
        conn->slot = from.slot;
        conn->serial = from.serial;
        if (conn->sock == plat::NO_SOCKET) return length;  // a logout made by the layer
        // Dropped even when a new connection got the same socket number.
        if (from.slot < SLOT_COUNT && slot_holds(g_slots[from.slot], conn->sock, from.serial)) {
            *peer = slot_get_peer(&g_slots[from.slot]);
            return length;
        }
    }
    return 0;
}

int tcp_send(const char* user_id, const std::uint8_t* frame, std::int32_t length) {
    host_call call;
    if (!call.ok || !user_id || length < 0) return 0;
    const int i = find_slot_by_id(user_id);
    if (i < 0) return 0;
    conn_slot& slot = g_slots[i];
    const std::uint32_t serial = slot.serial.load();
    const plat::socket_t s = slot.sock.load();
    if (s == plat::NO_SOCKET) return 0;
    const int r = send_on(slot, s, frame, length);
    if (r >= 0) return r;
    // Closed once no send is inside, so that the close does not wait for
    // this very call.
    close_dead_connection(static_cast<std::uint16_t>(i), s, serial);
    return 0;
}

bool bind_user_connection(const conn_ref& conn, const char* user_id) {
    host_call call;
    if (!call.ok || !user_id || conn.slot >= SLOT_COUNT) return false;
    // An older connection of the same user goes, without a logout.
    for (int i = find_slot_by_id(user_id); i >= 0; i = find_slot_by_id(user_id, i + 1)) {
        const plat::socket_t s = g_slots[i].sock.load();
        if (s == plat::NO_SOCKET || s == conn.sock) continue;
        close_listed_slot(static_cast<std::uint16_t>(i));
        break;
    }
    return bind_listed_slot(conn.slot, conn.sock, conn.serial, user_id);
}

void unbind_user(const char* user_id) {
    host_call call;
    if (!call.ok || !user_id) return;
    const int i = find_slot_by_id(user_id);
    if (i >= 0) slot_set_id(&g_slots[i], nullptr);
}

void close_user_connection(const char* user_id) {
    host_call call;
    if (!call.ok || !user_id) return;
    const int i = find_slot_by_id(user_id);
    if (i >= 0) close_listed_slot(static_cast<std::uint16_t>(i));
}

}  // namespace tcp
