// The host's side of the connections: the read of queued frames, the send
// by user id, and the binding of user ids to connections.
#include "tcp/tcp_layer.h"

#include "frames/frame_codec.h"
#include "tcp/conn_slots.h"
#include "tcp/frame_queue.h"
#include "tcp/layer.h"
#include "tcp/workers.h"

#include <cstring>
#include <optional>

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
bool timed_out(int error) { return error == plat::ERR_WOULDBLOCK || error == plat::ERR_TIMEDOUT; }

// dead: a send timed out, or the rest of a frame could not follow its start.
enum class send_result { sent, not_sent, dead };

// Sends the frame on the slot's socket s, as the one send and the one retry
// of the rest allow.
send_result send_on(conn_slot& slot, plat::socket_t s, const std::uint8_t* frame,
                    std::int32_t length) {
    sending on(slot);
    const int sent = plat::sock_send(s, frame, length);
    if (sent == plat::SOCK_FAIL)
        return timed_out(plat::last_error()) ? send_result::dead : send_result::not_sent;
    if (sent >= length) return send_result::sent;
    plat::sleep_ms(SECOND_SEND_DELAY_MS);
    // The rest only on the connection it began on, never to the terminal
    // that may hold the slot by now.
    if (slot.sock.load() != s) return send_result::sent;
    const int rest = plat::sock_send(s, frame + sent, length - sent);
    return rest == length - sent ? send_result::sent : send_result::dead;
}

}  // namespace

std::uint32_t read_frame(char* user_id, conn_id* conn, plat::sockaddr_v4* peer, bool* bound,
                         std::uint8_t* frame, std::uint32_t capacity) {
    host_call_guard call;
    layer* const l = call.running();
    if (!l || capacity < frames::MAX_FRAME_LEN) return 0;
    // The host has just taken a notification: there is room for one.
    if (l->untold.load(std::memory_order_relaxed) > 0) notify_frames_waiting(*l, 0);
    std::uint32_t length = 0;
    // Frames of connections that have gone since they came are passed over:
    // one read skips them all, however many wait.
    while (queue_pop(l->queue, frame, &length, user_id, conn)) {
        if (conn->sock == plat::NO_SOCKET) return length;  // a logout made by the layer
        // Dropped even when a new connection got the same socket number.
        if (conn->slot < SLOT_COUNT && slot_holds(l->slots.slot[conn->slot], *conn)) {
            conn_slot& s = l->slots.slot[conn->slot];
            *bound = slot_get_origin(&s, user_id, peer);
            return length;
        }
    }
    return 0;
}

bool send_to_user(const char* user_id, const std::uint8_t* frame, std::int32_t length) {
    host_call_guard call;
    layer* const l = call.running();
    if (!l || !user_id || length < 0) return false;
    const std::optional<std::uint16_t> i = find_slot_by_id(l->slots, user_id);
    if (!i) return false;
    conn_slot& slot = l->slots.slot[*i];
    const conn_id c = slot_conn(slot, *i);
    if (c.sock == plat::NO_SOCKET) return false;
    const send_result r = send_on(slot, c.sock, frame, length);
    if (r != send_result::dead) return r == send_result::sent;
    // Closed once no send is inside, so that the close does not wait for
    // this very call.
    close_dead_connection(*l, c);
    return false;
}

bool bind_user_connection(const conn_id& conn, const char* user_id) {
    host_call_guard call;
    layer* const l = call.running();
    if (!l || !user_id || conn.slot >= SLOT_COUNT) return false;
    // An older connection of the same user goes, without a logout.
    for (std::optional<std::uint16_t> i = find_slot_by_id(l->slots, user_id); i;
         i = find_slot_by_id(l->slots, user_id, *i + 1)) {
        const plat::socket_t s = l->slots.slot[*i].sock.load();
        if (s == plat::NO_SOCKET || s == conn.sock) continue;
        close_listed_slot(*l, *i);
        break;
    }
    return bind_listed_slot(*l, conn, user_id);
}

void unbind_user(const char* user_id) {
    host_call_guard call;
    layer* const l = call.running();
    if (!l || !user_id) return;
    if (const std::optional<std::uint16_t> i = find_slot_by_id(l->slots, user_id))
        slot_set_id(&l->slots.slot[*i], nullptr);
}

void close_user_connection(const char* user_id) {
    host_call_guard call;
    layer* const l = call.running();
    if (!l || !user_id) return;
    if (const std::optional<std::uint16_t> i = find_slot_by_id(l->slots, user_id))
        close_listed_slot(*l, *i);
}

}  // namespace tcp
