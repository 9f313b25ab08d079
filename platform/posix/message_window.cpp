// The message window: on Linux it stands in for the host's window. The
// library posts its notifications here; the host takes them with
// get_window_message, or waits on message_window_fd in its own loop.
//
// The eventfd is signalled only when the queue goes from empty to non-empty
// and drained when it empties (both under the queue's mutex), so it is
// readable exactly while a message waits, and a busy host pays no system
// call per message. Messages alike in a row wait as one run, and a reader
// takes a run whole: a busy host meets the posting threads' lock once per
// run, not once per message. The descriptor hosts wait on is an epoll set holding
// the eventfd and, while there is one, a source (window_source.h): the UDP
// server socket's read notification, which so reaches the host's wait
// without a thread in between.
#include "platform/platform.h"
#include "platform/posix/window_source.h"
#include "quarn_dll.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int QUEUE_CAPACITY = 10000;  // like a Windows thread's message queue

struct window_message {
    std::uint32_t message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
};

bool operator==(const window_message& a, const window_message& b) {
    return a.message == b.message && a.wparam == b.wparam && a.lparam == b.lparam;
}

// Messages in a row that are the same message: the TCP layer posts one per
// frame, all alike, so a post of n of them and a take of them all are one
// step each.
struct message_run {
    window_message m;
    int count;
};

// The messages wait as runs in a ring under mutex, which the posting
// threads take. A reader takes the oldest run whole into the readers'
// share and hands its messages out one per call under read_mutex, which
// only readers take (always before mutex): the posters' lock is met once
// per run, not per message.
struct message_window {
    pthread_mutex_t mutex;  // the runs, queued, signalled, the source
    int event_fd;
    int wait_fd;     // epoll: event_fd and the source; message_window_fd
    int head;        // index of the oldest run
    int run_count;   // runs waiting
    int queued;      // messages in them
    bool signalled;  // event_fd written since it was last drained
    message_run runs[QUEUE_CAPACITY];
    int source_fd;  // -1: none
    window_message source_message;
    pthread_mutex_t read_mutex;  // taking
    message_run taking;          // the readers' share, taken from the runs
    // taking.count, also read by posters for the bound (without read_mutex)
    std::atomic<int> taking_count;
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

// Drains the eventfd once nothing waits; the caller holds the mutex and
// read_mutex.
void drain_if_empty_locked(message_window* w) {
    if (w->queued != 0 || w->taking.count != 0 || !w->signalled) return;
    std::uint64_t v;
    ssize_t r = ::read(w->event_fd, &v, sizeof v);
    (void)r;  // non-blocking; it only clears the signal
    w->signalled = false;
}

// The oldest run into the readers' share, which is empty; the caller holds
// read_mutex. False when no run waits.
bool take_run(message_window* w) {
    pthread_mutex_lock(&w->mutex);
    const bool any = w->run_count > 0;
    if (any) {
        w->taking = w->runs[w->head];
        w->head = (w->head + 1) % QUEUE_CAPACITY;
        --w->run_count;
        w->queued -= w->taking.count;
        w->taking_count.store(w->taking.count, std::memory_order_relaxed);
    }
    pthread_mutex_unlock(&w->mutex);
    return any;
}

// One message of the readers' share, which holds one; the caller holds
// read_mutex. The last of it drains the eventfd when no run waits either.
window_message take_one(message_window* w) {
    const window_message m = w->taking.m;
    w->taking_count.store(--w->taking.count, std::memory_order_relaxed);
    if (w->taking.count == 0) {
        pthread_mutex_lock(&w->mutex);
        drain_if_empty_locked(w);
        pthread_mutex_unlock(&w->mutex);
    }
    return m;
}

// The source's message when it has one, consumed; the caller holds the
// mutex and nothing was posted.
bool take_source_locked(message_window* w, window_message* out) {
    if (w->source_fd < 0) return false;
    epoll_event e;
    if (::epoll_wait(w->source_fd, &e, 1, 0) != 1) return false;
    *out = w->source_message;
    return true;
}

// Up to n of the message, as many as the bound leaves room for: the number
// posted. The caller holds the mutex.
int post_locked(message_window* w, const window_message& m, int n) {
    const int room = QUEUE_CAPACITY - w->queued - w->taking_count.load(std::memory_order_relaxed);
    if (n > room) n = room;
    if (n <= 0) return 0;
    message_run* last =
        w->run_count > 0 ? &w->runs[(w->head + w->run_count - 1) % QUEUE_CAPACITY] : nullptr;
    if (last && last->m == m) {
        last->count += n;
    } else {
        w->runs[(w->head + w->run_count) % QUEUE_CAPACITY] = message_run{m, n};
        ++w->run_count;
    }
    w->queued += n;
    if (!w->signalled) {
        std::uint64_t one = 1;
        ssize_t r = ::write(w->event_fd, &one, sizeof one);
        (void)r;  // cannot block: the counter is far from its limit
        w->signalled = true;
    }
    return n;
}

}  // namespace

