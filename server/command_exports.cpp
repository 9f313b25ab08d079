// The exports that send to terminals and close users: checks of the host's
// arguments over the server's commands.
#include "quarn_dll.h"

#include "frames/frame_codec.h"
#include "server/commands.h"

namespace {

std::int32_t result(bool done) { return done ? 0 : -1; }

// The four control commands answer -1 whether or not the frame went out.
std::int32_t control_command(const char* user_id, std::uint32_t code) {
    // A null id stops here, so send_control_command can rely on having a string to look up.
    if (user_id) server::send_control_command(user_id, code);
    return -1;
}

}  // namespace

extern "C" {

// The port's low 16 bits count.
QUARN_API int32_t QUARN_CALL send_cmd(uint32_t addr, uint32_t port, const char* user_id,
                                      uint32_t code) {
    if (!user_id) return -1;
    // The cast drops the high bits: 70536 is sent to port 5000.
    return result(server::send_command(addr, static_cast<uint16_t>(port), user_id, code));
}

QUARN_API int32_t QUARN_CALL send_data(uint32_t addr, uint32_t port, const char* user_id,
                                       const void* data, uint32_t length) {
    // An empty payload is accepted, and only then may data be null. The length limit has to be
    // checked here, because server::send_data builds the frame in a fixed buffer without checking
    // n.
    if (!user_id || length > frames::MAX_DATA_LEN || (!data && length != 0)) return -1;
    return result(server::send_data(addr, static_cast<uint16_t>(port), user_id,
                                    static_cast<const uint8_t*>(data), length));
}

QUARN_API int32_t QUARN_CALL do_send_user_data(const char* user_id, const void* data,
                                               uint32_t length, int32_t /*unused*/) {
    // Unlike send_data, this refuses an empty payload. The address comes from the user table, so
    // an unknown or offline user also gives -1.
    if (!user_id || length == 0 || length > frames::MAX_DATA_LEN || !data) return -1;
    return result(server::send_user_data(user_id, static_cast<const uint8_t*>(data), length));
}

// -1 means a null id or no online user with that id; text is then left as it was.
QUARN_API int32_t QUARN_CALL do_close_one_user(const char* user_id, char* text) {
    if (!user_id) return -1;
    return result(server::close_user(user_id, text, server::close_kind::quiet));
}

// The result tells whether the user was taken off the table, not whether the logout
// acknowledgement was sent: close_user ignores that outcome.
QUARN_API int32_t QUARN_CALL do_close_one_user2(const char* user_id, char* text) {
    if (!user_id) return -1;
    return result(server::close_user(user_id, text, server::close_kind::tell));
}

// The answer is 0 even when nobody was online. In that case text is not written, so a caller that
// reads it should set it beforehand.
QUARN_API int32_t QUARN_CALL do_close_all_user(char* text) {
    server::close_all_users(text, server::close_kind::quiet);
    return 0;
}

QUARN_API int32_t QUARN_CALL do_close_all_user2(char* text) {
    server::close_all_users(text, server::close_kind::tell);
    return 0;
}

// This and the three exports below differ only in the command code. Since they answer -1 in every
// case, the host can't use the result to detect a stopped service or an offline user.
QUARN_API int32_t QUARN_CALL do_disconnect_ppp_link(const char* user_id, int32_t /*unused*/) {
    return control_command(user_id, CMD_DISCONNECT_PPP_LINK);
}

QUARN_API int32_t QUARN_CALL do_stop_send_data(const char* user_id, int32_t /*unused*/) {
    return control_command(user_id, CMD_STOP_SEND_DATA);
}

QUARN_API int32_t QUARN_CALL do_start_send_data(const char* user_id, int32_t /*unused*/) {
    return control_command(user_id, CMD_START_SEND_DATA);
}

QUARN_API int32_t QUARN_CALL do_flush_cache_data(const char* user_id, int32_t /*unused*/) {
    return control_command(user_id, CMD_FLUSH_CACHE_DATA);
}

}  // extern "C"
