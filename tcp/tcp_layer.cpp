// Start and stop of the TCP layer: the slot table, the workers, the queue
// and the accept thread come up together and go down together.
#include "tcp/tcp_layer.h"

#include "tcp/accept_thread.h"
#include "tcp/layer.h"
#include "tcp/workers.h"

#include <new>

namespace tcp {
namespace {

// The one layer of the process: set by a successful start; cleared by the
// stop just before it frees the layer, which it does only once no host call
// is inside. Written by the host thread that starts and stops the service.
std::atomic<layer*> g_layer{nullptr};
// Host calls inside the layer. Not a member of it: a call counts itself
// before it looks the layer up, so the count outlives every layer.
std::atomic<int> g_host_calls{0};

constexpr int HOST_CALL_POLL_MS = 5;

// Ends the workers of a start that failed after they were made.
void end_workers(layer& l) {
    l.stop.store(true);
    stop_workers(l);
    wait_workers(l);
    free_workers(l);
}

}  // namespace

host_call_guard::host_call_guard() {
    g_host_calls.fetch_add(1);
    l_ = g_layer.load();
}

host_call_guard::~host_call_guard() { g_host_calls.fetch_sub(1); }

int host_calls_inside() { return g_host_calls.load(); }

bool start_layer(const layer_config& config) {
    // One layer at a time; one left by a stop that gave up stays.
    if (g_layer.load()) return false;
    layer* l = new (std::nothrow) layer;
    if (!l) return false;
    l->config = config;
    clear_slots(l->slots);
    // Each part is made once the ones it uses exist (the queue before any
    // thread that pushes), and a failure undoes those made, last first.
    if (queue_init(l->queue)) {
        if (create_workers(*l)) {
            l->accept_waits = plat::wait_set_create();
            if (l->accept_waits && plat::wait_set_add(l->accept_waits, config.listener, 0)) {
                l->accept_thread = plat::thread_start(accept_thread_main, l, THREAD_STACK_BYTES);
                if (l->accept_thread) {
                    g_layer.store(l);
                    l->up.store(true);
                    return true;
                }
            }
            plat::wait_set_destroy(l->accept_waits);
            end_workers(*l);
        }
        queue_release(l->queue);
    }
    delete l;
    return false;
}

bool take_refusal(refusal_info* out) {
    host_call_guard call;
    layer* const l = call.running();
    return l && take_note(l->refusals, out);
}

void idle_timeout_changed() {
    host_call_guard call;
    if (layer* l = call.running()) wake_workers(*l);
}

void stop_layer() {
    layer* const l = g_layer.load();
    if (!l) return;
    l->up.store(false);
    l->stop.store(true);
    stop_workers(*l);
    // Woken, the accept thread sees the stop flag; the listening socket is
    // closed after it has ended, so it never accepts on a closed (or
    // reused) descriptor.
    plat::wait_set_wake(l->accept_waits);
    if (l->accept_thread && plat::thread_join(l->accept_thread, -1)) l->accept_thread = nullptr;
    if (l->config.listener != plat::NO_SOCKET) {
        plat::wait_set_remove(l->accept_waits, l->config.listener);
        plat::sock_close(l->config.listener);
    }
    l->config.listener = plat::NO_SOCKET;
    // A worker that still runs uses the slots, its record and the queue:
    // the layer stays (and no new start is made while it does).
    if (!wait_workers(*l)) return;
    // Closing ends any send still blocked on a connection; then the host
    // calls inside the layer, which see it down, leave, and no new one
    // finds it.
    close_all_connections(*l);
    g_layer.store(nullptr);
    while (g_host_calls.load() != 0) plat::sleep_ms(HOST_CALL_POLL_MS);
    free_workers(*l);
    queue_release(l->queue);
    plat::wait_set_destroy(l->accept_waits);
    delete l;
}

}  // namespace tcp
