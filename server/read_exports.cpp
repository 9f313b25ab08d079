// The read call's exports.
#include "quarn_dll.h"

#include "server/read_call.h"

extern "C" {

// A null record is refused before anything is received, so a waiting frame is not consumed.
QUARN_API int32_t QUARN_CALL do_read_proc(data_record* record, char* text, int32_t ack) {
    if (!record) return -1;
    return server::read_frame(record, text, ack) ? 0 : -1;
}

QUARN_API void QUARN_CALL cancel_read_block(void) { server::cancel_read(); }

}  // extern "C"
