/*
 * Keeps the host's settings in independent atomics that any thread may read or change without a
 * lock. The setters store what they are given and check no range. The idle timeout and the logon
 * deadline also reach the TCP layer's waiting workers: their setters call
 * tcp::idle_timeout_changed after the store, and the workers read the values through pointers to
 * the atomics.
 */
#include "server/settings.h"

#include "quarn_dll.h"
#include "tcp/tcp_layer.h"

#include <atomic>

namespace server {
namespace {

// Constant-initialised: loading the library runs no code for them.
std::atomic<std::int32_t> g_work_mode{WORK_MODE_MESSAGE};
std::atomic<std::uint8_t> g_protocol{PROTOCOL_UDP};
std::atomic<std::int32_t> g_idle_timeout{0};
std::atomic<std::int32_t> g_address_logon_limit{0};
std::atomic<std::int32_t> g_logon_deadline{0};

}  // namespace

std::int32_t work_mode() { return g_work_mode.load(std::memory_order_relaxed); }
void set_work_mode(std::int32_t mode) { g_work_mode.store(mode, std::memory_order_relaxed); }

std::uint8_t protocol() { return g_protocol.load(std::memory_order_relaxed); }
void set_protocol(std::uint8_t p) { g_protocol.store(p, std::memory_order_relaxed); }

std::int32_t idle_timeout_seconds() { return g_idle_timeout.load(std::memory_order_relaxed); }
void set_idle_timeout_seconds(std::int32_t seconds) {
    // Stored before the call below: a worker woken first could work out its next wait from the old
    // timeout.
    g_idle_timeout.store(seconds, std::memory_order_relaxed);
    tcp::idle_timeout_changed();  // its workers wait until the nearest deadline
}
// A pointer, not a copy, so a later change is seen; the atomic is static and outlives every start
// and stop.
const std::atomic<std::int32_t>* idle_timeout_source() { return &g_idle_timeout; }

std::int32_t address_logon_limit() { return g_address_logon_limit.load(std::memory_order_relaxed); }
void set_address_logon_limit(std::int32_t users) {
    g_address_logon_limit.store(users, std::memory_order_relaxed);
}
void set_logon_deadline_seconds(std::int32_t seconds) {
    g_logon_deadline.store(seconds, std::memory_order_relaxed);
    tcp::idle_timeout_changed();  // the workers wait until the nearest deadline
}
const std::atomic<std::int32_t>* logon_deadline_source() { return &g_logon_deadline; }

}  // namespace server
