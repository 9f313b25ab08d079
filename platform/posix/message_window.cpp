// The message window: on Linux it stands in for the host's window. The
// library posts its notifications here; the host takes them with
// get_window_message, or waits on message_window_fd in its own loop.
//
// The eventfd is signalled only when the queue goes from empty to non-empty
// and drained when it empties (both under the queue's mutex), so the
// descriptor is readable exactly while a message waits, and a busy host pays
// no system call per message.
#include "quarn_dll.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int QUEUE_CAPACITY = 10000;  // like a Windows thread's message queue

struct window_message {
    std::uint32_t message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
};

struct message_window {
    pthread_mutex_t mutex;
    int event_fd;
    int head;   // index of the oldest message
    int count;  // messages waiting
    window_message ring[QUEUE_CAPACITY];
    message_window* next;  // in the list of live windows
};

// Live windows, so that a post to a destroyed or unknown handle fails
// safely instead of touching freed memory (as PostMessageA does with a
// stale window handle). Posts and takes only read the list, from many
// threads at once; create and destroy change it, and a waiting change goes
// before new readers so that it is not held off by a busy stream of posts.
pthread_rwlock_t g_windows_lock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
message_window* g_windows = nullptr;

bool is_live(const message_window* w) {
    for (const message_window* p = g_windows; p; p = p->next)
        if (p == w) return true;
    return false;
}

std::int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Takes the oldest message; the caller holds the mutex and count > 0.
void take_locked(message_window* w, window_message* out) {
    *out = w->ring[w->head];
    w->head = (w->head + 1) % QUEUE_CAPACITY;
    if (--w->count == 0) {
        std::uint64_t v;
        ssize_t r = ::read(w->event_fd, &v, sizeof v);
        (void)r;  // non-blocking; it only clears the signal
    }
}

// False when the queue is full.
bool post_locked(message_window* w, const window_message& m) {
    if (w->count >= QUEUE_CAPACITY) return false;
    w->ring[(w->head + w->count) % QUEUE_CAPACITY] = m;
    if (++w->count == 1) {
        std::uint64_t one = 1;
        ssize_t r = ::write(w->event_fd, &one, sizeof one);
        (void)r;  // cannot block: the counter is far from its limit
    }
    return true;
}

}  // namespace

namespace plat {

bool post_message(void* window, std::uint32_t message, std::uintptr_t wparam,
                  std::intptr_t lparam) {
    return post_messages(window, message, wparam, lparam, 1) == 1;
}

int post_messages(void* window, std::uint32_t message, std::uintptr_t wparam,
                  std::intptr_t lparam, int count) {
    message_window* w = static_cast<message_window*>(window);
    if (!w || count <= 0) return 0;
    int posted = 0;
    pthread_rwlock_rdlock(&g_windows_lock);
    if (is_live(w)) {
        pthread_mutex_lock(&w->mutex);
        const window_message m{message, wparam, lparam};
        while (posted < count && post_locked(w, m)) ++posted;
        pthread_mutex_unlock(&w->mutex);
    }
    pthread_rwlock_unlock(&g_windows_lock);
    return posted;
}

}  // namespace plat

extern "C" {

QUARN_API void* create_message_window(void) {
    message_window* w = new (std::nothrow) message_window;
    if (!w) return nullptr;
    w->event_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (w->event_fd < 0) {
        delete w;
        return nullptr;
    }
    pthread_mutex_init(&w->mutex, nullptr);
    w->head = 0;
    w->count = 0;
    pthread_rwlock_wrlock(&g_windows_lock);
    w->next = g_windows;
    g_windows = w;
    pthread_rwlock_unlock(&g_windows_lock);
    return w;
}

QUARN_API void destroy_message_window(void* window) {
    message_window* w = static_cast<message_window*>(window);
    if (!w) return;
    pthread_rwlock_wrlock(&g_windows_lock);
    bool found = false;
    for (message_window** p = &g_windows; *p; p = &(*p)->next) {
        if (*p == w) {
            *p = w->next;
            found = true;
            break;
        }
    }
    pthread_rwlock_unlock(&g_windows_lock);
    if (!found) return;
    // A call that found the window live before it was unlinked may still
    // hold its mutex.
    pthread_mutex_lock(&w->mutex);
    pthread_mutex_unlock(&w->mutex);
    ::close(w->event_fd);
    pthread_mutex_destroy(&w->mutex);
    delete w;
}

QUARN_API int message_window_fd(void* window) {
    message_window* w = static_cast<message_window*>(window);
    pthread_rwlock_rdlock(&g_windows_lock);
    const int fd = is_live(w) ? w->event_fd : -1;
    pthread_rwlock_unlock(&g_windows_lock);
    return fd;
}

QUARN_API int32_t get_window_message(void* window, uint32_t* message, uintptr_t* wparam,
                                     intptr_t* lparam, int32_t timeout_ms) {
    message_window* w = static_cast<message_window*>(window);
    const std::int64_t deadline = timeout_ms > 0 ? now_ms() + timeout_ms : 0;
    for (;;) {
        // A destroyed handle is refused, never read: it may be freed.
        pthread_rwlock_rdlock(&g_windows_lock);
        if (!is_live(w)) {
            pthread_rwlock_unlock(&g_windows_lock);
            return -1;
        }
        pthread_mutex_lock(&w->mutex);
        pthread_rwlock_unlock(&g_windows_lock);
        const int event_fd = w->event_fd;
        if (w->count > 0) {
            window_message m;
            take_locked(w, &m);
            pthread_mutex_unlock(&w->mutex);
            if (message) *message = m.message;
            if (wparam) *wparam = m.wparam;
            if (lparam) *lparam = m.lparam;
            return 1;
        }
        pthread_mutex_unlock(&w->mutex);

        int wait_ms;
        if (timeout_ms < 0) {
            wait_ms = -1;
        } else if (timeout_ms == 0) {
            return 0;
        } else {
            std::int64_t left = deadline - now_ms();
            if (left <= 0) return 0;
            wait_ms = static_cast<int>(left);
        }
        // Another reader may take the message first; then wait again.
        pollfd p{event_fd, POLLIN, 0};
        int r = ::poll(&p, 1, wait_ms);
        if (r < 0 && errno != EINTR) return -1;
    }
}

}  // extern "C"
