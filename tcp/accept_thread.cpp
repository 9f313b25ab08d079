#include "tcp/accept_thread.h"

#include "tcp/layer.h"
#include "tcp/workers.h"

namespace tcp {
namespace {

// After a transient accept failure (no descriptor or memory left, a
// connection gone before it was taken) the thread waits this long and goes
// on: the service stays reachable once the shortage ends.
constexpr int TRANSIENT_PAUSE_MS = 100;
// A claimed slot that no worker has room for (all hold 25 sockets, some of
// them closed by host threads and released at their worker's next round,
// which the close has begun) waits this long, in pauses of 1 ms, before the
// connection is refused.
constexpr int ROOM_WAIT_MS = 1000;

bool transient(int error) {
    switch (error) {
        case plat::ERR_MFILE:        // EMFILE, ENFILE, WSAEMFILE
        case plat::ERR_NOBUFS:       // ENOBUFS, ENOMEM, WSAENOBUFS
        case plat::ERR_CONNABORTED:  // the peer gave up while queued
        case plat::ERR_CONNRESET:
        case plat::ERR_NETDOWN:  // errors of the new connection, as Linux reports them
        case plat::ERR_NETUNREACH:
        case plat::ERR_HOSTUNREACH:
        case plat::ERR_HOSTDOWN:
        case plat::ERR_TIMEDOUT: return true;
        default: return false;
    }
}

}  // namespace

void accept_thread_main(void* arg) {
    layer& l = *static_cast<layer*>(arg);
    const plat::socket_t listener = l.config.listener;
    // The thread waits for a connection or the stop's wake-up, so that it
    // sees the stop flag without the listening socket being closed under
    // it: the stop closes that socket only once this thread has ended.
    while (!l.stop.load()) {
        std::uint32_t tag = 0;
        const int ready = plat::wait_set_wait(l.accept_waits, -1, &tag, 1);
        if (ready == 0) continue;  // woken: the stop, seen above
        const bool readable = ready == 1;
        plat::sockaddr_v4 peer{};
        const plat::socket_t s = readable ? plat::sock_accept(listener, &peer) : plat::NO_SOCKET;
        if (s != plat::NO_SOCKET) {
            assign_connection(l, s, peer);
        } else if (readable && transient(plat::last_error())) {
            plat::sleep_ms(TRANSIENT_PAUSE_MS);
        } else {
            l.stop.store(true);  // no further connection until a new start
            return;
        }
    }
}

std::optional<std::uint16_t> claim_slot(layer& l, plat::socket_t sock, plat::sockaddr_v4 peer) {
    const std::optional<std::uint16_t> free_slot = find_slot_by_sock(l.slots, plat::NO_SOCKET);
    if (!free_slot) return std::nullopt;
    // Every send to a terminal is bounded in time: one that stops reading
    // cannot hold a host thread.
    plat::sock_set_send_timeout(sock, SEND_TIMEOUT_MS);
    conn_slot& s = l.slots.slot[*free_slot];
    s.rx_len = 0;
    s.rx_uncut = s.rx_refused = false;  // rx_waiting was given back at its close
    s.last_rx_ms = plat::monotonic_ms();
    s.accepted_ms = s.last_rx_ms;
    slot_set_peer(&s, peer);
    slot_forget_ids(&s);
    s.serial.fetch_add(1);
    s.sock.store(sock);  // busy from here on
    return free_slot;
}

void assign_connection(layer& l, plat::socket_t sock, plat::sockaddr_v4 peer) {
    if (l.stop.load()) {
        plat::sock_close(sock);
        return;
    }
    const std::optional<std::uint16_t> slot = claim_slot(l, sock, peer);
    if (!slot) {  // all busy: refused by closing it
        plat::sock_close(sock);
        refuse(l, REFUSED_SLOTS_FULL, peer);
        return;
    }
    for (int waited = 0; !give_to_worker(l, *slot); ++waited) {
        if (waited == ROOM_WAIT_MS || l.stop.load()) {
            l.slots.slot[*slot].sock.store(plat::NO_SOCKET);
            plat::sock_close(sock);
            return;
        }
        plat::sleep_ms(1);
    }
}

}  // namespace tcp
