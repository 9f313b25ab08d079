// Sockets on POSIX, with errno mapped onto Windows Sockets numbers so that
// hosts see the same error codes on both targets.
#include "platform/platform.h"
#include "platform/posix/last_error.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace plat {
namespace {

// The last error of this thread, kept apart from errno so that a later libc
// call cannot overwrite it before the caller asks.
thread_local int t_last_error = 0;

// Count of startups without a matching cleanup, as WSAStartup keeps it.
std::atomic<int> g_startups{0};

// Each errno of the error list with the number it is reported as; 0 marks
// a number that no errno maps onto.
struct errno_number {
    int error;
    int number;
};
#define QUARN_ERRNO_PAIRS(name, number, winsock, e1, e2, words) {e1, number}, {e2, number},
constexpr errno_number ERRNO_NUMBERS[] = {QUARN_SOCKET_ERRORS(QUARN_ERRNO_PAIRS)};
#undef QUARN_ERRNO_PAIRS

int map_errno(int e) {
    if (e == 0) return 0;
    for (const errno_number& p : ERRNO_NUMBERS)
        if (p.error == e) return p.number;
    return e;  // no Windows Sockets equivalent: the errno itself
}

int fail_errno() {
    t_last_error = map_errno(errno);
    return SOCK_FAIL;
}

int fail_with(int code) {
    t_last_error = code;
    return SOCK_FAIL;
}

// The same for the calls that only succeed or fail: false, the error kept.
bool errno_failure() {
    fail_errno();
    return false;
}

bool failure(int code) {
    fail_with(code);
    return false;
}

// A system call's 0 (done) or -1 (errno set), as done or not.
bool done(int r) { return r == 0 || errno_failure(); }

int fd(socket_t s) { return static_cast<int>(s); }

// A call interrupted by a signal handler is made again: a signal the host
// takes must not look like a failed socket.
template <typename Call>
auto retry_eintr(Call call) {
    for (;;) {
        auto r = call();
        if (r >= 0 || errno != EINTR) return r;
    }
}

std::int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// poll, made again after a signal with what is left of the timeout
// (-1: without end).
int poll_retry(pollfd* fds, nfds_t count, int timeout_ms) {
    const std::int64_t deadline = timeout_ms < 0 ? 0 : now_ms() + timeout_ms;
    for (;;) {
        const int r = ::poll(fds, count, timeout_ms);
        if (r >= 0 || errno != EINTR) return r;
        if (timeout_ms >= 0) {
            const std::int64_t left = deadline - now_ms();
            timeout_ms = left > 0 ? static_cast<int>(left) : 0;
        }
    }
}

// The size of a socket buffer now (SO_RCVBUF or SO_SNDBUF), or -1.
int buffer_size(int s, int option) {
    int bytes = 0;
    socklen_t len = sizeof bytes;
    return ::getsockopt(s, SOL_SOCKET, option, &bytes, &len) == 0 ? bytes : -1;
}

bool valid(socket_t s) { return s >= 0 && s <= 0x7fffffff; }

// Linux takes a buffer size as a floor to double and stops growing the
// buffer by itself: a size below what the socket has would shrink it. So a
// size is set only when it is larger than the current one.
bool grow_buffer(socket_t s, int option, int bytes) {
    if (!valid(s)) return failure(ERR_NOTSOCK);
    const int now = buffer_size(fd(s), option);
    if (now >= bytes) return true;
    return done(::setsockopt(fd(s), SOL_SOCKET, option, &bytes, sizeof bytes));
}

sockaddr_in to_native(const sockaddr_v4& a) {
    sockaddr_in n;
    std::memset(&n, 0, sizeof n);
    n.sin_family = AF_INET;
    n.sin_port = a.port;
    n.sin_addr.s_addr = a.addr;
    return n;
}

void from_native(const sockaddr_in& n, sockaddr_v4* a) {
    std::memset(a, 0, sizeof *a);
    a->family = FAMILY_INET;
    a->port = n.sin_port;
    a->addr = n.sin_addr.s_addr;
}

socket_t open_socket(int type) {
    int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (s < 0) {
        fail_errno();
        return NO_SOCKET;
    }
    return s;
}

}  // namespace

int last_error() { return t_last_error; }

void set_last_error(int code) { t_last_error = code; }

void set_last_error_from_errno() { t_last_error = map_errno(errno); }

bool net_startup() {
    g_startups.fetch_add(1);
    return true;
}

bool net_cleanup() {
    int n = g_startups.load();
    while (n > 0) {
        if (g_startups.compare_exchange_weak(n, n - 1)) return true;
    }
    return failure(ERR_NOTINITIALISED);
}

