// Wait sets on Windows: select over the sockets of the set, kept in an
// array between waits, and a loopback UDP socket of the set's own that a
// wake-up sends a datagram to.
#include "platform/platform.h"

#include <winsock2.h>

#include <new>

namespace plat {

// Elements 0 to count - 1 of socks and tags are in use and pair up by index, so a change to one
// array must be made to the other. The wake socket stays outside both and has no tag.
struct wait_set {
    SOCKET wake;          // bound to 127.0.0.1, non-blocking
    sockaddr_in wake_to;  // its own address
    int count;
    SOCKET socks[WAIT_SET_MAX];
    std::uint32_t tags[WAIT_SET_MAX];
};

// An fd_set has room for FD_SETSIZE sockets and Winsock's FD_SET drops what does not fit, so a
// larger set would leave sockets unwatched without an error.
static_assert(WAIT_SET_MAX + 1 <= FD_SETSIZE, "select takes the set and its wake-up");

wait_set* wait_set_create() {
    wait_set* ws = new (std::nothrow) wait_set{};
    if (!ws) return nullptr;
    ws->count = 0;
    ws->wake = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    int len = sizeof ws->wake_to;
    u_long on = 1;
    // The order matters: port 0 lets the system pick the port at bind, and only then can
    // getsockname read it into wake_to. Non-blocking mode is what lets the draining loop in
    // wait_set_wait end.
    if (ws->wake == INVALID_SOCKET ||
        ::bind(ws->wake, reinterpret_cast<sockaddr*>(&a), sizeof a) == SOCKET_ERROR ||
        ::getsockname(ws->wake, reinterpret_cast<sockaddr*>(&ws->wake_to), &len) == SOCKET_ERROR ||
        ::ioctlsocket(ws->wake, FIONBIO, &on) == SOCKET_ERROR) {
        // Closing the socket can change the thread's last error, so the failing call's code is
        // kept across the clean-up for the caller.
        const int error = WSAGetLastError();
        wait_set_destroy(ws);
        WSASetLastError(error);
        return nullptr;
    }
    return ws;
}

void wait_set_destroy(wait_set* ws) {
    if (!ws) return;
    if (ws->wake != INVALID_SOCKET) ::closesocket(ws->wake);
    delete ws;
}

bool wait_set_add(wait_set* ws, socket_t s, std::uint32_t tag) {
    const SOCKET n = static_cast<SOCKET>(s);
    bool known = false;
    for (int i = 0; i < ws->count && !known; ++i) known = ws->socks[i] == n;
    if (ws->count >= WAIT_SET_MAX || known || s == NO_SOCKET) {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    int type = 0;
    int len = sizeof type;
    if (::getsockopt(n, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) == SOCKET_ERROR)
        return false;  // not an open socket (WSAENOTSOCK)
    ws->socks[ws->count] = n;
    ws->tags[ws->count] = tag;
    ++ws->count;
    return true;
}

void wait_set_remove(wait_set* ws, socket_t s) {
    for (int i = 0; i < ws->count; ++i) {
        if (ws->socks[i] != static_cast<SOCKET>(s)) continue;
        // The last pair fills the gap, so removal changes the order of the set; removing the last
        // socket just copies it onto itself.
        --ws->count;
        ws->socks[i] = ws->socks[ws->count];
        ws->tags[i] = ws->tags[ws->count];
        return;
    }
}

int wait_set_wait(wait_set* ws, int timeout_ms, std::uint32_t* tags, int max) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(ws->wake, &set);
    for (int i = 0; i < ws->count; ++i) FD_SET(ws->socks[i], &set);
    timeval tv;
    tv.tv_sec = timeout_ms / 1000;
    // 2500 ms becomes 2 s and 500000 microseconds. A negative timeout never uses tv: select gets a
    // null pointer and waits without limit.
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    const int r = ::select(0, &set, nullptr, nullptr, timeout_ms < 0 ? nullptr : &tv);
    if (r == SOCKET_ERROR) return SOCK_FAIL;
    // All queued wake-ups are drained at once, so several count as one. A wake-up alone returns 0,
    // the same as a timeout.
    if (FD_ISSET(ws->wake, &set)) {
        char b[16];
        while (::recv(ws->wake, b, sizeof b, 0) != SOCKET_ERROR) {
        }
    }
    int ready = 0;
    // With more than max sockets ready, the rest go unreported in this call; select reports state,
    // so they show as readable again while their data is unread.
    for (int i = 0; i < ws->count && ready < max; ++i)
        if (FD_ISSET(ws->socks[i], &set)) tags[ready++] = ws->tags[i];
    return ready;
}

void wait_set_wake(wait_set* ws) {
    const char one = 1;
    // A full receive buffer drops it, but then a wake-up waits anyway.
    ::sendto(ws->wake, &one, 1, 0, reinterpret_cast<const sockaddr*>(&ws->wake_to),
             sizeof ws->wake_to);
}

}  // namespace plat
