// Service start and stop, with the report of the local host name and
// addresses that the start writes for the host.
#include "quarn_dll.h"

#include "filter/address_filter.h"
#include "platform/platform.h"
#include "server/idle_users.h"
#include "server/settings.h"
#include "tcp/tcp_layer.h"
#include "users/user_table.h"

#include <cstdio>
#include <cstring>

namespace server {
namespace {

constexpr int SOCKET_BUFFER_BYTES = 65535;
constexpr int LISTEN_BACKLOG = 500;
constexpr int HOST_NAME_LEN = 128;
// Addresses listed in the report at the most; a host has far fewer.
constexpr int MAX_REPORTED_ADDRESSES = 64;

const char TEXT_NOT_INITIALIZED[] = "\r\nSystem could not be initialized!\r\n";
const char TEXT_NO_HOST_NAME[] = "Error:Coundn't Get Local Host Name\r\n";
const char TEXT_NAME_UNRESOLVED[] = "\r\nError:Can't Get Host Name\r\n";
// "*****没有可使用的IP地址\r\n": no usable IP address.
const char TEXT_NO_ADDRESS[] =
    "*****\xc3\xbb\xd3\xd0\xbf\xc9\xca\xb9\xd3\xc3\xb5\xc4IP\xb5\xd8\xd6\xb7\r\n";
const char TEXT_SOCKET_FAILED[] = "\r\nError:socket() Failed\r\n";
const char TEXT_LISTEN_FAILED[] = "\r\nError:listen() Failed\r\n";
const char TEXT_ASYNC_FAILED[] = "\r\nError:Init DSC Server Failed\r\n";
const char TEXT_TCP_INIT_FAILED[] = "\r\nError:tcp service init Failed\r\n";

void put_text(char* text, const char* s) {
    if (text) std::strcpy(text, s);
}

void append_text(char* text, const char* s) {
    if (text) std::strcat(text, s);
}

int report_local_addresses(std::int32_t port, char* text) {
    if (text) text[0] = '\0';
    char name[HOST_NAME_LEN];
    if (get_server_name(name, sizeof name, text) != 0) return -1;

    std::uint32_t addrs[MAX_REPORTED_ADDRESSES];
    const int count = plat::host_addresses(name, addrs, MAX_REPORTED_ADDRESSES);
    if (count == plat::SOCK_FAIL) {
        put_text(text, TEXT_NAME_UNRESOLVED);
        return -1;
    }
    const bool custom = filter::custom_bind_address() != 0;
    if (text) std::sprintf(text + std::strlen(text), "%s%d---%s(", TEXT_STARTED, port, name);
    for (int i = 0; i < count; ++i) {
        if (filter::find_entry(addrs[i]) || !text || custom) continue;
        char dotted[16];
        plat::addr_text(addrs[i], dotted);
        std::sprintf(text + std::strlen(text), "%s  ", dotted);
    }
    if (!custom) append_text(text, ")");
    if (count == 0) {
        put_text(text, TEXT_NO_ADDRESS);
        return -1;
    }
    return 0;
}

// Undoes a start that failed after the socket layer was started (and, when
// s is a socket, after it was created), so that a later start finds the
// port free.
std::int32_t fail_start(plat::socket_t s) {
    if (s != plat::NO_SOCKET) plat::sock_close(s);
    g_service.server_socket.store(plat::NO_SOCKET, std::memory_order_relaxed);
    plat::net_cleanup();
    return -1;
}

// Makes the socket ready to announce frames the way the work mode says.
// 0, or -1 with the failure text written when there is one.
int prepare_notification(plat::socket_t s, std::int32_t mode, bool tcp, void* window,
                         std::uint32_t message_id, char* text) {
    if (mode == WORK_MODE_BLOCKING) return plat::sock_set_nonblocking(s, false) == 0 ? 0 : -1;
    if (mode == WORK_MODE_NONBLOCKING) {
        if (tcp) return 0;
        return plat::sock_set_nonblocking(s, true) == 0 ? 0 : -1;
    }
    if (tcp) return 0;  // the TCP layer posts with the stored message id
    if (plat::udp_notify_start(s, window, message_id) != 0) {
        put_text(text, TEXT_ASYNC_FAILED);
        return -1;
    }
    if (idle_notifier_start(s, window, message_id) != 0) {
        plat::udp_notify_stop(s);
        put_text(text, TEXT_ASYNC_FAILED);
        return -1;
    }
    return 0;
}

}  // namespace
}  // namespace server