socket_t sock_udp() { return open_socket(SOCK_DGRAM); }
socket_t sock_tcp() { return open_socket(SOCK_STREAM); }

bool sock_close(socket_t s) {
    if (!valid(s)) return failure(ERR_NOTSOCK);
    return done(::close(fd(s)));
}

bool sock_shutdown(socket_t s) {
    if (!valid(s)) return failure(ERR_NOTSOCK);
    return done(::shutdown(fd(s), SHUT_RDWR));
}

bool sock_bind(socket_t s, const sockaddr_v4& addr) {
    if (!valid(s)) return failure(ERR_NOTSOCK);
    sockaddr_in n = to_native(addr);
    return done(::bind(fd(s), reinterpret_cast<sockaddr*>(&n), sizeof n));
}

bool sock_listen(socket_t s, int backlog) {
    if (!valid(s)) return failure(ERR_NOTSOCK);
    return done(::listen(fd(s), backlog));
}

socket_t sock_accept(socket_t s, sockaddr_v4* peer) {
    if (!valid(s)) {
        fail_with(ERR_NOTSOCK);
        return NO_SOCKET;
    }
    sockaddr_in n;
    socklen_t len = sizeof n;
    const int c = retry_eintr(
        [&] { return ::accept4(fd(s), reinterpret_cast<sockaddr*>(&n), &len, SOCK_CLOEXEC); });
    if (c < 0) {
        fail_errno();
        return NO_SOCKET;
    }
    if (peer) from_native(n, peer);
    return c;
}

bool sock_connect(socket_t s, const sockaddr_v4& addr) {
    if (!valid(s)) return failure(ERR_NOTSOCK);
    sockaddr_in n = to_native(addr);
    if (::connect(fd(s), reinterpret_cast<sockaddr*>(&n), sizeof n) == 0) return true;
    if (errno != EINTR) return errno_failure();
    // An interrupted connect goes on by itself: wait for its outcome.
    pollfd p{fd(s), POLLOUT, 0};
    if (poll_retry(&p, 1, -1) < 0) return errno_failure();
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd(s), SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno_failure();
    return error == 0 || failure(map_errno(error));
}

int sock_send(socket_t s, const void* buf, int len) {
    if (!valid(s)) return fail_with(ERR_NOTSOCK);
    if (len < 0) return fail_with(ERR_INVAL);
    // MSG_NOSIGNAL: a peer that went away gives an error, not SIGPIPE.
    const ssize_t r =
        retry_eintr([&] { return ::send(fd(s), buf, static_cast<size_t>(len), MSG_NOSIGNAL); });
    return r < 0 ? fail_errno() : static_cast<int>(r);
}

int sock_recv(socket_t s, void* buf, int cap) {
    if (!valid(s)) return fail_with(ERR_NOTSOCK);
    if (cap < 0) return fail_with(ERR_INVAL);
    const ssize_t r = retry_eintr([&] { return ::recv(fd(s), buf, static_cast<size_t>(cap), 0); });
    return r < 0 ? fail_errno() : static_cast<int>(r);
}

int sock_sendto(socket_t s, const void* buf, int len, const sockaddr_v4& to) {
    if (!valid(s)) return fail_with(ERR_NOTSOCK);
    if (len < 0) return fail_with(ERR_INVAL);
    sockaddr_in n = to_native(to);
    const ssize_t r = retry_eintr([&] {
        return ::sendto(fd(s), buf, static_cast<size_t>(len), MSG_NOSIGNAL,
                        reinterpret_cast<sockaddr*>(&n), sizeof n);
    });
    return r < 0 ? fail_errno() : static_cast<int>(r);
}

int sock_recvfrom(socket_t s, void* buf, int cap, sockaddr_v4* from) {
    if (!valid(s)) return fail_with(ERR_NOTSOCK);
    if (cap < 0) return fail_with(ERR_INVAL);
    sockaddr_in n;
    std::memset(&n, 0, sizeof n);
    socklen_t len = sizeof n;
    // MSG_TRUNC makes the result the datagram's full size, so that a datagram
    // longer than the buffer is seen; it is then lost, as with Winsock.
    const ssize_t r = retry_eintr([&] {
        return ::recvfrom(fd(s), buf, static_cast<size_t>(cap), MSG_TRUNC,
                          reinterpret_cast<sockaddr*>(&n), &len);
    });
    if (r < 0) return fail_errno();
    if (r > cap) return fail_with(ERR_MSGSIZE);
    if (from) from_native(n, from);
    return static_cast<int>(r);
}

