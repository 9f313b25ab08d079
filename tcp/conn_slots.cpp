// The slot table and the list operations of a worker.
#include "tcp/conn_slots.h"

#include "frames/id_fold.h"
#include "frames/user_id.h"

#include <cstring>

namespace tcp {

namespace {

// The guard is held for a copy of at most 16 bytes: spinning is cheaper
// than any lock the platform offers.
struct guard_hold {
    explicit guard_hold(conn_slot* s) : slot(s) {
        // Spins until the flag was clear before this call set it. The acquire pairs with the
        // release in the destructor, so the holder sees the last holder's writes. A thread that
        // already holds the guard would spin here forever, so functions that take it must not call
        // one another while holding it.
        while (slot->guard.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~guard_hold() { slot->guard.clear(std::memory_order_release); }
    conn_slot* slot;
};

bool slot_id_is(conn_slot* s, const char* id) {
    guard_hold g(s);
    return frames::same_id(s->user_id, id);
}

}  // namespace

// Takes no guard and resets the guards themselves, so no other thread may be using the table.
// Sockets still in the slots are forgotten, not closed.
void clear_slots(slot_table& table) {
    for (conn_slot& s : table.slot) {
        std::memset(s.user_id, 0, sizeof s.user_id);
        std::memset(s.logon_id, 0, sizeof s.logon_id);
        s.sock.store(plat::NO_SOCKET);
        std::memset(&s.peer_addr, 0, sizeof s.peer_addr);
        s.rx_len = 0;
        s.rx_uncut = s.rx_refused = s.rx_waiting = false;
        s.last_rx_ms = 0;
        s.accepted_ms = 0;
        s.guard.clear();
        // The fold of the empty id, so that id_fold matches the cleared user_id from the start.
        s.id_fold.store(frames::id_fold(""));
        s.serial.store(0);
        s.senders.store(0);
    }
}

void slot_get_id(conn_slot* s, char out[frames::ID_FIELD]) {
    guard_hold g(s);
    std::memcpy(out, s->user_id, frames::ID_FIELD);
}

void slot_set_id(conn_slot* s, const char* id) {
    guard_hold g(s);
    std::memset(s->user_id, 0, frames::ID_FIELD);
    if (id) frames::put_id(s->user_id, id);
    // Updated under the guard together with user_id; a stale fold would make find_slot_by_id pass
    // over this slot.
    s->id_fold.store(frames::id_fold(s->user_id), std::memory_order_relaxed);
}

void slot_bind(conn_slot* s, const char* id) {
    guard_hold g(s);
    std::memset(s->user_id, 0, frames::ID_FIELD);
    frames::put_id(s->user_id, id);
    s->id_fold.store(frames::id_fold(s->user_id), std::memory_order_relaxed);
    // Only the first bind sets the logon id. After a bind to "A", an unbind and a bind to "B",
    // user_id is "B" and logon_id still "A", so slot_get_origin returns false.
    if (s->logon_id[0] == '\0') std::memcpy(s->logon_id, s->user_id, frames::ID_FIELD);
}

// Both outputs are filled even when the result is false, as it is before a logon and after an
// unbind.
bool slot_get_origin(conn_slot* s, char logon_id[frames::ID_FIELD], plat::sockaddr_v4* peer) {
    guard_hold g(s);
    *peer = s->peer_addr;
    std::memcpy(logon_id, s->logon_id, frames::ID_FIELD);
    // Both are written zero-padded (slot_set_id, slot_bind).
    return s->logon_id[0] != '\0' && frames::same_padded_id(s->user_id, s->logon_id);
}

// Unlike slot_set_id with null, this drops the logon id too, so a reused slot does not inherit the
// last connection's user.
void slot_forget_ids(conn_slot* s) {
    guard_hold g(s);
    std::memset(s->user_id, 0, frames::ID_FIELD);
    std::memset(s->logon_id, 0, frames::ID_FIELD);
    s->id_fold.store(frames::id_fold(""), std::memory_order_relaxed);
}

void slot_set_peer(conn_slot* s, const plat::sockaddr_v4& peer) {
    guard_hold g(s);
    s->peer_addr = peer;
}

// Searching for NO_SOCKET finds the first free slot, which is how claim_slot uses it.
std::optional<std::uint16_t> find_slot_by_sock(const slot_table& table, plat::socket_t s) {
    for (int i = 0; i < SLOT_COUNT; ++i)
        if (table.slot[i].sock.load() == s) return static_cast<std::uint16_t>(i);
    return std::nullopt;
}

std::optional<std::uint16_t> find_slot_by_id(slot_table& table, const char* id, int from) {
    // Unbound slots carry the fold of the empty id, so an empty id would otherwise match one of
    // them.
    if (id[0] == '\0') return std::nullopt;
    const std::uint64_t fold = frames::id_fold(id);
    for (int i = from; i < SLOT_COUNT; ++i) {
        conn_slot& s = table.slot[i];
        // The fold is only a quick filter, since it is read without the guard and different ids
        // might share one; the guarded comparison decides. The guard is released before the
        // return, so the binding can change before the caller uses the index.
        if (s.id_fold.load(std::memory_order_relaxed) == fold && slot_id_is(&s, id))
            return static_cast<std::uint16_t>(i);
    }
    return std::nullopt;
}

plat::socket_t take_slot_socket(conn_slot* s) {
    // The exchange lets one caller alone take the socket: a second close at the same time gets
    // NO_SOCKET and closes nothing.
    const plat::socket_t sock = s->sock.exchange(plat::NO_SOCKET);
    if (sock == plat::NO_SOCKET) return sock;
    // A sender that comes after the exchange finds no socket; one already
    // inside is waited for.
    if (s->senders.load() != 0) {
        // Shutting down makes a blocked send return, so the count can fall to 0. The socket stays
        // open meanwhile, so its number cannot pass to a new connection under a sender.
        plat::sock_shutdown(sock);
        while (s->senders.load() != 0) plat::sleep_ms(1);
    }
    // The caller now owns the open socket and must see that it is closed.
    return sock;
}

void close_slot_socket(conn_slot* s) {
    const plat::socket_t sock = take_slot_socket(s);
    if (sock != plat::NO_SOCKET) plat::sock_close(sock);
}

bool worker_add_slot_locked(worker_info* w, std::uint16_t slot) {
    // The sockets handed over and not yet closed count: so the list of them
    // never needs more room than it has.
    if (w->slot_count + w->closing_count >= SLOTS_PER_WORKER) return false;
    // With 25 places, 20 listed and 5 closing already refuse a new slot, though the list itself
    // has room.
    w->slot_list[w->slot_count++] = slot;
    return true;
}

void worker_remove_slot_locked(worker_info* w, std::uint16_t slot) {
    const std::optional<int> p = worker_find_slot_locked(w, slot);
    if (!p) return;
    // Moves the later entries down one place and keeps their order: removing 9 from 4, 9, 12
    // leaves 4, 12. Positions found earlier are stale after this.
    for (int i = *p + 1; i < w->slot_count; ++i) w->slot_list[i - 1] = w->slot_list[i];
    --w->slot_count;
}

std::optional<int> worker_find_slot_locked(const worker_info* w, std::uint16_t slot) {
    for (int i = 0; i < w->slot_count; ++i)
        if (w->slot_list[i] == slot) return i;
    return std::nullopt;
}

// For callers that do not hold the worker's lock; those that do use the _locked form.
void worker_remove_slot(worker_info* w, std::uint16_t slot) {
    plat::lock_acquire(w->lock);
    worker_remove_slot_locked(w, slot);
    plat::lock_release(w->lock);
}

}  // namespace tcp
