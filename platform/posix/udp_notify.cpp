// UDP read notifications on POSIX, the stand-in for WSAAsyncSelect(FD_READ).
//
// A watcher thread polls the socket only while armed. When it becomes
// readable the watcher disarms and posts one message; udp_notify_received
// (called by the read call after each receive) arms it again, so a new
// message follows only if data still wait. Disarmed, the watcher sleeps on
// a condition variable: a socket that stays readable never makes it spin.
#include "platform/platform.h"
#include "platform/posix/last_error.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr std::size_t WATCHER_STACK = 64 * 1024;

// The one registration; the library has one server socket at a time.
// Everything below is guarded by mutex. A registration is live from a
// successful start until its stop has joined the watcher (thread != null).
struct registration {
    pthread_mutex_t mutex;
    pthread_cond_t cond;  // wakes a disarmed watcher: re-armed or stopping
    plat::socket_t sock;
    void* window;
    std::uint32_t message;
    int wake_fd;  // eventfd, written by stop to end the watcher's poll
    bool armed;
    bool stopping;
    plat::thread* thread;
};

// Constant-initialised: loading the library runs no code.
registration g_reg = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER,
                      plat::NO_SOCKET, nullptr, 0, -1, false, false, nullptr};

void watch(void*) {
    registration& r = g_reg;
    pthread_mutex_lock(&r.mutex);
    while (!r.stopping) {
        if (!r.armed) {
            pthread_cond_wait(&r.cond, &r.mutex);
            continue;
        }
        pollfd fds[2] = {{static_cast<int>(r.sock), POLLIN, 0}, {r.wake_fd, POLLIN, 0}};
        pthread_mutex_unlock(&r.mutex);
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno != EINTR) plat::sleep_ms(10);  // not expected; do not spin on it
        pthread_mutex_lock(&r.mutex);
        // Any event on the socket (an error too) counts as readable: the
        // read call's receive reports or clears it.
        if (n <= 0 || r.stopping || fds[0].revents == 0) continue;

        // Disarm before the post, so that a received() that follows the
        // post at once re-arms. A failed post (full or destroyed window)
        // leaves the watcher disarmed until then.
        r.armed = false;
        void* window = r.window;
        const std::uint32_t message = r.message;
        const plat::socket_t sock = r.sock;
        pthread_mutex_unlock(&r.mutex);
        plat::post_message(window, message, static_cast<std::uintptr_t>(sock), 1);
        pthread_mutex_lock(&r.mutex);
    }
    pthread_mutex_unlock(&r.mutex);
}

bool fail(int code) {
    plat::set_last_error(code);
    return false;
}

}  // namespace

namespace plat {

bool udp_notify_start(socket_t s, void* window, std::uint32_t message) {
    registration& r = g_reg;
    pthread_mutex_lock(&r.mutex);
    bool result = true;
    if (r.thread) {
        result = fail(ERR_INVAL);  // one registration at a time
    } else if (!sock_set_nonblocking(s, true)) {
        result = false;  // last_error() is already set
    } else if ((r.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) < 0) {
        result = fail(errno == EMFILE || errno == ENFILE ? ERR_MFILE : ERR_NOBUFS);
    } else {
        r.sock = s;
        r.window = window;
        r.message = message;
        r.armed = true;  // data already waiting are notified at once, as by Winsock
        r.stopping = false;
        // The watcher waits for the mutex until this start has released it.
        r.thread = thread_start(watch, nullptr, WATCHER_STACK);
        if (!r.thread) {
            ::close(r.wake_fd);
            r.wake_fd = -1;
            r.sock = NO_SOCKET;
            r.window = nullptr;
            r.armed = false;
            result = fail(ERR_NOBUFS);
        }
    }
    pthread_mutex_unlock(&r.mutex);
    return result;
}

void udp_notify_received(socket_t s) {
    registration& r = g_reg;
    pthread_mutex_lock(&r.mutex);
    if (r.thread && r.sock == s && !r.armed) {
        r.armed = true;
        pthread_cond_signal(&r.cond);
    }
    pthread_mutex_unlock(&r.mutex);
}

void udp_notify_stop(socket_t s) {
    registration& r = g_reg;
    pthread_mutex_lock(&r.mutex);
    if (!r.thread || r.sock != s || r.stopping) {
        pthread_mutex_unlock(&r.mutex);
        return;
    }
    r.stopping = true;
    pthread_cond_signal(&r.cond);
    const std::uint64_t one = 1;
    ssize_t w = ::write(r.wake_fd, &one, sizeof one);
    (void)w;  // a fresh eventfd cannot be full
    thread* t = r.thread;
    pthread_mutex_unlock(&r.mutex);

    thread_join(t, -1);

    // The registration stays live (and a start fails) until here.
    pthread_mutex_lock(&r.mutex);
    ::close(r.wake_fd);
    r.wake_fd = -1;
    r.sock = NO_SOCKET;
    r.window = nullptr;
    r.armed = false;
    r.stopping = false;
    r.thread = nullptr;
    pthread_mutex_unlock(&r.mutex);
}

}  // namespace plat
