// The running service: its start and stop, and what the rest of the server
// reads of it while it runs. Owned by service.cpp; the start and the stop
// come from one host thread, the readers from any.
#pragma once

#include "platform/platform.h"

#include <cstdint>

namespace server {

// Starts the service on the port with the settings as they stand: the text
// receives the address report, or what failed. False when a service runs
// already or a step failed (then every step before it is undone).
bool start_service(void* window, std::uint32_t message_id, std::int32_t port, char* text);
// Stops the running service; the text receives the stop report. False when
// none runs, or when the socket layer could not be released.
bool stop_service(char* text);

bool is_running();
// The service's socket (UDP: the one socket; TCP: the listener), or
// NO_SOCKET while none runs.
plat::socket_t service_socket();
// The host's window and message of the message work mode.
void* notify_window();
std::uint32_t notify_message();
// The transport the running service started with, or null.
struct transport_ops;
const transport_ops* started_transport();

}  // namespace server