bool sock_pending(socket_t s, std::uint32_t* count) {
    if (!valid(s)) return failure(ERR_NOTSOCK);
    int n = 0;
    if (::ioctl(fd(s), FIONREAD, &n) != 0) return errno_failure();
    *count = n < 0 ? 0u : static_cast<std::uint32_t>(n);
    return true;
}

bool sock_set_nonblocking(socket_t s, bool non_blocking) {
    if (!valid(s)) return failure(ERR_NOTSOCK);
    int on = non_blocking ? 1 : 0;
    return done(::ioctl(fd(s), FIONBIO, &on));
}

bool sock_set_rcvbuf(socket_t s, int bytes) { return grow_buffer(s, SO_RCVBUF, bytes); }

bool sock_set_sndbuf(socket_t s, int bytes) { return grow_buffer(s, SO_SNDBUF, bytes); }

bool sock_buffer_sizes(socket_t s, int* rcvbuf, int* sndbuf) {
    if (!valid(s)) return failure(ERR_NOTSOCK);
    *rcvbuf = buffer_size(fd(s), SO_RCVBUF);
    *sndbuf = buffer_size(fd(s), SO_SNDBUF);
    return (*rcvbuf >= 0 && *sndbuf >= 0) || errno_failure();
}

bool sock_allow_rebind(socket_t s) {
    if (!valid(s)) return failure(ERR_NOTSOCK);
    const int on = 1;
    return done(::setsockopt(fd(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on));
}

bool sock_set_send_timeout(socket_t s, int timeout_ms) {
    if (!valid(s)) return failure(ERR_NOTSOCK);
    timeval tv{timeout_ms / 1000, static_cast<suseconds_t>((timeout_ms % 1000) * 1000)};
    return done(::setsockopt(fd(s), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv));
}

bool sock_local_address(socket_t s, sockaddr_v4* addr) {
    if (!valid(s)) return failure(ERR_NOTSOCK);
    sockaddr_in n;
    socklen_t len = sizeof n;
    if (::getsockname(fd(s), reinterpret_cast<sockaddr*>(&n), &len) != 0) return errno_failure();
    from_native(n, addr);
    return true;
}

wait_result sock_wait_readable(socket_t s, int timeout_ms) {
    if (!valid(s)) {
        fail_with(ERR_NOTSOCK);
        return wait_result::failed;
    }
    pollfd p{fd(s), POLLIN, 0};
    const int r = poll_retry(&p, 1, timeout_ms);
    if (r < 0) {
        fail_errno();
        return wait_result::failed;
    }
    if (r == 0) return wait_result::timed_out;
    if (p.revents & POLLNVAL) {
        fail_with(ERR_NOTSOCK);
        return wait_result::failed;
    }
    return wait_result::readable;
}

int sock_wait_any(const socket_t* socks, int count, int timeout_ms, bool* readable) {
    if (count <= 0 || count > WAIT_ANY_MAX) return fail_with(ERR_INVAL);
    pollfd p[WAIT_ANY_MAX];
    for (int i = 0; i < count; ++i) {
        if (!valid(socks[i])) return fail_with(ERR_NOTSOCK);
        p[i] = pollfd{fd(socks[i]), POLLIN, 0};
    }
    const int r = poll_retry(p, static_cast<nfds_t>(count), timeout_ms);
    if (r < 0) return fail_errno();
    int ready = 0;
    for (int i = 0; i < count; ++i) {
        if (p[i].revents & POLLNVAL) return fail_with(ERR_NOTSOCK);  // as select would
        readable[i] = p[i].revents != 0;  // data, end of stream or an error to read
        if (readable[i]) ++ready;
    }
    return ready;
}

bool host_name(char* buf, int len) {
    if (!buf || len <= 0) return failure(ERR_FAULT);
    if (::gethostname(buf, static_cast<size_t>(len)) != 0) return errno_failure();
    buf[len - 1] = '\0';
    return true;
}

int host_addresses(const char* name, std::uint32_t* out, int max) {
    hostent he;
    hostent* result = nullptr;
    char work[8192];
    int herr = 0;
    if (::gethostbyname_r(name, &he, work, sizeof work, &result, &herr) != 0 || !result ||
        result->h_addrtype != AF_INET || result->h_length != 4)
        return fail_with(ERR_HOST_NOT_FOUND);
    int n = 0;
    for (char** p = result->h_addr_list; *p && n < max; ++p, ++n) std::memcpy(&out[n], *p, 4);
    return n;
}

}  // namespace plat
