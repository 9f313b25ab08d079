// Wait sets on Linux: an epoll instance holds the sockets between waits,
// and an eventfd in it is the wake-up.
#include "platform/platform.h"
#include "platform/posix/last_error.h"

#include <cerrno>
#include <cstdint>
#include <new>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace plat {

struct wait_set {
    int epoll_fd;
    int wake_fd;
    int count;  // sockets in the set
    socket_t socks[WAIT_SET_MAX];
};

namespace {

// The wake-up's tag: socket tags are 32 bits, this one is not.
constexpr std::uint64_t WAKE_TAG = ~std::uint64_t{0};

}  // namespace

wait_set* wait_set_create() {
    wait_set* ws = new (std::nothrow) wait_set{-1, -1, 0, {}};
    if (!ws) return nullptr;
    ws->epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    ws->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = WAKE_TAG;
    if (ws->epoll_fd < 0 || ws->wake_fd < 0 ||
        ::epoll_ctl(ws->epoll_fd, EPOLL_CTL_ADD, ws->wake_fd, &e) != 0) {
        set_last_error_from_errno();
        wait_set_destroy(ws);
        return nullptr;
    }
    return ws;
}

void wait_set_destroy(wait_set* ws) {
    if (!ws) return;
    if (ws->epoll_fd >= 0) ::close(ws->epoll_fd);
    if (ws->wake_fd >= 0) ::close(ws->wake_fd);
    delete ws;
}

bool wait_set_add(wait_set* ws, socket_t s, std::uint32_t tag) {
    if (ws->count >= WAIT_SET_MAX) {
        set_last_error(ERR_INVAL);
        return false;
    }
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = tag;
    if (s < 0 || ::epoll_ctl(ws->epoll_fd, EPOLL_CTL_ADD, static_cast<int>(s), &e) != 0) {
        set_last_error_from_errno();
        return false;
    }
    ws->socks[ws->count++] = s;
    return true;
}

void wait_set_remove(wait_set* ws, socket_t s) {
    for (int i = 0; i < ws->count; ++i) {
        if (ws->socks[i] != s) continue;
        ws->socks[i] = ws->socks[--ws->count];
        // A closed descriptor has left the epoll set by itself (EBADF, or
        // ENOENT when its number names another file by now).
        epoll_event unused{};
        ::epoll_ctl(ws->epoll_fd, EPOLL_CTL_DEL, static_cast<int>(s), &unused);
        return;
    }
}

int wait_set_wait(wait_set* ws, int timeout_ms, std::uint32_t* tags, int max) {
    epoll_event ev[WAIT_SET_MAX + 1];
    const int room = max < WAIT_SET_MAX ? max + 1 : WAIT_SET_MAX + 1;
    int r;
    do {
        r = ::epoll_wait(ws->epoll_fd, ev, room, timeout_ms);
    } while (r < 0 && errno == EINTR);  // a signal the host takes: wait again
    if (r < 0) {
        set_last_error_from_errno();
        return SOCK_FAIL;
    }
    int ready = 0;
    for (int i = 0; i < r; ++i) {
        if (ev[i].data.u64 == WAKE_TAG) {
            std::uint64_t v;
            const ssize_t n = ::read(ws->wake_fd, &v, sizeof v);
            (void)n;  // non-blocking; it only clears the wake-up
        } else if (ready < max) {
            tags[ready++] = static_cast<std::uint32_t>(ev[i].data.u64);
        }
    }
    return ready;
}

void wait_set_wake(wait_set* ws) {
    const std::uint64_t one = 1;
    const ssize_t n = ::write(ws->wake_fd, &one, sizeof one);
    (void)n;  // cannot block: the counter is drained by every wait it ends
}

}  // namespace plat
