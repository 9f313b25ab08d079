// The system calls under the platform layer, wrapped: the faulty copies of
// the library are linked with --wrap=recv and so on, so the library's calls
// come here (the tests' own terminals, in the test program, do not) and go
// on to the real call unless the plan fails them (fault_control.h).
#include "fault_plan.h"

#include <cerrno>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/types.h>

extern "C" {
ssize_t __real_recv(int fd, void* buf, size_t len, int flags);
ssize_t __real_recvfrom(int fd, void* buf, size_t len, int flags, sockaddr* from,
                        socklen_t* from_len);
ssize_t __real_send(int fd, const void* buf, size_t len, int flags);
ssize_t __real_sendto(int fd, const void* buf, size_t len, int flags, const sockaddr* to,
                      socklen_t to_len);
int __real_accept4(int fd, sockaddr* peer, socklen_t* peer_len, int flags);
int __real_poll(pollfd* fds, nfds_t count, int timeout_ms);
int __real_epoll_wait(int epfd, epoll_event* events, int max, int timeout_ms);
}

namespace {

using faults::decision;

const int ERRNO_OF[faults::KINDS] = {EINTR, EAGAIN, 0, ECONNRESET, ENOBUFS, EMFILE, ECONNABORTED};

// The call fails: nothing done, errno set.
template <typename Result>
Result failed(const decision& d) {
    errno = ERRNO_OF[d.how];
    return static_cast<Result>(-1);
}

// A short read takes 1 to 16 bytes; a short write 1 to len - 1.
size_t shorter_read(const decision& d, size_t len) {
    const size_t most = len - 1 < 16 ? len - 1 : 16;
    return 1 + static_cast<size_t>(d.draw % most);
}

// The socket whose last send on this thread was cut short: the next send
// that goes out on it goes whole (the kernel has made room by then), also
// after one that failed with EINTR in between.
thread_local int t_cut_send_fd = -1;

}  // namespace

extern "C" {

ssize_t __wrap_recv(int fd, void* buf, size_t len, int flags) {
    const decision d = faults::next(faults::RECV, len > 1);
    if (!d.fail) return __real_recv(fd, buf, len, flags);
    if (d.how == faults::SHORT_F) return __real_recv(fd, buf, shorter_read(d, len), flags);
    return failed<ssize_t>(d);
}

ssize_t __wrap_recvfrom(int fd, void* buf, size_t len, int flags, sockaddr* from,
                        socklen_t* from_len) {
    const decision d = faults::next(faults::RECVFROM);
    return d.fail ? failed<ssize_t>(d) : __real_recvfrom(fd, buf, len, flags, from, from_len);
}

ssize_t __wrap_send(int fd, const void* buf, size_t len, int flags) {
    const decision d = faults::next(faults::SEND, len > 1 && t_cut_send_fd != fd);
    if (d.fail && d.how != faults::SHORT_F) return failed<ssize_t>(d);  // nothing sent: still cut
    if (!d.fail) {
        t_cut_send_fd = -1;
        return __real_send(fd, buf, len, flags);
    }
    t_cut_send_fd = fd;
    return __real_send(fd, buf, 1 + static_cast<size_t>(d.draw % (len - 1)), flags);
}

ssize_t __wrap_sendto(int fd, const void* buf, size_t len, int flags, const sockaddr* to,
                      socklen_t to_len) {
    const decision d = faults::next(faults::SENDTO);
    return d.fail ? failed<ssize_t>(d) : __real_sendto(fd, buf, len, flags, to, to_len);
}

int __wrap_accept4(int fd, sockaddr* peer, socklen_t* peer_len, int flags) {
    const decision d = faults::next(faults::ACCEPT);
    return d.fail ? failed<int>(d) : __real_accept4(fd, peer, peer_len, flags);
}

int __wrap_poll(pollfd* fds, nfds_t count, int timeout_ms) {
    const decision d = faults::next(faults::POLL);
    return d.fail ? failed<int>(d) : __real_poll(fds, count, timeout_ms);
}

int __wrap_epoll_wait(int epfd, epoll_event* events, int max, int timeout_ms) {
    const decision d = faults::next(faults::EPOLL_WAIT);
    return d.fail ? failed<int>(d) : __real_epoll_wait(epfd, events, max, timeout_ms);
}

}  // extern "C"
