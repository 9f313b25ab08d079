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

constexpr int RETRY_MS = 10;
constexpr int SECOND_SEND_DELAY_MS = 20;

// Marks a send on the slot for its duration (see close_slot_socket).
struct sending {
    explicit sending(conn_slot& s) : slot(s) { slot.senders.fetch_add(1); }
    ~sending() { slot.senders.fetch_sub(1); }
    sending(const sending&) = delete;
    sending& operator=(const sending&) = delete;
    conn_slot& slot;
};

bool still_connected(const frame_origin& from, plat::socket_t sock) {
    if (from.slot >= SLOT_COUNT) return false;
    const conn_slot& s = g_slots[from.slot];
    const std::uint32_t before = s.serial.load();
    const bool same = s.sock.load() == sock;
    return same && before == from.serial && s.serial.load() == from.serial;
}

}  // namespace

std::uint32_t tcp_read_frame(char* user_id, plat::socket_t* sock, plat::sockaddr_v4* peer,
                             std::uint8_t* frame, std::uint32_t capacity) {
    host_call call;
    if (!call.ok || capacity < MAX_TCP_FRAME || queue_looks_empty()) return 0;
    bool waiting = false;
    for (;;) {
        std::uint32_t length = 0;
        frame_origin from{};
        if (queue_pop(frame, &length, user_id, sock, &from)) {
            if (*sock == plat::NO_SOCKET) return length;  // a logout made by the layer
            if (still_connected(from, *sock)) {
                *peer = slot_get_peer(&g_slots[from.slot]);
                return length;
            }
            // The connection has gone since the frame came: dropped, even
            // when a new connection got the same socket number meanwhile.
        }
        if (server::work_mode() != WORK_MODE_NONBLOCKING) return 0;
        // Waits for the next deliverable frame, as long as the host does
        // not cancel and the layer runs.
        if (!waiting) {
            server::g_read_cancel.store(false);
            waiting = true;
        }
        plat::sleep_ms(RETRY_MS);
        if (server::g_read_cancel.load() || !g_up.load()) return 0;
    }
}

int tcp_send(const char* user_id, const std::uint8_t* frame, std::int32_t length) {
    host_call call;
    if (!call.ok || !user_id || length < 0) return 0;
    const int i = find_slot_by_id(user_id);
    if (i < 0) return 0;
    sending on(g_slots[i]);
    const plat::socket_t s = g_slots[i].sock.load();
    if (s == plat::NO_SOCKET) return 0;
    const int sent = plat::sock_send(s, frame, length);
    if (sent == plat::SOCK_FAIL) return 0;
    if (sent >= length) return 1;
    plat::sleep_ms(SECOND_SEND_DELAY_MS);
    // The rest only on the connection it began on, never to the terminal
    // that may hold the slot by now.
    if (g_slots[i].sock.load() == s) plat::sock_send(s, frame + sent, length - sent);
    return 1;
}

void bind_user_connection(plat::socket_t sock, const char* user_id) {
    host_call call;
    if (!call.ok || !user_id) return;
    // An older connection of the same user goes, without a logout.
    for (int i = find_slot_by_id(user_id); i >= 0; i = find_slot_by_id(user_id, i + 1)) {
        const plat::socket_t s = g_slots[i].sock.load();
        if (s == plat::NO_SOCKET || s == sock) continue;
        close_listed_slot(static_cast<std::uint16_t>(i));
        break;
    }
    const int mine = find_slot_by_sock(sock);
    if (mine >= 0) slot_set_id(&g_slots[mine], user_id);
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
