// UDP read notifications on POSIX, the stand-in for WSAAsyncSelect(FD_READ).
//
// The socket sits one-shot in an epoll set of its own, which the message
// window takes as a source (window_source.h): when the socket becomes
// readable the window's descriptor is, and the host's look takes one
// message, which disarms the socket. udp_notify_received (called by the
// read call after each receive) arms it again, so a new message follows
// only if data still wait. No thread stands between the socket and the
// host's wait, so a datagram wakes the host once, as a plain receive would.
#include "platform/platform.h"
#include "platform/posix/last_error.h"
#include "platform/posix/window_source.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <pthread.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

// The one registration; the library has one server socket at a time.
// Guarded by mutex; active is also read without it, so that a read in a
// work mode without notifications takes no lock.
struct registration {
    pthread_mutex_t mutex;
    plat::socket_t sock;  // NO_SOCKET: none
    void* window;
    int notify_fd;  // epoll holding sock, one-shot
    std::atomic<bool> active;
};

// Constant-initialised: loading the library runs no code.
registration g_reg = {PTHREAD_MUTEX_INITIALIZER, plat::NO_SOCKET, nullptr, -1, {false}};

bool fail(int code) {
    plat::set_last_error(code);
    return false;
}

// Any event on the socket (an error too) counts as readable: the read
// call's receive reports or clears it.
bool arm(int notify_fd, plat::socket_t s, int op) {
    epoll_event e{};
    e.events = EPOLLIN | EPOLLONESHOT;
    return ::epoll_ctl(notify_fd, op, static_cast<int>(s), &e) == 0;
}

}  // namespace

namespace plat {

bool udp_notify_start(socket_t s, void* window, std::uint32_t message) {
    registration& r = g_reg;
    pthread_mutex_lock(&r.mutex);
    bool result = true;
    int fd = -1;
    if (r.sock != NO_SOCKET) {
        result = fail(ERR_INVAL);  // one registration at a time
    } else if (!sock_set_nonblocking(s, true)) {
        result = false;  // last_error() is already set
    } else if ((fd = ::epoll_create1(EPOLL_CLOEXEC)) < 0) {
        result = fail(errno == EMFILE || errno == ENFILE ? ERR_MFILE : ERR_NOBUFS);
    } else if (!arm(fd, s, EPOLL_CTL_ADD)) {  // data already waiting are notified at once
        set_last_error_from_errno();
        ::close(fd);
        result = false;
    } else {
        // A handle that is no live window gets nothing, as a post to it would.
        window_attach_source(window, fd, message, static_cast<std::uintptr_t>(s), 1);
        r.sock = s;
        r.window = window;
        r.notify_fd = fd;
        r.active.store(true);
    }
    pthread_mutex_unlock(&r.mutex);
    return result;
}

void udp_notify_received(socket_t s) {
    registration& r = g_reg;
    if (!r.active.load(std::memory_order_relaxed)) return;
    pthread_mutex_lock(&r.mutex);
    if (r.sock == s) arm(r.notify_fd, s, EPOLL_CTL_MOD);
    pthread_mutex_unlock(&r.mutex);
}

void udp_notify_stop(socket_t s) {
    registration& r = g_reg;
    pthread_mutex_lock(&r.mutex);
    if (r.sock == s && s != NO_SOCKET) {
        window_detach_source(r.window, r.notify_fd);
        ::close(r.notify_fd);
        r.notify_fd = -1;
        r.sock = NO_SOCKET;
        r.window = nullptr;
        r.active.store(false);
    }
    pthread_mutex_unlock(&r.mutex);
}

}  // namespace plat
