// What the host chooses for the service: the work mode, the protocol, the
// idle timeout and the opt-in limits. Owned by settings.cpp; set by the exports at any time and
// read by the start, the read call and the TCP layer's threads (each value
// stands alone, so relaxed atomics).
#pragma once

#include <atomic>
#include <cstdint>

namespace server {

std::int32_t work_mode();
void set_work_mode(std::int32_t mode);

// PROTOCOL_UDP or PROTOCOL_TCP.
std::uint8_t protocol();
void set_protocol(std::uint8_t protocol);
inline bool is_tcp() { return protocol() == 1; }

// Seconds of silence after which a terminal counts as gone; 0: never.
std::int32_t idle_timeout_seconds();
void set_idle_timeout_seconds(std::int32_t seconds);
// The setting itself, for the TCP layer's workers to read while they run.
const std::atomic<std::int32_t>* idle_timeout_source();

// The opt-in limits (0: off): users online from one address, and the
// seconds a new TCP connection has to log on.
std::int32_t address_logon_limit();
void set_address_logon_limit(std::int32_t users);
void set_logon_deadline_seconds(std::int32_t seconds);
// The deadline itself, for the TCP layer's workers.
const std::atomic<std::int32_t>* logon_deadline_source();

}  // namespace server
