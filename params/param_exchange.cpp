// Sending parameters to terminals: the update frame of the parameter frame
// buffer, read requests, and the channel-control frame, to an address or
// to an online user.
#include "quarn_dll.h"

#include "frames/frame_codec.h"
#include "params/param_frame.h"
#include "server/send_frame.h"
#include "server/service.h"
#include "users/user_table.h"

#include <cstring>

namespace {

constexpr std::uint32_t READ_REQUEST_LEN = 17;

// Channel-control entry tags, one per level.
constexpr std::uint8_t CHANNEL_TAGS[4] = {0x2B, 0x3B, 0x4B, 0x5B};

// The id's length, looking at no more than 12 characters (the id may be
// unterminated); 0 for a null id. A result above 11 means too long.
std::size_t bounded_id_length(const char* id) {
    if (!id) return 0;
    std::size_t n = 0;
    while (n <= frames::ID_CHARS && id[n] != '\0') ++n;
    return n;
}

bool valid_id_length(std::size_t n) { return n >= 1 && n <= frames::ID_CHARS; }

// 1 handed to the network, 0 not.
std::uint32_t send_param_frame(std::uint32_t addr, std::uint16_t port, const char* id,
                               const std::uint8_t* frame, std::uint32_t length) {
    return server::send_frame(addr, port, id, frame, length) ? 1 : 0;
}

}  // namespace

extern "C" {

QUARN_API uint32_t QUARN_CALL DoUpdateParam(uint32_t addr, uint16_t port, const char* user_id) {
    const std::size_t id_len = bounded_id_length(user_id);
    if (!valid_id_length(id_len)) return 0;
    // The frame stays in the buffer with this id, so it can go to the next
    // user in turn.
    params::put_param_frame_user(user_id, id_len);
    const params::param_frame& frame = params::current_param_frame();
    return send_param_frame(addr, port, user_id, frame.bytes, frame.length);
}

QUARN_API uint32_t QUARN_CALL DoReadParam(uint32_t addr, uint16_t port, const char* user_id) {
    const std::size_t id_len = bounded_id_length(user_id);
    if (!valid_id_length(id_len)) return 0;
    std::uint8_t request[READ_REQUEST_LEN] = {};
    request[0] = FRAME_START;
    request[1] = FRAME_PARAM_READ;
    frames::put_be16(request + 2, READ_REQUEST_LEN);
    std::memcpy(request + 4, user_id, id_len);
    request[READ_REQUEST_LEN - 1] = FRAME_START;
    return send_param_frame(addr, port, user_id, request, READ_REQUEST_LEN);
}

QUARN_API int32_t QUARN_CALL do_update_param(const char* user_id, int32_t /*unused*/) {
    if (!user_id || !server::is_running()) return -1;
    user_info entry;
    if (!users::copy_online_user(user_id, &entry)) return -1;
    return DoUpdateParam(entry.addr, entry.port, user_id) != 0 ? 0 : -1;
}

QUARN_API int32_t QUARN_CALL do_read_param(const char* user_id, int32_t /*unused1*/,
                                           int32_t /*unused2*/) {
    if (!user_id || !server::is_running()) return -1;
    user_info entry;
    if (!users::copy_online_user(user_id, &entry)) return -1;
    return DoReadParam(entry.addr, entry.port, user_id) != 0 ? 0 : -1;
}

QUARN_API int32_t QUARN_CALL do_change_chlctrllevel_mem(const char* user_id, uint32_t level1,
                                                        uint32_t level2, uint32_t level3,
                                                        uint32_t level4, int32_t /*unused*/) {
    // Rebuilt before any check: the buffer holds this frame even when the
    // send fails, and what the host had assembled is gone.
    params::reset_param_frame(FRAME_CHLCTRLLEVEL_UPDATE);
    const uint32_t levels[4] = {level1, level2, level3, level4};
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t level = static_cast<std::uint8_t>(levels[i]);
        params::AppendParam(CHANNEL_TAGS[i], &level, 1);
    }
    return do_update_param(user_id, 0);
}

}  // extern "C"
