// Sockets on POSIX, with errno mapped onto Windows Sockets numbers so that
// hosts see the same error codes on both targets.
#include "platform/platform.h"
#include "platform/posix/last_error.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plat {
namespace {

// The last error of this thread, kept apart from errno so that a later libc
// call cannot overwrite it before the caller asks.
thread_local int t_last_error = 0;

// Count of startups without a matching cleanup, as WSAStartup keeps it.
std::atomic<int> g_startups{0};

int map_errno(int e) {
    switch (e) {
        case 0: return 0;
        case EINTR: return ERR_INTR;
        case EBADF: return ERR_NOTSOCK;
        case EACCES: return ERR_ACCES;
        case EPERM: return ERR_ACCES;
        case EFAULT: return ERR_FAULT;
        case EINVAL: return ERR_INVAL;
        case EMFILE: return ERR_MFILE;
        case ENFILE: return ERR_MFILE;
#if EAGAIN != EWOULDBLOCK
        case EAGAIN: return ERR_WOULDBLOCK;
#endif
        case EWOULDBLOCK: return ERR_WOULDBLOCK;
        case EINPROGRESS: return ERR_INPROGRESS;
        case EALREADY: return ERR_ALREADY;
        case ENOTSOCK: return ERR_NOTSOCK;
        case EDESTADDRREQ: return ERR_DESTADDRREQ;
        case EMSGSIZE: return ERR_MSGSIZE;
        case EPROTOTYPE: return ERR_PROTOTYPE;
        case ENOPROTOOPT: return ERR_NOPROTOOPT;
        case EPROTONOSUPPORT: return ERR_PROTONOSUPPORT;
        case EOPNOTSUPP: return ERR_OPNOTSUPP;
        case EAFNOSUPPORT: return ERR_AFNOSUPPORT;
        case EADDRINUSE: return ERR_ADDRINUSE;
        case EADDRNOTAVAIL: return ERR_ADDRNOTAVAIL;
        case ENETDOWN: return ERR_NETDOWN;
        case ENETUNREACH: return ERR_NETUNREACH;
        case ENETRESET: return ERR_NETRESET;
        case ECONNABORTED: return ERR_CONNABORTED;
        case ECONNRESET: return ERR_CONNRESET;
        case EPIPE: return ERR_CONNRESET;
        case ENOBUFS: return ERR_NOBUFS;
        case ENOMEM: return ERR_NOBUFS;
        case EISCONN: return ERR_ISCONN;
        case ENOTCONN: return ERR_NOTCONN;
        case ESHUTDOWN: return ERR_SHUTDOWN;
        case ETIMEDOUT: return ERR_TIMEDOUT;
        case ECONNREFUSED: return ERR_CONNREFUSED;
        case ENAMETOOLONG: return ERR_NAMETOOLONG;
        case EHOSTDOWN: return ERR_HOSTDOWN;
        case EHOSTUNREACH: return ERR_HOSTUNREACH;
        default: return e;  // no Windows Sockets equivalent: the errno itself
    }
}

int fail_errno() {
    t_last_error = map_errno(errno);
    return SOCK_FAIL;
}

int fail_with(int code) {
    t_last_error = code;
    return SOCK_FAIL;
}

int fd(socket_t s) { return static_cast<int>(s); }

bool valid(socket_t s) { return s >= 0 && s <= 0x7fffffff; }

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

int net_startup() {
    g_startups.fetch_add(1);
    return 0;
}

int net_cleanup() {
    int n = g_startups.load();
    while (n > 0) {
        if (g_startups.compare_exchange_weak(n, n - 1)) return 0;
    }
    return fail_with(ERR_NOTINITIALISED);
}

socket_t sock_udp() { return open_socket(SOCK_DGRAM); }
socket_t sock_tcp() { return open_socket(SOCK_STREAM); }

int sock_close(socket_t s) {
    if (!valid(s)) return fail_with(ERR_NOTSOCK);
    return ::close(fd(s)) == 0 ? 0 : fail_errno();
}

int sock_shutdown(socket_t s) {
    if (!valid(s)) return fail_with(ERR_NOTSOCK);
    return ::shutdown(fd(s), SHUT_RDWR) == 0 ? 0 : fail_errno();
}

int sock_bind(socket_t s, const sockaddr_v4& addr) {
    if (!valid(s)) return fail_with(ERR_NOTSOCK);
    sockaddr_in n = to_native(addr);
    return ::bind(fd(s), reinterpret_cast<sockaddr*>(&n), sizeof n) == 0 ? 0 : fail_errno();
}

int sock_listen(socket_t s, int backlog) {
    if (!valid(s)) return fail_with(ERR_NOTSOCK);
    return ::listen(fd(s), backlog) == 0 ? 0 : fail_errno();
}

socket_t sock_accept(socket_t s, sockaddr_v4* peer) {
    if (!valid(s)) {
        fail_with(ERR_NOTSOCK);
        return NO_SOCKET;
    }
    sockaddr_in n;
    socklen_t len = sizeof n;
    int c = ::accept4(fd(s), reinterpret_cast<sockaddr*>(&n), &len, SOCK_CLOEXEC);
    if (c < 0) {
        fail_errno();
        return NO_SOCKET;
    }
    if (peer) from_native(n, peer);
    return c;
}

int sock_connect(socket_t s, const sockaddr_v4& addr) {
    if (!valid(s)) return fail_with(ERR_NOTSOCK);
    sockaddr_in n = to_native(addr);
    return ::connect(fd(s), reinterpret_cast<sockaddr*>(&n), sizeof n) == 0 ? 0 : fail_errno();
}

int sock_send(socket_t s, const void* buf, int len) {
    if (!valid(s)) return fail_with(ERR_NOTSOCK);
    if (len < 0) return fail_with(ERR_INVAL);
    // MSG_NOSIGNAL: a peer that went away gives an error, not SIGPIPE.
    ssize_t r = ::send(fd(s), buf, static_cast<size_t>(len), MSG_NOSIGNAL);
    return r < 0 ? fail_errno() : static_cast<int>(r);
}

int sock_recv(socket_t s, void* buf, int cap) {
    if (!valid(s)) return fail_with(ERR_NOTSOCK);
    if (cap < 0) return fail_with(ERR_INVAL);
    ssize_t r = ::recv(fd(s), buf, static_cast<size_t>(cap), 0);
    return r < 0 ? fail_errno() : static_cast<int>(r);
}

int sock_sendto(socket_t s, const void* buf, int len, const sockaddr_v4& to) {
    if (!valid(s)) return fail_with(ERR_NOTSOCK);
    if (len < 0) return fail_with(ERR_INVAL);
    sockaddr_in n = to_native(to);
    ssize_t r = ::sendto(fd(s), buf, static_cast<size_t>(len), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&n), sizeof n);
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
    ssize_t r = ::recvfrom(fd(s), buf, static_cast<size_t>(cap), MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&n), &len);
    if (r < 0) return fail_errno();
    if (r > cap) return fail_with(ERR_MSGSIZE);
    if (from) from_native(n, from);
    return static_cast<int>(r);
}

