// The exports of the parameters: the frame buffer (ClearParam, SetParam),
// the store (GetParam), and sending the update, the read request and the
// channel-control frame to an address or to an online user.
#include "quarn_dll.h"

#include "frames/user_id.h"
#include "params/param_frame.h"
#include "params/param_getters.h"
#include "server/service.h"
#include "server/transport.h"
#include "users/user_table.h"

namespace {

// 1 handed to the network, 0 not: an id of 1 to 11 characters is sent to.
std::uint32_t update_param(std::uint32_t addr, std::uint16_t port, const char* user_id) {
    const std::size_t id_len = frames::bounded_id_length(user_id);
    if (!frames::valid_id_length(id_len)) return 0;
    // The frame stays in the buffer with this id, so it can go to the next
    // user in turn.
    params::put_param_frame_user(user_id, id_len);
    const params::param_frame& frame = params::current_param_frame();
    return server::send_frame(addr, port, user_id, frame.bytes, frame.length) ? 1 : 0;
}

std::uint32_t read_param(std::uint32_t addr, std::uint16_t port, const char* user_id) {
    if (!frames::valid_id_length(frames::bounded_id_length(user_id))) return 0;
    std::uint8_t request[frames::PARAM_READ_REQUEST_LEN];
    const std::uint32_t length = params::make_read_request(request, user_id);
    return server::send_frame(addr, port, user_id, request, length) ? 1 : 0;
}

// The online user's address, or false when the service is stopped or the
// user is not online.
bool online_user(const char* user_id, user_info* entry) {
    if (!user_id || !server::is_running()) return false;
    const auto found = users::find_online(user_id);
    if (found) *entry = found->entry;
    return found.has_value();
}

}  // namespace

extern "C" {

QUARN_API int32_t QUARN_CALL ClearParam(void) {
    params::reset_param_frame(FRAME_PARAM_UPDATE);
    return 0;
}

QUARN_API int32_t QUARN_CALL SetParam(uint32_t param_id, const void* value, int32_t size,
                                      int32_t* error) {
    if (!params::is_settable(param_id)) return -1;
    if (!params::set_size_accepted(param_id, size)) {
        if (error) *error = -1;
        return -1;
    }
    return params::set_param(param_id, value, size) ? 0 : -1;
}

QUARN_API int32_t QUARN_CALL GetParam(uint32_t param_id, void* buffer, int32_t* size) {
    if (!buffer || !size) return -1;
    return params::get_param(param_id, static_cast<std::uint8_t*>(buffer), size) ? 0 : -1;
}

QUARN_API uint32_t QUARN_CALL DoUpdateParam(uint32_t addr, uint16_t port, const char* user_id) {
    return update_param(addr, port, user_id);
}

QUARN_API uint32_t QUARN_CALL DoReadParam(uint32_t addr, uint16_t port, const char* user_id) {
    return read_param(addr, port, user_id);
}

QUARN_API int32_t QUARN_CALL do_update_param(const char* user_id, int32_t /*unused*/) {
    user_info entry;
    if (!online_user(user_id, &entry)) return -1;
    return update_param(entry.addr, entry.port, user_id) != 0 ? 0 : -1;
}

QUARN_API int32_t QUARN_CALL do_read_param(const char* user_id, int32_t /*unused1*/,
                                           int32_t /*unused2*/) {
    user_info entry;
    if (!online_user(user_id, &entry)) return -1;
    return read_param(entry.addr, entry.port, user_id) != 0 ? 0 : -1;
}

QUARN_API int32_t QUARN_CALL do_change_chlctrllevel_mem(const char* user_id, uint32_t level1,
                                                        uint32_t level2, uint32_t level3,
                                                        uint32_t level4, int32_t /*unused*/) {
    // Rebuilt before any check: the buffer holds this frame even when the
    // send fails, and what the host had assembled is gone.
    params::build_channel_levels({level1, level2, level3, level4});
    user_info entry;
    if (!online_user(user_id, &entry)) return -1;
    return update_param(entry.addr, entry.port, user_id) != 0 ? 0 : -1;
}

}  // extern "C"
