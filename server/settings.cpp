// Service settings: the work mode and protocol the host chooses before the
// start, and the state that the start fills.
#include "server/settings.h"

#include "quarn_dll.h"

namespace server {

// Constant-initialised: loading the library runs no code for it.
service_state g_service = {
    {WORK_MODE_MESSAGE}, {PROTOCOL_UDP}, {nullptr}, {0}, {plat::NO_SOCKET}, {}, {0}, {0},
    PROTOCOL_UDP,
};

// "*****无线数据服务中心已启动端口"
const char TEXT_STARTED[] =
    "*****\xce\xde\xcf\xdf\xca\xfd\xbe\xdd\xb7\xfe\xce\xf1\xd6\xd0\xd0\xc4"
    "\xd2\xd1\xc6\xf4\xb6\xaf\xb6\xcb\xbf\xda";
// "*****无线数据服务中心已停止\r\n"
const char TEXT_STOPPED[] =
    "*****\xce\xde\xcf\xdf\xca\xfd\xbe\xdd\xb7\xfe\xce\xf1\xd6\xd0\xd0\xc4"
    "\xd2\xd1\xcd\xa3\xd6\xb9\r\n";
// "退出"
const char TEXT_EXIT[] = "\xcd\xcb\xb3\xf6";

}  // namespace server

extern "C" {

QUARN_API int32_t QUARN_CALL SetWorkMode(int32_t mode) {
    server::g_service.work_mode.store(mode, std::memory_order_relaxed);
    return mode;
}

QUARN_API int32_t QUARN_CALL SetIdleTimeout(int32_t seconds) {
    if (seconds < 0) return -1;
    server::g_service.idle_timeout.store(seconds, std::memory_order_relaxed);
    return 0;
}

QUARN_API int32_t QUARN_CALL SelectProtocol(int32_t protocol) {
    server::g_service.protocol.store(protocol != 0 ? PROTOCOL_TCP : PROTOCOL_UDP,
                                     std::memory_order_relaxed);
    return protocol;
}

}  // extern "C"
