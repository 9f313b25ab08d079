#include "tcp/accept_thread.h"

#include "server/settings.h"
#include "tcp/conn_slots.h"
#include "tcp/layer_state.h"
#include "tcp/workers.h"

namespace tcp {
namespace {

// The thread waits for a connection in slices, so that it sees the stop
// flag without the listening socket being closed under it: the stop closes
// that socket only once this thread has ended.
constexpr int ACCEPT_SLICE_MS = 100;

}  // namespace

void accept_thread_proc(void*) {
    while (!g_stop.load()) {
        const plat::socket_t listener = server::server_socket();
        const int ready = plat::sock_wait_readable(listener, ACCEPT_SLICE_MS);
        if (ready == 0) continue;
        plat::sockaddr_v4 peer{};
        const plat::socket_t s =
            ready == 1 ? plat::sock_accept(listener, &peer) : plat::NO_SOCKET;
        if (s == plat::NO_SOCKET) {
            g_stop.store(true);  // no further connection until a new start
            return;
        }
        assign_connection(s, peer);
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
    conn_slot& s = g_slots[free_slot];
    s.rx_len = 0;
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
