// The service's start and stop. The start is a row of steps; a failed step
// undoes the ones before it in reverse order, so that a later start finds
// the port and the socket layer free.
#include "server/service.h"

#include "filter/address_filter.h"
#include "quarn_dll.h"
#include "server/address_report.h"
#include "server/idle_users.h"
#include "server/settings.h"
#include "server/texts.h"
#include "server/transport.h"
#include "tcp/tcp_layer.h"
#include "users/user_table.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace server {
namespace {

constexpr int SOCKET_BUFFER_BYTES = 65535;
constexpr int LISTEN_BACKLOG = 500;

const char TEXT_NOT_INITIALIZED[] = "\r\nSystem could not be initialized!\r\n";
const char TEXT_SOCKET_FAILED[] = "\r\nError:socket() Failed\r\n";
const char TEXT_LISTEN_FAILED[] = "\r\nError:listen() Failed\r\n";
const char TEXT_ASYNC_FAILED[] = "\r\nError:Init DSC Server Failed\r\n";
const char TEXT_TCP_INIT_FAILED[] = "\r\nError:tcp service init Failed\r\n";

// The running service, constant-initialised. Written by the start and the
// stop only; read by any thread.
struct running_service {
    std::atomic<bool> running;
    std::atomic<plat::socket_t> socket;
    std::atomic<void*> window;
    std::atomic<std::uint32_t> message;
    // The transport the start chose, which the reads, the sends and the stop
    // use even if the protocol setting changes meanwhile; null while none
    // runs.
    std::atomic<const transport_ops*> transport;
};
running_service g_service = {{false}, {plat::NO_SOCKET}, {nullptr}, {0}, {nullptr}};

// What a start has done so far, undone in reverse by undo_start.
struct start_progress {
    bool socket_layer = false;
    plat::socket_t socket = plat::NO_SOCKET;
    bool notifications = false;  // UDP message mode: the socket's and the idle notifier
};

void undo_start(start_progress& done) {
    if (done.notifications) {
        idle_notifier_stop();
        plat::udp_notify_stop(done.socket);
    }
    if (done.socket != plat::NO_SOCKET) plat::sock_close(done.socket);
    g_service.socket.store(plat::NO_SOCKET, std::memory_order_relaxed);
    if (done.socket_layer) plat::net_cleanup();
}

// The service's socket, bound to the port (at the custom bind address when
// one is set) and, for TCP, listening. NO_SOCKET with the failure text
// written.
plat::socket_t open_socket(std::int32_t port, bool tcp, char* text) {
    const plat::socket_t s = tcp ? plat::sock_tcp() : plat::sock_udp();
    if (s == plat::NO_SOCKET) {
        put_text(text, TEXT_SOCKET_FAILED);
        return s;
    }
    plat::sock_set_rcvbuf(s, SOCKET_BUFFER_BYTES);  // failures are harmless
    plat::sock_set_sndbuf(s, SOCKET_BUFFER_BYTES);
    // A restart binds at once, although the connections the last stop
    // closed still wait out TIME_WAIT (never for UDP: that would share the port).
    if (tcp) plat::sock_allow_rebind(s);

    plat::sockaddr_v4 at{};
    at.family = plat::FAMILY_INET;
    at.addr = filter::custom_bind_address();
    at.port = plat::to_net16(static_cast<std::uint16_t>(port));
    filter::set_bound_address(at.addr);
    if (at.addr != 0 && text) {
        char dotted[16];
        plat::addr_text(at.addr, dotted);
        std::sprintf(text + std::strlen(text), "%s)", dotted);
    }
    if (!plat::sock_bind(s, at)) {
        if (text) std::sprintf(text, "\r\nError:Bind Server Failed: %d\r\n", plat::last_error());
        plat::sock_close(s);
        return plat::NO_SOCKET;
    }
    if (tcp && !plat::sock_listen(s, LISTEN_BACKLOG)) {
        put_text(text, TEXT_LISTEN_FAILED);
        plat::sock_close(s);
        return plat::NO_SOCKET;
    }
    return s;
}

// Makes the socket announce frames the way the work mode says. False with
// the failure text written when there is one.
bool arm_notifications(plat::socket_t s, std::int32_t mode, bool tcp, start_progress* done,
                       char* text) {
    if (mode == WORK_MODE_BLOCKING) return plat::sock_set_nonblocking(s, false);
    if (mode == WORK_MODE_NONBLOCKING) return tcp || plat::sock_set_nonblocking(s, true);
    if (tcp) return true;  // the TCP layer posts the message itself
    void* const window = notify_window();
    const std::uint32_t message = notify_message();
    if (!plat::udp_notify_start(s, window, message)) {
        put_text(text, TEXT_ASYNC_FAILED);
        return false;
    }
    if (!idle_notifier_start(s, window, message)) {
        plat::udp_notify_stop(s);
        put_text(text, TEXT_ASYNC_FAILED);
        return false;
    }
    done->notifications = true;
    return true;
}

// The TCP layer has queued frames: in the message work mode the host's
// window hears of each of them, one message per frame. The number the
// window took; the layer tells the rest again later.
int post_frames_waiting(void*, int count) {
    if (work_mode() != WORK_MODE_MESSAGE) return count;
    return plat::post_messages(notify_window(), notify_message(), 0, 0, count);
}

}  // namespace

