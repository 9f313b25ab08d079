// Start and stop of the TCP layer: the slot table, the workers, the queue
// and the accept thread come up together and go down together.
#include "tcp/tcp_layer.h"

#include "quarn_dll.h"
#include "server/service.h"
#include "server/settings.h"
#include "tcp/accept_thread.h"
#include "tcp/conn_slots.h"
#include "tcp/frame_queue.h"
#include "tcp/layer_state.h"
#include "tcp/workers.h"

namespace tcp {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_up{false};
std::atomic<int> g_host_calls{0};

namespace {

plat::thread* g_accept_thread = nullptr;
constexpr int HOST_CALL_POLL_MS = 5;

}  // namespace

void notify_host() {
    if (server::work_mode() != WORK_MODE_MESSAGE) return;
    plat::post_message(server::notify_window(), server::notify_message(), 0, 0);
}

int tcp_service_init() {
    // One layer at a time; a table left by a stop that gave up stays.
    if (g_up.load() || g_slots) return 0;
    if (alloc_slots() == 0) return 0;
    // The queue and its lock exist before any thread that pushes.
    if (queue_init() == 0) {
        free_slots();
        return 0;
    }
    if (create_workers() == 0) {
        queue_release();
        free_slots();
        return 0;
    }
    g_stop.store(false);
    if (!g_accept_thread) {
        g_accept_thread = plat::thread_start(accept_thread_proc, nullptr, THREAD_STACK_BYTES);
        if (!g_accept_thread) {
            g_stop.store(true);
            stop_workers();
            wait_workers();
            free_workers();
            queue_release();
            free_slots();
            return 0;
        }
    }
    g_up.store(true);
    return 1;
}

void tcp_service_stop() {
    if (!g_slots) return;
    g_up.store(false);
    g_stop.store(true);
    stop_workers();
    // The accept thread sees the stop flag within its slice; the listening
    // socket is closed after it has ended, so it never accepts on a closed
    // (or reused) descriptor.
    if (g_accept_thread && plat::thread_join(g_accept_thread, -1) == 1) g_accept_thread = nullptr;
    const plat::socket_t listener = server::service_socket();
    if (listener != plat::NO_SOCKET) plat::sock_close(listener);
    // A worker that still runs uses the slots, its record and the queue:
    // they stay allocated (and no new start is made while they do).
    if (!wait_workers()) return;
    // Closing ends any send still blocked on a connection; then the host
    // calls inside the layer, which see g_up cleared, have left.
    close_all_connections();
    while (g_host_calls.load() != 0) plat::sleep_ms(HOST_CALL_POLL_MS);
    free_workers();
    free_slots();
    queue_release();
}

}  // namespace tcp
