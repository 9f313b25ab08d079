#include "server/idle_users.h"

#include "frames/frame_layout.h"
#include "server/settings.h"
#include "users/user_table.h"

#include <atomic>
#include <cstring>

namespace server {
namespace {

constexpr int NOTIFIER_PERIOD_MS = 1000;
// A notification that no read has answered with an idle logout after this
// long (the read took a datagram that came meanwhile, and none was left for
// the record) is sent again.
constexpr std::int64_t RENOTIFY_MS = 5000;
constexpr std::size_t NOTIFIER_STACK = 64 * 1024;
constexpr std::intptr_t FD_READ_EVENT = 1;

// The notifier: exists while a UDP service runs in the message work mode.
// Set up and torn down by the start and the stop alone (one host thread).
struct notifier {
    plat::thread* thread = nullptr;
    plat::parker* parker = nullptr;
    std::atomic<bool> stopping{false};
    plat::socket_t sock = plat::NO_SOCKET;
    void* window = nullptr;
    std::uint32_t message = 0;
    // When the outstanding notification went out, or 0 when none is.
    std::atomic<std::int64_t> posted_at{0};
};
notifier g_notifier;

// The second in which the last scan found no user due.
std::atomic<std::uint32_t> g_none_due_in{0};

void post(notifier& n) {
    if (plat::post_message(n.window, n.message, static_cast<std::uintptr_t>(n.sock), FD_READ_EVENT))
        n.posted_at.store(plat::monotonic_ms());
}

void watch(void*) {
    notifier& n = g_notifier;
    while (!n.stopping.load()) {
        plat::park_for(n.parker, NOTIFIER_PERIOD_MS);
        if (n.stopping.load()) break;
        const std::int64_t at = n.posted_at.load();
        if (at != 0 && plat::monotonic_ms() - at < RENOTIFY_MS) continue;
        silent_user due;
        if (find_silent_user(&due)) post(n);
    }
}

}  // namespace

bool find_silent_user(silent_user* out) {
    const std::int32_t timeout_s = idle_timeout_seconds();
    if (timeout_s <= 0) return false;
    // Times are whole seconds: once a scan has found nobody due, none is
    // made again within the same second, so a busy read pays for one scan
    // a second at most.
    const std::uint32_t now = plat::now_seconds();
    if (g_none_due_in.load(std::memory_order_relaxed) == now) return false;
    if (const auto silent = users::find_silent(now, static_cast<std::uint32_t>(timeout_s))) {
        out->entry = silent->entry;
        out->index = silent->index;
        return true;
    }
    g_none_due_in.store(now, std::memory_order_relaxed);
    return false;
}

made_logout idle_logout(const silent_user& silent, bool socket_empty) {
    made_logout m{};
    std::memcpy(m.user.user_id, silent.entry.user_id, sizeof m.user.user_id);
    m.user.user_id[frames::ID_CHARS] = '\0';
    m.user.addr = silent.entry.addr;  // where the user was last heard from
    m.user.port = silent.entry.port;
    m.silent = true;
    m.index = silent.index;
    std::memcpy(m.last_time, silent.entry.last_time, sizeof m.last_time);
    m.socket_empty = socket_empty;
    return m;
}

void settle_idle_logout(const made_logout& m) {
    users::take_offline_if_unchanged(m.index, m.user.user_id, m.last_time);
    if (m.socket_empty) idle_notifier_socket_empty();
}

bool idle_notifier_start(plat::socket_t s, void* window, std::uint32_t message) {
    notifier& n = g_notifier;
    n.parker = plat::parker_create();
    if (!n.parker) return false;
    n.sock = s;
    n.window = window;
    n.message = message;
    n.posted_at.store(0);
    n.stopping.store(false);
    n.thread = plat::thread_start(watch, nullptr, NOTIFIER_STACK);
    if (!n.thread) {
        plat::parker_destroy(n.parker);
        n.parker = nullptr;
        return false;
    }
    return true;
}

void idle_notifier_stop() {
    notifier& n = g_notifier;
    if (!n.thread) return;
    n.stopping.store(true);
    plat::unpark(n.parker);
    plat::thread_join(n.thread, -1);
    n.thread = nullptr;
    plat::parker_destroy(n.parker);
    n.parker = nullptr;
}

void idle_notifier_socket_empty() {
    notifier& n = g_notifier;
    n.posted_at.store(0);
    if (!n.thread) return;
    silent_user due;
    if (find_silent_user(&due)) post(n);
}

}  // namespace server
