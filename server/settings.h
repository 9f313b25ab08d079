// The settings and state of the service, and the service's fixed texts.
// One process-wide instance, in static storage, owned by settings.cpp.
//
// Fields that the TCP layer's threads read while host threads write them are
// atomics (relaxed: each is a single value and none orders another).
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <cstdint>

namespace server {

struct service_state {
    std::atomic<std::int32_t> work_mode;
    std::atomic<std::uint8_t> protocol;
    std::atomic<void*> window;
    std::atomic<std::uint32_t> message_id;
    std::atomic<plat::socket_t> server_socket;
    plat::sockaddr_v4 bind_address;  // host threads only
    std::atomic<std::uint8_t> running;
    // Seconds of silence after which a terminal counts as gone; 0: never.
    std::atomic<std::int32_t> idle_timeout;
    // The protocol the running service was started with (host threads
    // only): the stop takes down what the start opened, even if the
    // setting was changed meanwhile.
    std::uint8_t started_protocol;
};

extern service_state g_service;

inline std::int32_t work_mode() { return g_service.work_mode.load(std::memory_order_relaxed); }
inline std::uint8_t protocol() { return g_service.protocol.load(std::memory_order_relaxed); }
inline bool is_tcp() { return protocol() == 1; }
inline std::int32_t idle_timeout_seconds() {
    return g_service.idle_timeout.load(std::memory_order_relaxed);
}
inline bool is_running() { return g_service.running.load(std::memory_order_relaxed) != 0; }
inline plat::socket_t server_socket() {
    return g_service.server_socket.load(std::memory_order_relaxed);
}

// Set by cancel_read_block (any thread); a read that waits (UDP blocking,
// TCP non-blocking) clears it when its wait begins and ends when it is set.
extern std::atomic<bool> g_read_cancel;

// The message table. Chinese texts are GBK (code page 936) bytes.
// "*****无线数据服务中心已启动端口": service centre started, port (the port follows).
extern const char TEXT_STARTED[];
// "*****无线数据服务中心已停止\r\n": service centre stopped.
extern const char TEXT_STOPPED[];
// "退出": exit (a user logging out).
extern const char TEXT_EXIT[];

}  // namespace server
