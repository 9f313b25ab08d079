// What the library needs of the operating system, and nothing more.
// Two backends implement it: platform/posix and platform/win32. No other
// folder knows which one it runs on.
#pragma once

#include "platform/socket_errors.h"

#include <cstddef>
#include <cstdint>

namespace plat {

// ---- Sockets ---------------------------------------------------------------

// A socket handle. "No socket" is -1 on both targets (INVALID_SOCKET), never 0.
using socket_t = std::intptr_t;
constexpr socket_t NO_SOCKET = -1;
constexpr int SOCK_FAIL = -1;  // SOCKET_ERROR

// An IPv4 socket address in the layout of sockaddr_in (16 bytes):
// family, port (network order), address (network order), 8 zero bytes.
struct sockaddr_v4 {
    std::uint16_t family;
    std::uint16_t port;
    std::uint32_t addr;
    std::uint8_t zero[8];
};
static_assert(sizeof(sockaddr_v4) == 16, "sockaddr_v4 is 16 bytes");
constexpr std::uint16_t FAMILY_INET = 2;  // AF_INET on both targets

// Windows Sockets error numbers (socket_errors.h); the POSIX backend maps
// errno onto them.
#define QUARN_ERR_CONSTANT(name, number, ...) constexpr int ERR_##name = number;
QUARN_SOCKET_ERRORS(QUARN_ERR_CONSTANT)
#undef QUARN_ERR_CONSTANT

// The last socket error of the calling thread, as a Windows Sockets number.
int last_error();

// Socket layer start and release (WSAStartup 2.2 / WSACleanup). Counted as
// on Windows: every successful startup needs one cleanup; a cleanup without
// a startup fails.
//
// The calls below that only succeed or fail return true when done, false on
// failure, with last_error() telling why.
bool net_startup();
bool net_cleanup();

socket_t sock_udp();
socket_t sock_tcp();
bool sock_close(socket_t s);
// Shuts both directions of a connection; a send blocked on it returns.
bool sock_shutdown(socket_t s);
bool sock_bind(socket_t s, const sockaddr_v4& addr);
bool sock_listen(socket_t s, int backlog);
// Accepts one connection; fills peer when given. NO_SOCKET on failure.
socket_t sock_accept(socket_t s, sockaddr_v4* peer);
// Connect (used by tests and tools acting as terminals).
bool sock_connect(socket_t s, const sockaddr_v4& addr);

// Send/receive: the byte count, or SOCK_FAIL. recv gives 0 at end of stream.
int sock_send(socket_t s, const void* buf, int len);
int sock_recv(socket_t s, void* buf, int cap);
int sock_sendto(socket_t s, const void* buf, int len, const sockaddr_v4& to);
// A datagram longer than cap fails with ERR_MSGSIZE and is lost (as with
// Winsock), on both targets. from may be null.
int sock_recvfrom(socket_t s, void* buf, int cap, sockaddr_v4* from);

// Number of bytes waiting (FIONREAD) into count.
bool sock_pending(socket_t s, std::uint32_t* count);
// FIONBIO: non_blocking true sets non-blocking, false blocking.
bool sock_set_nonblocking(socket_t s, bool non_blocking);
// SO_RCVBUF / SO_SNDBUF with a 4-byte integer. On POSIX a size is set only
// when it is larger than the socket's current one (Linux would shrink a
// larger default buffer to it); Windows sets it as given.
bool sock_set_rcvbuf(socket_t s, int bytes);
bool sock_set_sndbuf(socket_t s, int bytes);
// The socket's current buffer sizes, as the system reports them.
bool sock_buffer_sizes(socket_t s, int* rcvbuf, int* sndbuf);
// For a listening TCP socket before its bind: POSIX sets SO_REUSEADDR, so a
// restarted service binds while its old connections sit in TIME_WAIT.
// Windows binds then anyway, and there SO_REUSEADDR would let another
// socket take the port: nothing is set (and true returned).
bool sock_allow_rebind(socket_t s);
// A send on a blocking socket that cannot go on within timeout_ms fails
// (ERR_WOULDBLOCK on POSIX, ERR_TIMEDOUT on Windows) or returns what it
// sent so far.
bool sock_set_send_timeout(socket_t s, int timeout_ms);
// The local address a socket is bound to.
bool sock_local_address(socket_t s, sockaddr_v4* addr);
// Waits until s is readable, at most timeout_ms (-1 without end); failed
// with last_error() on an error.
enum class wait_result : std::uint8_t { readable, timed_out, failed };
wait_result sock_wait_readable(socket_t s, int timeout_ms);
// Waits until any of count sockets is readable; readable[i] tells which.
// The number readable, 0 timed out, SOCK_FAIL on error (ERR_NOTSOCK when one
// of them is not an open socket). POSIX polls, so any descriptor works;
// Windows selects, so count is at most WAIT_ANY_MAX.
constexpr int WAIT_ANY_MAX = 64;
int sock_wait_any(const socket_t* socks, int count, int timeout_ms, bool* readable);

// A set of sockets to wait on, kept between waits (a thread that waits on
// the same sockets again and again builds nothing per wait), with a wake-up
// that any thread can give. POSIX: epoll and an eventfd; Windows: select
// over the set and a loopback UDP socket of its own that a wake-up sends a
// datagram to. One thread waits on a set at a time; that thread adds and
// removes, and removes a socket before it closes it.
struct wait_set;                  // opaque
constexpr int WAIT_SET_MAX = 63;  // sockets in a set (select takes 64)
// Null on failure.
wait_set* wait_set_create();
void wait_set_destroy(wait_set* ws);
// Adds s, to be reported by tag. False when the set is full, s is in it
// already or is not an open socket.
bool wait_set_add(wait_set* ws, socket_t s, std::uint32_t tag);
// Removes s; nothing when it is not in the set (also when it has been
// closed, which on POSIX removes it by itself).
void wait_set_remove(wait_set* ws, socket_t s);
// Waits until sockets of the set are readable (data, end of stream or an
// error to read), a wake-up, or timeout_ms (-1: no limit). The tags of the
// readable sockets go into tags (at most max): their count; 0 when woken or
// timed out; SOCK_FAIL on error (ERR_NOTSOCK when one was closed while in
// the set, on Windows).
int wait_set_wait(wait_set* ws, int timeout_ms, std::uint32_t* tags, int max);
// Ends the wait that runs, or else the next one at once: no wake-up is
// lost, and several before one wait count as one. From any thread.
void wait_set_wake(wait_set* ws);

// Host name (gethostname) into buf of size len.
bool host_name(char* buf, int len);
// The IPv4 addresses of a host name, in the resolver's order, network byte
// order, at most max of them: the count (0 or more), or SOCK_FAIL when the
// name does not resolve.
int host_addresses(const char* name, std::uint32_t* out, int max);
// Dotted-decimal text of an address in network byte order; out takes 16 bytes.
void addr_text(std::uint32_t addr_net, char out[16]);

// Byte order.
std::uint16_t to_net16(std::uint16_t v);
std::uint32_t to_net32(std::uint32_t v);
inline std::uint16_t from_net16(std::uint16_t v) { return to_net16(v); }
inline std::uint32_t from_net32(std::uint32_t v) { return to_net32(v); }

// ---- Threads and locks ----------------------------------------------------

struct thread;  // opaque
using thread_fn = void (*)(void* arg);
// Starts a thread; stack_bytes 0 takes the platform's default. Null on failure.
// On POSIX the thread blocks every signal but those of a fault, so a signal
// the host uses always reaches one of its own threads, never the library's.
thread* thread_start(thread_fn fn, void* arg, std::size_t stack_bytes);
// Waits for the thread to end, at most timeout_ms (-1 without end). On
// success the handle is released and true returned; false when it is still
// running (the handle stays valid). A null thread counts as ended.
bool thread_join(thread* t, int timeout_ms);

// Park/unpark for one waiting thread. An unpark before the park lets the park
// return at once: no wake-up is lost. Several unparks before one park count
// as one.
struct parker;  // opaque
parker* parker_create();
void parker_destroy(parker* p);
void park(parker* p);
// As park, but gives up after timeout_ms: true woken, false timed out.
bool park_for(parker* p, int timeout_ms);
void unpark(parker* p);

struct lock;  // opaque, not recursive
lock* lock_create();
void lock_destroy(lock* l);
void lock_acquire(lock* l);
void lock_release(lock* l);

void sleep_ms(int ms);

// ---- Clock -----------------------------------------------------------------

// Seconds since 1970-01-01 00:00:00 UTC.
std::uint32_t now_seconds();
// Milliseconds of a clock that only goes forward, from an arbitrary start.
std::int64_t monotonic_ms();
// Local time of the given instant as "%Y-%m-%d %H:%M:%S" (19 characters and
// a NUL). Thread-safe. Formats at most once per second for the latest
// instant asked for: every frame received needs it.
void local_time_text(std::uint32_t seconds, char out[20]);
// The same, formatted on every call (each backend's own).
void format_local_time(std::uint32_t seconds, char out[20]);

// ---- Notifications to the host --------------------------------------------

// Posts message (wparam, lparam) to the host's window without waiting:
// PostMessageA on Windows, the message window on POSIX. True posted, false
// not (no window, or its queue is full).
bool post_message(void* window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);
// Posts the same message count times, in order, as count post_message calls
// would: the number posted (fewer once the window's queue is full, 0 when
// the window is gone). POSIX takes the window's locks once for all of them;
// Windows posts them one by one.
int post_messages(void* window, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam,
                  int count);

// Read notifications for the UDP server socket in the message work mode:
// one message (message, wparam = the socket, lparam = 1, FD_READ) when the
// socket becomes readable, no further one until the read call receives
// again, and after that receive a new one if data still wait.
// Windows: WSAAsyncSelect(s, window, message, FD_READ), which also makes the
// socket non-blocking. POSIX: the message window waits on the socket itself
// and hands out the message when a look finds no posted one waiting (so it
// is never lost to a full queue); the socket is made non-blocking as well.
// False on failure (with last_error()).
bool udp_notify_start(socket_t s, void* window, std::uint32_t message);
// The read call has just made its receive on s (whatever its result).
// POSIX: re-arms the notification. Windows: nothing (recvfrom re-enables
// FD_READ).
void udp_notify_received(socket_t s);
// Ends the notifications for s; called before s is closed. Safe to call when
// none were started.
void udp_notify_stop(socket_t s);

// ---- The library's own module ---------------------------------------------

// A running service's threads run the library's code, so the library stays
// loaded while the service runs, even when the host unloads it without a
// stop. module_hold counts one reference to the module that holds the
// library (as a load of it would); module_release gives it back. Called by
// the end of a successful start and the end of the stop; a hold that cannot
// be taken leaves the module as the host holds it. Never from DllMain.
void module_hold();
void module_release();

}  // namespace plat
