// The exports that set what the next start (and a running service) uses.
#include "quarn_dll.h"

#include "server/settings.h"

extern "C" {

// Returns the mode itself, not a status, and stores it unchecked: receive_udp waits only for
// WORK_MODE_BLOCKING and treats other values alike.
QUARN_API int32_t QUARN_CALL SetWorkMode(int32_t mode) {
    server::set_work_mode(mode);
    return mode;
}

QUARN_API int32_t QUARN_CALL SetIdleTimeout(int32_t seconds) {
    // A negative value leaves the old setting in place; 0 passes and turns the timeout off.
    if (seconds < 0) return -1;
    server::set_idle_timeout_seconds(seconds);
    return 0;
}

QUARN_API int32_t QUARN_CALL SetAddressLogonLimit(int32_t users) {
    if (users < 0) return -1;
    server::set_address_logon_limit(users);
    return 0;
}

QUARN_API int32_t QUARN_CALL SetLogonDeadline(int32_t seconds) {
    if (seconds < 0) return -1;
    server::set_logon_deadline_seconds(seconds);
    return 0;
}

QUARN_API int32_t QUARN_CALL SelectProtocol(int32_t protocol) {
    // Any nonzero value means TCP: 7 stores PROTOCOL_TCP, yet the host gets its 7 back.
    server::set_protocol(protocol != 0 ? PROTOCOL_TCP : PROTOCOL_UDP);
    return protocol;
}

}  // extern "C"
