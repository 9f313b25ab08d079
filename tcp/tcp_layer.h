// What the rest of the library uses of the TCP connection layer. Until the
// layer is running every call here does nothing: read_frame takes no frame
// and send_to_user sends nothing.
#pragma once

#include "platform/platform.h"
#include "quarn_dll.h"
#include "tcp/conn_id.h"

#include <atomic>
#include <cstdint>

namespace tcp {

// What the layer needs from the one that starts it.
struct layer_config {
    // Bound and listening. Once the start has succeeded the layer owns it
    // and its stop closes it; after a failed start it is still the caller's.
    plat::socket_t listener;
    // Called after frames were queued, with their count: how many of them
    // the host was told of (count when it needs no telling). Those it was
    // not told of (its window refused the notification) are counted again
    // in a later call; null: nobody is told.
    int (*frames_waiting)(void* context, int count);
    void* context;
    // Seconds of silence after which a connection is closed as gone; 0 (or
    // a null pointer): never. Read on every worker round; a change on a
    // running layer is told with idle_timeout_changed.
    const std::atomic<std::int32_t>* idle_timeout_seconds;
    // Seconds a connection has, from its accept, to send its first logon;
    // 0 (or null): no limit. Read as the idle timeout is.
    const std::atomic<std::int32_t>* logon_deadline_seconds;
};

// Starts the layer: its slots, queue, workers and accept thread. False when
// one already exists (also one left by a stop that gave up) or any part
// cannot be made; then nothing is left behind.
bool start_layer(const layer_config& config);
// The idle-timeout setting has changed: the workers, which wait until the
// nearest idle deadline (or without a limit when there is no timeout), are
// woken to take it in. Nothing when the layer is not running.
void idle_timeout_changed();
// Stops the layer, closes its connections and the listening socket, and
// releases it. Should a worker not end, the layer stays (and no new start is
// made) until a later stop finds them all ended.
void stop_layer();

// Takes the oldest received frame whose connection still exists (or a
// logout the layer made, whose conn.sock is NO_SOCKET), passing over frames
// of connections that have gone: fills the connection it came on, the peer
// address when known, and user_id (12 bytes): a made logout's user, or the
// id the frame's connection logged on as ("" before its logon), with
// *bound telling whether the connection is bound to that id now. The frame's length (never above
// frames::MAX_FRAME_LEN: the reassembly cuts no longer frame), or 0 when none is left or capacity
// is below MAX_FRAME_LEN.
std::uint32_t read_frame(char* user_id, conn_id* conn, plat::sockaddr_v4* peer, bool* bound,
                         std::uint8_t* frame, std::uint32_t capacity);
// Takes a refusal the layer noted (a connection it closed, bytes that were
// no frame): false when none waits.
bool take_refusal(refusal_info* out);
// Sends on the connection bound to the user id: true when sent. A send that
// cannot go on for the send timeout closes the connection as dead, as if
// its terminal had closed it (a logout frame follows when it was bound).
bool send_to_user(const char* user_id, const std::uint8_t* frame, std::int32_t length);
// Binds the connection that carried a logon to the user id. False when that
// connection has gone meanwhile: then nothing is bound, and the logon is no
// more than any other frame of a closed connection.
bool bind_user_connection(const conn_id& conn, const char* user_id);
void unbind_user(const char* user_id);
void close_user_connection(const char* user_id);

}  // namespace tcp
