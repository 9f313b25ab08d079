// UDP read notifications on Windows: WSAAsyncSelect(FD_READ) does it all;
// recvfrom re-enables the next FD_READ message itself.
#include "platform/platform.h"

#include <winsock2.h>
#include <windows.h>

namespace plat {
namespace {

// The registration that stop cancels: the cancel names the window that was
// registered. Constant-initialised, so loading the library runs no code.
SRWLOCK g_lock = SRWLOCK_INIT;
socket_t g_socket = NO_SOCKET;
HWND g_window = nullptr;

}  // namespace

bool udp_notify_start(socket_t s, void* window, std::uint32_t message) {
    HWND w = static_cast<HWND>(window);
    if (WSAAsyncSelect(static_cast<SOCKET>(s), w, message, FD_READ) == SOCKET_ERROR) return false;
    AcquireSRWLockExclusive(&g_lock);
    g_socket = s;
    g_window = w;
    ReleaseSRWLockExclusive(&g_lock);
    return true;
}

void udp_notify_received(socket_t) {}

void udp_notify_stop(socket_t s) {
    AcquireSRWLockExclusive(&g_lock);
    const bool registered = s != NO_SOCKET && g_socket == s;
    HWND w = g_window;
    if (registered) {
        g_socket = NO_SOCKET;
        g_window = nullptr;
    }
    ReleaseSRWLockExclusive(&g_lock);
    if (registered) WSAAsyncSelect(static_cast<SOCKET>(s), w, 0, 0);
}

}  // namespace plat