namespace plat {

bool post_message(void* window, std::uint32_t message, std::uintptr_t wparam,
                  std::intptr_t lparam) {
    return post_messages(window, message, wparam, lparam, 1) == 1;
}

int post_messages(void* window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam,
                  int count) {
    message_window* w = static_cast<message_window*>(window);
    if (!w || count <= 0) return 0;
    int posted = 0;
    pthread_rwlock_rdlock(&g_windows_lock);
    if (is_live(w)) {
        pthread_mutex_lock(&w->mutex);
        posted = post_locked(w, window_message{message, wparam, lparam}, count);
        pthread_mutex_unlock(&w->mutex);
    }
    pthread_rwlock_unlock(&g_windows_lock);
    return posted;
}

bool window_attach_source(void* window, int source_fd, std::uint32_t message, std::uintptr_t wparam,
                          std::intptr_t lparam) {
    message_window* w = static_cast<message_window*>(window);
    bool attached = false;
    pthread_rwlock_rdlock(&g_windows_lock);
    if (is_live(w)) {
        pthread_mutex_lock(&w->mutex);
        epoll_event e{};
        e.events = EPOLLIN;
        if (w->source_fd < 0 && ::epoll_ctl(w->wait_fd, EPOLL_CTL_ADD, source_fd, &e) == 0) {
            w->source_fd = source_fd;
            w->source_message = window_message{message, wparam, lparam};
            attached = true;
        }
        pthread_mutex_unlock(&w->mutex);
    }
    pthread_rwlock_unlock(&g_windows_lock);
    return attached;
}

void window_detach_source(void* window, int source_fd) {
    message_window* w = static_cast<message_window*>(window);
    pthread_rwlock_rdlock(&g_windows_lock);
    if (is_live(w)) {
        pthread_mutex_lock(&w->mutex);
        if (w->source_fd == source_fd) {
            ::epoll_ctl(w->wait_fd, EPOLL_CTL_DEL, source_fd, nullptr);
            w->source_fd = -1;
        }
        pthread_mutex_unlock(&w->mutex);
    }
    pthread_rwlock_unlock(&g_windows_lock);
}

}  // namespace plat

extern "C" {

QUARN_API void* create_message_window(void) {
    message_window* w = new (std::nothrow) message_window;
    if (!w) return nullptr;
    w->event_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    w->wait_fd = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN;
    if (w->event_fd < 0 || w->wait_fd < 0 ||
        ::epoll_ctl(w->wait_fd, EPOLL_CTL_ADD, w->event_fd, &e) != 0) {
        if (w->event_fd >= 0) ::close(w->event_fd);
        if (w->wait_fd >= 0) ::close(w->wait_fd);
        delete w;
        return nullptr;
    }
    pthread_mutex_init(&w->mutex, nullptr);
    pthread_mutex_init(&w->read_mutex, nullptr);
    w->head = 0;
    w->run_count = 0;
    w->queued = 0;
    w->signalled = false;
    w->source_fd = -1;
    w->taking = message_run{{0, 0, 0}, 0};
    w->taking_count.store(0);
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
    // hold its mutexes.
    pthread_mutex_lock(&w->read_mutex);
    pthread_mutex_lock(&w->mutex);
    pthread_mutex_unlock(&w->mutex);
    pthread_mutex_unlock(&w->read_mutex);
    ::close(w->wait_fd);
    ::close(w->event_fd);
    pthread_mutex_destroy(&w->mutex);
    pthread_mutex_destroy(&w->read_mutex);
    delete w;
}

QUARN_API int message_window_fd(void* window) {
    message_window* w = static_cast<message_window*>(window);
    pthread_rwlock_rdlock(&g_windows_lock);
    const int fd = is_live(w) ? w->wait_fd : -1;
    pthread_rwlock_unlock(&g_windows_lock);
    return fd;
}

QUARN_API int32_t get_window_message(void* window, uint32_t* message, uintptr_t* wparam,
                                     intptr_t* lparam, int32_t timeout_ms) {
    message_window* w = static_cast<message_window*>(window);
    std::int64_t deadline = 0;  // taken when the first look finds nothing
    for (;;) {
        // A destroyed handle is refused, never read: it may be freed.
        pthread_rwlock_rdlock(&g_windows_lock);
        if (!is_live(w)) {
            pthread_rwlock_unlock(&g_windows_lock);
            return -1;
        }
        pthread_mutex_lock(&w->read_mutex);
        pthread_rwlock_unlock(&g_windows_lock);
        window_message m{};
        bool taken = w->taking.count > 0 || take_run(w);
        if (taken) m = take_one(w);
        // The call's own wait looks at the eventfd and the source directly,
        // not through the set made for hosts' loops: one wake-up less deep.
        pollfd p[2] = {{w->event_fd, POLLIN, 0}, {-1, POLLIN, 0}};
        nfds_t waited = 1;
        if (!taken) {
            pthread_mutex_lock(&w->mutex);
            taken = take_source_locked(w, &m);
            p[1].fd = w->source_fd;
            if (w->source_fd >= 0) waited = 2;
            pthread_mutex_unlock(&w->mutex);
        }
        pthread_mutex_unlock(&w->read_mutex);
        if (taken) {
            if (message) *message = m.message;
            if (wparam) *wparam = m.wparam;
            if (lparam) *lparam = m.lparam;
            return 1;
        }

        int wait_ms;
        if (timeout_ms < 0) {
            wait_ms = -1;
        } else if (timeout_ms == 0) {
            return 0;
        } else {
            if (deadline == 0) deadline = now_ms() + timeout_ms;
            std::int64_t left = deadline - now_ms();
            if (left <= 0) return 0;
            wait_ms = static_cast<int>(left);
        }
        // Another reader may take the message first; then wait again.
        int r = ::poll(p, waited, wait_ms);
        if (r < 0 && errno != EINTR) return -1;
    }
}

}  // extern "C"