extern "C" {

QUARN_API int32_t QUARN_CALL get_server_name(char* name, int32_t length, char* text) {
    // The socket layer is taken for the call, so that the name is there
    // whether or not the service runs.
    int r = plat::SOCK_FAIL;
    if (name && length > 0 && plat::net_startup() == 0) {
        r = plat::host_name(name, length);
        plat::net_cleanup();
    }
    if (r != 0) {
        server::put_text(text, server::TEXT_NO_HOST_NAME);
        return -1;
    }
    return 0;
}

QUARN_API int32_t QUARN_CALL start_gprs_server(quarn_window window, uint32_t message_id,
                                               int32_t port, char* text) {
    using namespace server;
    // A running service is left as it is.
    if (is_running()) return -1;

    void* const win = reinterpret_cast<void*>(window);
    g_service.window.store(win, std::memory_order_relaxed);
    g_service.message_id.store(message_id, std::memory_order_relaxed);
    put_text(text, TEXT_NOT_INITIALIZED);
    if (plat::net_startup() != 0) {
        put_text(text, TEXT_NOT_INITIALIZED);
        return -1;
    }
    const std::int32_t mode = work_mode();
    const bool tcp = is_tcp();
    if (mode >= WORK_MODE_MESSAGE && !win) return fail_start(plat::NO_SOCKET);
    if (report_local_addresses(port, text) != 0) return fail_start(plat::NO_SOCKET);

    const plat::socket_t s = tcp ? plat::sock_tcp() : plat::sock_udp();
    if (s == plat::NO_SOCKET) {
        put_text(text, TEXT_SOCKET_FAILED);
        return fail_start(plat::NO_SOCKET);
    }
    g_service.server_socket.store(s, std::memory_order_relaxed);
    plat::sock_set_rcvbuf(s, SOCKET_BUFFER_BYTES);  // failures are harmless
    plat::sock_set_sndbuf(s, SOCKET_BUFFER_BYTES);
    // A restart binds at once, although the connections the last stop
    // closed still wait out TIME_WAIT (never for UDP: that would share the port).
    if (tcp) plat::sock_allow_rebind(s);

    plat::sockaddr_v4& bind_addr = g_service.bind_address;
    std::memset(&bind_addr, 0, sizeof bind_addr);
    bind_addr.family = plat::FAMILY_INET;
    bind_addr.addr = filter::custom_bind_address();
    filter::set_bound_address(bind_addr.addr);
    bind_addr.port = plat::to_net16(static_cast<std::uint16_t>(port));
    if (bind_addr.addr != 0 && text) {
        char dotted[16];
        plat::addr_text(bind_addr.addr, dotted);
        std::sprintf(text + std::strlen(text), "%s)", dotted);
    }
    if (plat::sock_bind(s, bind_addr) != 0) {
        if (text) std::sprintf(text, "\r\nError:Bind Server Failed: %d\r\n", plat::last_error());
        return fail_start(s);
    }
    if (tcp && plat::sock_listen(s, LISTEN_BACKLOG) != 0) {
        put_text(text, TEXT_LISTEN_FAILED);
        return fail_start(s);
    }
    if (prepare_notification(s, mode, tcp, win, message_id, text) != 0) return fail_start(s);

    users::reset_user_table();
    if (tcp && tcp::tcp_service_init() == 0) {
        put_text(text, TEXT_TCP_INIT_FAILED);
        return fail_start(s);
    }
    g_service.started_protocol = tcp ? PROTOCOL_TCP : PROTOCOL_UDP;
    g_service.running.store(1, std::memory_order_relaxed);
    plat::module_hold();  // its threads run the library's code: no unload under them
    return 0;
}

QUARN_API int32_t QUARN_CALL start_net_service(quarn_window window, uint32_t message_id,
                                               int32_t port, char* text) {
    return start_gprs_server(window, message_id, port, text);
}

QUARN_API int32_t QUARN_CALL stop_gprs_server(char* text) {
    using namespace server;
    put_text(text, TEXT_STOPPED);
    if (!is_running()) return -1;
    g_service.running.store(0, std::memory_order_relaxed);
    const plat::socket_t s = server_socket();
    if (g_service.started_protocol == PROTOCOL_TCP) {
        tcp::tcp_service_stop();
    } else {
        idle_notifier_stop();
        plat::udp_notify_stop(s);
        plat::sock_close(s);
    }
    g_service.server_socket.store(plat::NO_SOCKET, std::memory_order_relaxed);
    plat::module_release();
    if (plat::net_cleanup() != 0) {
        if (text) std::sprintf(text, "Stop Server Error: %d.\r\n", plat::SOCK_FAIL);
        return -1;
    }
    return 0;
}

QUARN_API int32_t QUARN_CALL stop_net_service(char* text) { return stop_gprs_server(text); }

}  // extern "C"
