// State of the TCP layer as a whole, shared by its threads and the host's.
#pragma once

#include <atomic>
#include <cstddef>

namespace tcp {

// Set by the stop, and by the accept thread when accepting fails.
extern std::atomic<bool> g_stop;
// True from a successful start until the stop begins.
extern std::atomic<bool> g_up;
// Host calls inside the layer; the stop frees nothing while one runs.
extern std::atomic<int> g_host_calls;

// Marks one host call for its duration; ok tells whether the layer is up.
// The count goes up before the test, so a stop that has cleared g_up sees
// the call and waits for it (both are sequentially consistent).
struct host_call {
    host_call() {
        g_host_calls.fetch_add(1);
        ok = g_up.load();
    }
    ~host_call() { g_host_calls.fetch_sub(1); }
    host_call(const host_call&) = delete;
    host_call& operator=(const host_call&) = delete;
    bool ok;
};

// The layer's threads need little stack: their buffers live in the slots
// and the nodes.
constexpr std::size_t THREAD_STACK_BYTES = 64 * 1024;

// In the message work mode, tells the host's window that a frame waits.
void notify_host();

}  // namespace tcp
