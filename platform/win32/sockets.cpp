// Sockets on Windows: Windows Sockets 2, whose error numbers the library
// reports as they stand.
#include "platform/platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>

namespace plat {
namespace {

// Puts the library's socket calls on top of Winsock. Handles pass through native, addresses
// through to_native and from_native, and return codes through result or done, so callers see
// SOCK_FAIL, NO_SOCKET or false. The reason for a failed socket call stays in Winsock's per-thread
// error, which last_error reads, so it must be read before another call on that thread replaces
// it. net_startup has to succeed before the sockets are used.
SOCKET native(socket_t s) { return static_cast<SOCKET>(s); }

sockaddr_in to_native(const sockaddr_v4& a) {
    sockaddr_in n;
    std::memset(&n, 0, sizeof n);
    n.sin_family = AF_INET;
    // Port and address are copied unswapped both ways, so sockaddr_v4 holds them in network byte
    // order.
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

socket_t open_socket(int type, int proto) {
    SOCKET s = ::socket(AF_INET, type, proto);
    return s == INVALID_SOCKET ? NO_SOCKET : static_cast<socket_t>(s);
}

int result(int r) { return r == SOCKET_ERROR ? SOCK_FAIL : r; }

// A call that returns 0 or SOCKET_ERROR, as done or not.
bool done(int r) { return r != SOCKET_ERROR; }

}  // namespace

// The numbers of the error list are Winsock's own.
#define QUARN_CHECK_WINSOCK(name, number, winsock, ...) \
    static_assert(ERR_##name == winsock, "ERR_" #name " is " #winsock);
// Expands to one compile-time check per entry, such as ERR_INTR against WSAEINTR (10004); the
// variadic part swallows the errno and text columns.
QUARN_SOCKET_ERRORS(QUARN_CHECK_WINSOCK)
#undef QUARN_CHECK_WINSOCK

int last_error() { return WSAGetLastError(); }

// Winsock counts successful startups, and each needs its own net_cleanup.
bool net_startup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

bool net_cleanup() { return WSACleanup() == 0; }

socket_t sock_udp() { return open_socket(SOCK_DGRAM, 0); }
socket_t sock_tcp() { return open_socket(SOCK_STREAM, 0); }

bool sock_close(socket_t s) { return done(::closesocket(native(s))); }

// Ends both directions but keeps the handle, which sock_close must still release.
bool sock_shutdown(socket_t s) { return done(::shutdown(native(s), SD_BOTH)); }

bool sock_bind(socket_t s, const sockaddr_v4& addr) {
    sockaddr_in n = to_native(addr);
    return done(::bind(native(s), reinterpret_cast<sockaddr*>(&n), sizeof n));
}

bool sock_listen(socket_t s, int backlog) { return done(::listen(native(s), backlog)); }

socket_t sock_accept(socket_t s, sockaddr_v4* peer) {
    sockaddr_in n;
    int len = sizeof n;
    SOCKET c = ::accept(native(s), reinterpret_cast<sockaddr*>(&n), &len);
    if (c == INVALID_SOCKET) return NO_SOCKET;
    // peer may be null, and is left untouched when the accept fails.
    if (peer) from_native(n, peer);
    return static_cast<socket_t>(c);
}

bool sock_connect(socket_t s, const sockaddr_v4& addr) {
    sockaddr_in n = to_native(addr);
    return done(::connect(native(s), reinterpret_cast<sockaddr*>(&n), sizeof n));
}

int sock_send(socket_t s, const void* buf, int len) {
    return result(::send(native(s), static_cast<const char*>(buf), len, 0));
}

// On a TCP socket 0 means the other end closed its side in order; on UDP it is an empty datagram.
int sock_recv(socket_t s, void* buf, int cap) {
    return result(::recv(native(s), static_cast<char*>(buf), cap, 0));
}

int sock_sendto(socket_t s, const void* buf, int len, const sockaddr_v4& to) {
    sockaddr_in n = to_native(to);
    return result(::sendto(native(s), static_cast<const char*>(buf), len, 0,
                           reinterpret_cast<sockaddr*>(&n), sizeof n));
}

int sock_recvfrom(socket_t s, void* buf, int cap, sockaddr_v4* from) {
    sockaddr_in n;
    // Winsock does not fill in the sender on a connected stream socket; the zeros then give an
    // address of 0 instead of stack garbage.
    std::memset(&n, 0, sizeof n);
    int len = sizeof n;
    int r = ::recvfrom(native(s), static_cast<char*>(buf), cap, 0, reinterpret_cast<sockaddr*>(&n),
                       &len);
    // A datagram longer than cap also ends here, with WSAEMSGSIZE: Winsock fills the buffer, drops
    // the rest and reports an error, not a short count.
    if (r == SOCKET_ERROR) return SOCK_FAIL;
    if (from) from_native(n, from);
    return r;
}

bool sock_pending(socket_t s, std::uint32_t* count) {
    // ioctlsocket writes a u_long, so the result goes through a local, and count changes only on
    // success.
    u_long n = 0;
    if (::ioctlsocket(native(s), FIONREAD, &n) == SOCKET_ERROR) return false;
    *count = static_cast<std::uint32_t>(n);
    return true;
}

bool sock_set_nonblocking(socket_t s, bool non_blocking) {
    u_long on = non_blocking ? 1 : 0;
    return done(::ioctlsocket(native(s), FIONBIO, &on));
}

bool sock_set_rcvbuf(socket_t s, int bytes) {
    return done(::setsockopt(native(s), SOL_SOCKET, SO_RCVBUF,
                             reinterpret_cast<const char*>(&bytes), sizeof bytes));
}

bool sock_set_sndbuf(socket_t s, int bytes) {
    return done(::setsockopt(native(s), SOL_SOCKET, SO_SNDBUF,
                             reinterpret_cast<const char*>(&bytes), sizeof bytes));
}

bool sock_buffer_sizes(socket_t s, int* rcvbuf, int* sndbuf) {
    int len = sizeof *rcvbuf;
    if (::getsockopt(native(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(rcvbuf), &len) ==
        SOCKET_ERROR)
        return false;
    // getsockopt overwrites len with the size it stored, so it is set again for the second call.
    // If that call fails, rcvbuf has already been written.
    len = sizeof *sndbuf;
    return done(
        ::getsockopt(native(s), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(sndbuf), &len));
}

// Sets no option and reports success whatever the socket.
bool sock_allow_rebind(socket_t) { return true; }

bool sock_set_send_timeout(socket_t s, int timeout_ms) {
    // Winsock takes this timeout as a DWORD of milliseconds, not a timeval; 0 means no limit.
    const DWORD ms = static_cast<DWORD>(timeout_ms);
    return done(::setsockopt(native(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms),
                             sizeof ms));
}

bool sock_local_address(socket_t s, sockaddr_v4* addr) {
    sockaddr_in n;
    int len = sizeof n;
    // Fails with WSAEINVAL on a socket not yet bound.
    if (::getsockname(native(s), reinterpret_cast<sockaddr*>(&n), &len) == SOCKET_ERROR)
        return false;
    from_native(n, addr);
    return true;
}

wait_result sock_wait_readable(socket_t s, int timeout_ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(native(s), &set);
    timeval tv;
    // 2500 ms becomes 2 s and 500000 us. A negative timeout passes null to select instead, which
    // waits without limit.
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    // Winsock ignores the first argument. A closed connection, or one waiting on a listening
    // socket, counts as readable too.
    int r = ::select(0, &set, nullptr, nullptr, timeout_ms < 0 ? nullptr : &tv);
    if (r == SOCKET_ERROR) return wait_result::failed;
    return r > 0 ? wait_result::readable : wait_result::timed_out;
}

int sock_wait_any(const socket_t* socks, int count, int timeout_ms, bool* readable) {
    // FD_SET silently drops sockets beyond FD_SETSIZE, and select refuses an empty set. The error
    // is set by hand so that last_error has a reason to report.
    if (count <= 0 || count > WAIT_ANY_MAX || count > FD_SETSIZE) {
        WSASetLastError(WSAEINVAL);
        return SOCK_FAIL;
    }
    fd_set set;
    FD_ZERO(&set);
    for (int i = 0; i < count; ++i) FD_SET(native(socks[i]), &set);
    timeval tv;
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    int r = ::select(0, &set, nullptr, nullptr, timeout_ms < 0 ? nullptr : &tv);
    if (r == SOCKET_ERROR) return SOCK_FAIL;
    int ready = 0;
    // select has left only the ready sockets in the set, so a timeout clears every flag and
    // returns 0. When select fails, readable is not written.
    for (int i = 0; i < count; ++i) {
        readable[i] = FD_ISSET(native(socks[i]), &set) != 0;
        if (readable[i]) ++ready;
    }
    return ready;
}

bool host_name(char* buf, int len) { return done(::gethostname(buf, len)); }

int host_addresses(const char* name, std::uint32_t* out, int max) {
    // gethostbyname keeps its result per thread in Winsock.
    hostent* he = ::gethostbyname(name);
    // The copy below takes 4 bytes per address, so any other kind or length is refused first.
    if (!he || he->h_addrtype != AF_INET || he->h_length != 4) return SOCK_FAIL;
    int n = 0;
    // The list ends with a null pointer. Addresses stay in network byte order, and those beyond
    // max are dropped: 3 found with max 2 returns 2.
    for (char** p = he->h_addr_list; *p && n < max; ++p, ++n) std::memcpy(&out[n], *p, 4);
    return n;
}

}  // namespace plat
