// The exports that start and stop the service and name the local host.
#include "quarn_dll.h"

#include "platform/export_alias.h"
#include "server/address_report.h"
#include "server/service.h"

extern "C" {

QUARN_API int32_t QUARN_CALL get_server_name(char* name, int32_t length, char* text) {
    return server::local_host_name(name, length, text) ? 0 : -1;
}

QUARN_API int32_t QUARN_CALL start_gprs_server(quarn_window window, uint32_t message_id,
                                               int32_t port, char* text) {
    return server::start_service(reinterpret_cast<void*>(window), message_id, port, text) ? 0 : -1;
}

// A second name for start_gprs_server without a body of its own: a change there changes both, so
// the parameter lists must stay alike.
QUARN_API int32_t QUARN_CALL start_net_service(quarn_window window, uint32_t message_id,
                                               int32_t port, char* text)
    QUARN_ALIAS(start_gprs_server, 16);

QUARN_API int32_t QUARN_CALL stop_gprs_server(char* text) {
    // A result of -1 does not prove that a service still runs: it also comes when none was
    // running, or when the socket layer's cleanup fails after the service has ended.
    return server::stop_service(text) ? 0 : -1;
}

QUARN_API int32_t QUARN_CALL stop_net_service(char* text) QUARN_ALIAS(stop_gprs_server, 4);

}  // extern "C"