bool start_service(void* window, std::uint32_t message_id, std::int32_t port, char* text) {
    if (is_running()) return false;  // a running service is left as it is
    g_service.window.store(window, std::memory_order_relaxed);
    g_service.message.store(message_id, std::memory_order_relaxed);
    put_text(text, TEXT_NOT_INITIALIZED);

    start_progress done;
    if (!plat::net_startup()) return false;
    done.socket_layer = true;
    const std::int32_t mode = work_mode();
    const bool tcp = is_tcp();
    if ((mode >= WORK_MODE_MESSAGE && !window) || !report_local_addresses(port, text)) {
        undo_start(done);
        return false;
    }
    done.socket = open_socket(port, tcp, text);
    if (done.socket == plat::NO_SOCKET) {
        undo_start(done);
        return false;
    }
    g_service.socket.store(done.socket, std::memory_order_relaxed);
    if (!arm_notifications(done.socket, mode, tcp, &done, text)) {
        undo_start(done);
        return false;
    }
    users::reset();
    // Once started, the TCP layer owns the listening socket and its stop
    // closes it.
    const tcp::layer_config layer{done.socket, post_frames_waiting, nullptr, idle_timeout_source(),
                                  logon_deadline_source()};
    if (tcp && !tcp::start_layer(layer)) {
        put_text(text, TEXT_TCP_INIT_FAILED);
        undo_start(done);
        return false;
    }
    g_service.transport.store(&transport_of(tcp ? PROTOCOL_TCP : PROTOCOL_UDP));
    g_service.running.store(true, std::memory_order_relaxed);
    plat::module_hold();  // its threads run the library's code: no unload under them
    return true;
}

bool stop_service(char* text) {
    put_text(text, TEXT_STOPPED);
    if (!is_running()) return false;
    g_service.running.store(false, std::memory_order_relaxed);
    const plat::socket_t s = service_socket();
    if (g_service.transport.load()->wire == frames::transport::tcp) {
        tcp::stop_layer();  // closes the listener once its threads have ended
    } else {
        idle_notifier_stop();
        plat::udp_notify_stop(s);
        plat::sock_close(s);
    }
    g_service.socket.store(plat::NO_SOCKET, std::memory_order_relaxed);
    g_service.transport.store(nullptr);
    plat::module_release();
    if (!plat::net_cleanup()) {
        if (text) std::sprintf(text, "Stop Server Error: %d.\r\n", plat::SOCK_FAIL);
        return false;
    }
    return true;
}

bool is_running() { return g_service.running.load(std::memory_order_relaxed); }
plat::socket_t service_socket() { return g_service.socket.load(std::memory_order_relaxed); }
void* notify_window() { return g_service.window.load(std::memory_order_relaxed); }
std::uint32_t notify_message() { return g_service.message.load(std::memory_order_relaxed); }
const transport_ops* started_transport() { return g_service.transport.load(); }

}  // namespace server
