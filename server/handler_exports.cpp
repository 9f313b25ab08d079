// The exports that register the host's event handlers.
#include "quarn_dll.h"

#include "server/event_handlers.h"

extern "C" {

// Overwrites all five slots in one call, passing each argument on unchecked: a null reaches its
// setter like any other value. To change one handler and keep the other four, use its own export
// below.
QUARN_API void QUARN_CALL SetEvtCALLBACK(user_event_handler logon, user_event_handler logout,
                                         recvdata_handler recvdata,
                                         user_event_handler recvdata_reply,
                                         user_event_handler invalid_cmd) {
    server::set_logon_handler(logon);
    server::set_logout_handler(logout);
    server::set_recvdata_handler(recvdata);
    server::set_recvdata_reply_handler(recvdata_reply);
    server::set_invalid_cmd_handler(invalid_cmd);
}

QUARN_API void QUARN_CALL SetLogonCALLBACK(user_event_handler handler) {
    server::set_logon_handler(handler);
}

QUARN_API void QUARN_CALL SetLogoutCALLBACK(user_event_handler handler) {
    server::set_logout_handler(handler);
}

// Takes a recvdata_handler, the one handler type here that differs from user_event_handler, so it
// cannot trade places with its neighbours without a cast.
QUARN_API void QUARN_CALL SetRecvdataCALLBACK(recvdata_handler handler) {
    server::set_recvdata_handler(handler);
}

QUARN_API void QUARN_CALL SetRecvDataReplyCALLBACK(user_event_handler handler) {
    server::set_recvdata_reply_handler(handler);
}

QUARN_API void QUARN_CALL SetInvalidcmdCALLBACK(user_event_handler handler) {
    server::set_invalid_cmd_handler(handler);
}

}  // extern "C"
