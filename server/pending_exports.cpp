// Exported functions whose work has not been built yet. Each answers its
// failure result (or does nothing) until its own implementation replaces it.
#include "quarn_dll.h"

extern "C" {

QUARN_API int32_t QUARN_CALL start_gprs_server(quarn_window, uint32_t, int32_t, char*) { return -1; }
QUARN_API int32_t QUARN_CALL start_net_service(quarn_window, uint32_t, int32_t, char*) { return -1; }
QUARN_API int32_t QUARN_CALL stop_gprs_server(char*) { return -1; }
QUARN_API int32_t QUARN_CALL stop_net_service(char*) { return -1; }
QUARN_API int32_t QUARN_CALL get_server_name(char*, int32_t, char*) { return -1; }

QUARN_API int32_t QUARN_CALL do_read_proc(data_record*, char*, int32_t) { return -1; }
QUARN_API void QUARN_CALL cancel_read_block(void) {}

QUARN_API void QUARN_CALL SetEvtCALLBACK(user_event_handler, user_event_handler, recvdata_handler,
                                         user_event_handler, user_event_handler) {}
QUARN_API void QUARN_CALL SetLogonCALLBACK(user_event_handler) {}
QUARN_API void QUARN_CALL SetLogoutCALLBACK(user_event_handler) {}
QUARN_API void QUARN_CALL SetRecvdataCALLBACK(recvdata_handler) {}
QUARN_API void QUARN_CALL SetRecvDataReplyCALLBACK(user_event_handler) {}
QUARN_API void QUARN_CALL SetInvalidcmdCALLBACK(user_event_handler) {}

QUARN_API int32_t QUARN_CALL send_cmd(uint32_t, uint32_t, const char*, uint32_t) { return -1; }
QUARN_API int32_t QUARN_CALL send_data(uint32_t, uint32_t, const char*, const void*, uint32_t) {
    return -1;
}
QUARN_API int32_t QUARN_CALL do_send_user_data(const char*, const void*, uint32_t, int32_t) {
    return -1;
}
QUARN_API int32_t QUARN_CALL do_close_one_user(const char*, char*) { return -1; }
QUARN_API int32_t QUARN_CALL do_close_one_user2(const char*, char*) { return -1; }
QUARN_API int32_t QUARN_CALL do_close_all_user(char*) { return -1; }
QUARN_API int32_t QUARN_CALL do_close_all_user2(char*) { return -1; }
QUARN_API int32_t QUARN_CALL do_disconnect_ppp_link(const char*, int32_t) { return -1; }
QUARN_API int32_t QUARN_CALL do_stop_send_data(const char*, int32_t) { return -1; }
QUARN_API int32_t QUARN_CALL do_start_send_data(const char*, int32_t) { return -1; }
QUARN_API int32_t QUARN_CALL do_flush_cache_data(const char*, int32_t) { return -1; }

QUARN_API int32_t QUARN_CALL ClearParam(void) { return -1; }
QUARN_API int32_t QUARN_CALL SetParam(uint32_t, const void*, int32_t, int32_t*) { return -1; }
QUARN_API uint32_t QUARN_CALL DoUpdateParam(uint32_t, uint16_t, const char*) { return 0; }
QUARN_API uint32_t QUARN_CALL DoReadParam(uint32_t, uint16_t, const char*) { return 0; }
QUARN_API int32_t QUARN_CALL do_update_param(const char*, int32_t) { return -1; }
QUARN_API int32_t QUARN_CALL do_read_param(const char*, int32_t, int32_t) { return -1; }
QUARN_API int32_t QUARN_CALL do_change_chlctrllevel_mem(const char*, uint32_t, uint32_t, uint32_t,
                                                        uint32_t, int32_t) {
    return -1;
}
QUARN_API int32_t QUARN_CALL GetParam(uint32_t, void*, int32_t*) { return -1; }

QUARN_API int32_t QUARN_CALL AddFilterIP(uint32_t) { return -1; }
QUARN_API int32_t QUARN_CALL DelFilterIP(uint32_t) { return -1; }
QUARN_API int32_t QUARN_CALL FindFilterIP(uint32_t) { return -1; }
QUARN_API int32_t QUARN_CALL GetFilterIPCount(void) { return -1; }
QUARN_API uint32_t QUARN_CALL GetIP(int32_t) { return 0; }
QUARN_API void QUARN_CALL SetCustomIP(uint32_t) {}
QUARN_API uint32_t QUARN_CALL GetCurrentIP(void) { return 0; }

}  // extern "C"
