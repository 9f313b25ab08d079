// Exported functions whose work has not been built yet. Each answers its
// failure result (or does nothing) until its own implementation replaces it.
#include "quarn_dll.h"

extern "C" {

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

}  // extern "C"