int sock_pending(socket_t s, std::uint32_t* count) {
    if (!valid(s)) return fail_with(ERR_NOTSOCK);
    int n = 0;
    if (::ioctl(fd(s), FIONREAD, &n) != 0) return fail_errno();
    *count = n < 0 ? 0u : static_cast<std::uint32_t>(n);
    return 0;
}

int sock_set_nonblocking(socket_t s, bool non_blocking) {
    if (!valid(s)) return fail_with(ERR_NOTSOCK);
    int on = non_blocking ? 1 : 0;
    return ::ioctl(fd(s), FIONBIO, &on) == 0 ? 0 : fail_errno();
}

int sock_set_rcvbuf(socket_t s, int bytes) {
    if (!valid(s)) return fail_with(ERR_NOTSOCK);
    return ::setsockopt(fd(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0 ? 0
                                                                                 : fail_errno();
}

int sock_set_sndbuf(socket_t s, int bytes) {
    if (!valid(s)) return fail_with(ERR_NOTSOCK);
    return ::setsockopt(fd(s), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0 ? 0
                                                                                 : fail_errno();
}

int sock_local_address(socket_t s, sockaddr_v4* addr) {
    if (!valid(s)) return fail_with(ERR_NOTSOCK);
    sockaddr_in n;
    socklen_t len = sizeof n;
    if (::getsockname(fd(s), reinterpret_cast<sockaddr*>(&n), &len) != 0) return fail_errno();
    from_native(n, addr);
    return 0;
}

int sock_wait_readable(socket_t s, int timeout_ms) {
    if (!valid(s)) return fail_with(ERR_NOTSOCK);
    pollfd p{fd(s), POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0) return fail_errno();
    if (r == 0) return 0;
    if (p.revents & POLLNVAL) return fail_with(ERR_NOTSOCK);
    return 1;
}

int sock_wait_any(const socket_t* socks, int count, int timeout_ms, bool* readable) {
    if (count <= 0 || count > WAIT_ANY_MAX) return fail_with(ERR_INVAL);
    pollfd p[WAIT_ANY_MAX];
    for (int i = 0; i < count; ++i) {
        if (!valid(socks[i])) return fail_with(ERR_NOTSOCK);
        p[i] = pollfd{fd(socks[i]), POLLIN, 0};
    }
    int r = ::poll(p, static_cast<nfds_t>(count), timeout_ms);
    if (r < 0) return fail_errno();
    int ready = 0;
    for (int i = 0; i < count; ++i) {
        if (p[i].revents & POLLNVAL) return fail_with(ERR_NOTSOCK);  // as select would
        readable[i] = p[i].revents != 0;  // data, end of stream or an error to read
        if (readable[i]) ++ready;
    }
    return ready;
}

int host_name(char* buf, int len) {
    if (!buf || len <= 0) return fail_with(ERR_FAULT);
    if (::gethostname(buf, static_cast<size_t>(len)) != 0) return fail_errno();
    buf[len - 1] = '\0';
    return 0;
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
    for (char** p = result->h_addr_list; *p && n < max; ++p, ++n)
        std::memcpy(&out[n], *p, 4);
    return n;
}

}  // namespace plat
