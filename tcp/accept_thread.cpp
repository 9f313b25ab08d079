#include "tcp/accept_thread.h"

#include "server/service.h"
#include "tcp/conn_slots.h"
#include "tcp/layer_state.h"
#include "tcp/workers.h"

namespace tcp {
namespace {

// The thread waits for a connection in slices, so that it sees the stop
// flag without the listening socket being closed under it: the stop closes
// that socket only once this thread has ended.
constexpr int ACCEPT_SLICE_MS = 100;
// After a transient accept failure (no descriptor or memory left, a
// connection gone before it was taken) the thread waits this long and goes
// on: the service stays reachable once the shortage ends.
constexpr int TRANSIENT_PAUSE_MS = 100;

bool transient(int error) {
    switch (error) {
        case plat::ERR_MFILE:        // EMFILE, ENFILE, WSAEMFILE
        case plat::ERR_NOBUFS:       // ENOBUFS, ENOMEM, WSAENOBUFS
        case plat::ERR_CONNABORTED:  // the peer gave up while queued
        case plat::ERR_CONNRESET:
        case plat::ERR_NETDOWN:      // errors of the new connection, as Linux reports them
        case plat::ERR_NETUNREACH:
        case plat::ERR_HOSTUNREACH:
        case plat::ERR_HOSTDOWN:
        case plat::ERR_TIMEDOUT:
            return true;
        default:
            return false;
    }
}

}  // namespace

void accept_thread_proc(void*) {
    while (!g_stop.load()) {
        const plat::socket_t listener = server::service_socket();
        const int ready = plat::sock_wait_readable(listener, ACCEPT_SLICE_MS);
        if (ready == 0) continue;
        plat::sockaddr_v4 peer{};
        const plat::socket_t s =
            ready == 1 ? plat::sock_accept(listener, &peer) : plat::NO_SOCKET;
        if (s != plat::NO_SOCKET) {
            assign_connection(s, peer);
        } else if (ready == 1 && transient(plat::last_error())) {
            plat::sleep_ms(TRANSIENT_PAUSE_MS);
        } else {
            g_stop.store(true);  // no further connection until a new start
            return;
        }
    }
}

void assign_connection(plat::socket_t sock, plat::sockaddr_v4 peer) {
    if (g_stop.load()) {
        plat::sock_close(sock);
        return;
    }
    int free_slot = -1;
    for (int i = 0; i < SLOT_COUNT && free_slot < 0; ++i)
        if (g_slots[i].sock.load() == plat::NO_SOCKET) free_slot = i;
    if (free_slot < 0) {  // all busy: refused by closing it
        plat::sock_close(sock);
        return;
    }
    // Every send to a terminal is bounded in time: one that stops reading
    // cannot hold a host thread.
    plat::sock_set_send_timeout(sock, SEND_TIMEOUT_MS);
    conn_slot& s = g_slots[free_slot];
    s.rx_len = 0;
    s.last_rx_ms = plat::monotonic_ms();
    slot_set_peer(&s, peer);
    slot_set_id(&s, nullptr);
    s.serial.fetch_add(1);
    s.sock.store(sock);  // busy from here on
    if (!give_to_worker(static_cast<std::uint16_t>(free_slot))) {
        s.sock.store(plat::NO_SOCKET);
        plat::sock_close(sock);
    }
}

}  // namespace tcp
