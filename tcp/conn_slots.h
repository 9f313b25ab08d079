// The connection slots and the worker records of the TCP layer.
//
// Slot fields shared between the owning worker and host threads are safe
// against torn reads: sock is an atomic, and user_id and peer_addr are copied
// under the slot's own small guard (held for the copy only, never with
// another lock taken inside it). rx_buf and rx_len belong to the worker that
// lists the slot.
#pragma once

#include "frames/frame_codec.h"
#include "platform/platform.h"
#include "tcp/conn_id.h"
#include "tcp/frame_queue.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace tcp {

struct layer;

constexpr int WORKER_COUNT = 20;
constexpr int SLOTS_PER_WORKER = 25;
constexpr int RX_BUF_LEN = 2800;
// A send to a terminal that cannot go on for this long fails, and the
// connection is closed as dead.
constexpr int SEND_TIMEOUT_MS = 2000;

// What host threads read (for every frame the host reads) comes first; the
// worker's receive state, written on every receive, starts on a cache line
// of its own, so that neither side's writes take the other's line away.
struct conn_slot {
    char user_id[frames::ID_FIELD];  // the user it is bound to: sends to that id go here
    // The id its first logon bound it to, kept when it is unbound: the
    // connection speaks as this user alone (empty before its logon).
    char logon_id[frames::ID_FIELD];
    std::atomic<plat::socket_t> sock;
    plat::sockaddr_v4 peer_addr;
    std::atomic_flag guard;  // user_id, logon_id and peer_addr
    // user_id folded into one number, set with it: the lookup by id reads
    // it without the guard to pass over other ids.
    std::atomic<std::uint64_t> id_fold;
    // Counts the claims of the slot: with the socket it names one
    // connection, since a closed socket's number is soon given to a new one.
    std::atomic<std::uint32_t> serial;
    // Host threads sending on sock: its number is not released while one is.
    std::atomic<int> senders;
    alignas(64) std::uint16_t rx_len;
    // The worker's, as rx_buf: the buffer may hold frames not cut yet (a
    // pass stopped at its bound, or the queue had no room), and whether
    // the queue refused it and counts it as waiting for room.
    bool rx_uncut;
    bool rx_refused;
    bool rx_waiting;
    // When the connection last received a byte (or was claimed), on the
    // monotonic clock: the idle timeout's measure. The worker's, as rx_buf.
    std::int64_t last_rx_ms;
    // When it was claimed: the logon deadline's measure. The worker's.
    std::int64_t accepted_ms;
    std::uint8_t rx_buf[RX_BUF_LEN];
};

struct slot_table {
    conn_slot slot[SLOT_COUNT];
};

// Every slot free, unbound and empty.
void clear_slots(slot_table& table);

// user_id, logon_id and peer_addr, copied under the slot's guard.
void slot_get_id(conn_slot* s, char out[frames::ID_FIELD]);
void slot_set_id(conn_slot* s, const char* id);  // null or "" clears it
// Binds the slot to the id, which becomes its logon id too when it has none.
void slot_bind(conn_slot* s, const char* id);
// The logon id and the peer address, and whether the slot is bound to its
// logon id now: what the host's read needs of the connection a frame came
// on, under one hold of the guard.
bool slot_get_origin(conn_slot* s, char logon_id[frames::ID_FIELD], plat::sockaddr_v4* peer);
// A claimed slot: no id of either kind.
void slot_forget_ids(conn_slot* s);
void slot_set_peer(conn_slot* s, const plat::sockaddr_v4& peer);

// The first slot, in index order (from index from on), holding the socket
// or the user id. An empty id names no user: it never matches an unbound
// connection.
std::optional<std::uint16_t> find_slot_by_sock(const slot_table& table, plat::socket_t s);
std::optional<std::uint16_t> find_slot_by_id(slot_table& table, const char* id, int from = 0);

// Whether the slot (of index c.slot) still holds the connection c: a closed
// socket's number is soon given to a new connection, the claim count tells
// them apart (read on both sides of the socket, so that a claim in between
// is seen).
inline bool slot_holds(const conn_slot& s, const conn_id& c) {
    const std::uint32_t before = s.serial.load();
    return s.sock.load() == c.sock && before == c.serial && s.serial.load() == c.serial;
}

// The connection the slot of index slot holds now (its sock NO_SOCKET when
// it is free).
inline conn_id slot_conn(const conn_slot& s, std::uint16_t slot) {
    return conn_id{slot, s.serial.load(), s.sock.load()};
}

// Frees the slot and closes its socket, once no host thread sends on it (a
// blocked send is ended first). The slot keeps its user id.
void close_slot_socket(conn_slot* s);
// The same without the close: the socket, still open, or NO_SOCKET when the
// slot held none.
plat::socket_t take_slot_socket(conn_slot* s);

enum : std::uint8_t {
    WORKER_IDLE = 0,
    WORKER_RUNNING = 1,
    WORKER_STOPPING = 2,
    WORKER_STOPPED = 3,
};

struct worker_info {
    layer* owner;  // the layer whose slots it serves
    plat::thread* thread;
    plat::parker* parker;  // an idle worker parks here
    std::atomic<std::uint8_t> state;
    std::uint16_t slot_list[SLOTS_PER_WORKER];  // under lock
    std::uint8_t slot_count;                    // under lock
    // Sockets of connections that a host thread closed, taken from their
    // slots and shut down; the worker closes them itself once its wait has
    // returned (under lock). Wine's server can fail an assertion and exit
    // when one thread closes a socket that another thread's select holds.
    plat::socket_t closing[SLOTS_PER_WORKER];
    std::uint8_t closing_count;
    plat::lock* lock;
    // Spare nodes for the frames it cuts: the worker thread's alone.
    node_stash stash;
    // The connections it waits on, kept between its rounds, and a wake-up
    // for a connection given, the stop and a new idle timeout. Which
    // connections the set holds is the worker thread's alone.
    plat::wait_set* waits;
    conn_id watched[SLOTS_PER_WORKER];
    int watched_count;
    // When its connections that the queue had no room for are tried again,
    // the pause before the next retry, and the host's reads by the last
    // (the worker thread's alone).
    std::int64_t room_retry_at;
    int room_retry_ms;
    std::uint32_t room_retry_reads;
};

// Takes the worker's lock.
void worker_remove_slot(worker_info* w, std::uint16_t slot);
// With the worker's lock held. Adding to a worker that holds
// SLOTS_PER_WORKER sockets, listed or handed over to be closed, adds
// nothing (false).
bool worker_add_slot_locked(worker_info* w, std::uint16_t slot);
void worker_remove_slot_locked(worker_info* w, std::uint16_t slot);
// Position of slot in the list (lock held).
std::optional<int> worker_find_slot_locked(const worker_info* w, std::uint16_t slot);

}  // namespace tcp
