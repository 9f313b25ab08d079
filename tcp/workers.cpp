// The worker threads and their records.
#include "tcp/workers.h"

#include "tcp/layer.h"
#include "tcp/reassembly.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#ifdef QUARN_TCP_TRACE
#include <cstdio>
#define TCP_TRACE(...) std::fprintf(stderr, __VA_ARGS__)
#else
#define TCP_TRACE(...) ((void)0)
#endif

namespace tcp {

namespace {

constexpr int PAUSE_MS = 100;  // a pass without connections
constexpr int PAUSES_BEFORE_IDLE = 10;
constexpr int FAILED_WAIT_PAUSE_MS = 10;
constexpr int STOP_POLL_MS = 10;
constexpr int STOP_POLLS = 5000;  // about 50 s
constexpr int JOIN_MS = 1000;
// A pass over one connection receives at most once and cuts at most this
// many frames: however much a connection sends, its worker's other
// connections wait no longer than that for their turn.
constexpr int PASS_FRAMES = 64;
// Connections the queue had no room for are tried again after this long
// while the host reads; while it reads nothing the pause doubles, up to
// the most (a host that has stopped reading costs a few wake-ups a second).
constexpr int ROOM_RETRY_MS = 1;
constexpr int ROOM_RETRY_MAX_MS = 32;

// Frames made while a worker's lock is held, pushed once it is released:
// all of them under one lock round trip on the queue, and told of in one
// notification call (one message each in the message work mode).
struct node_chain {
    // stash: the worker's own, when the worker thread pushes.
    explicit node_chain(layer& owner, node_stash* own = nullptr) : l(owner), stash(own) {}
    layer& l;
    node_stash* stash;
    frame_node* first = nullptr;
    frame_node* last = nullptr;
    int count = 0;
    int notes = 0;  // refusal notes begun
    // A refusal noted with the worker's lock held: the host is told at the
    // push, once the lock is released.
    void refuse(std::uint8_t reason, const plat::sockaddr_v4& peer) {
        if (note_refusal(l.refusals, reason, peer)) ++notes;
    }
    void add(frame_node* n) {
        n->next = nullptr;
        if (last)
            last->next = n;
        else
            first = n;
        last = n;
        ++count;
    }
    void push_all() {
        if (notes > 0) notify_frames_waiting(l, notes);
        notes = 0;
        if (count == 0) return;
        queue_push(l.queue, first, stash);
        notify_frames_waiting(l, count);
        first = last = nullptr;
        count = 0;
    }
};

conn_slot& slot_of(const worker_info* w, std::uint16_t slot) { return w->owner->slots.slot[slot]; }

// Takes a socket out of the worker's wait set before it is closed: once
// closed, its number can name a new connection at once. By the worker
// thread, or once it has ended.
void unwatch(worker_info* w, plat::socket_t sock) {
    for (int i = 0; i < w->watched_count; ++i) {
        if (w->watched[i].sock != sock) continue;
        plat::wait_set_remove(w->waits, sock);
        w->watched[i] = w->watched[--w->watched_count];
        return;
    }
}

// A connection that goes waits for room in the queue no more.
void forget_held_back(worker_info* w, std::uint16_t slot) {
    conn_slot& s = slot_of(w, slot);
    queue_stop_waiting(w->owner->queue, &s.rx_waiting);
    s.rx_uncut = s.rx_refused = false;
}

void close_slot_locked(worker_info* w, std::uint16_t slot) {
    forget_held_back(w, slot);
    unwatch(w, slot_of(w, slot).sock.load());
    close_slot_socket(&slot_of(w, slot));
    worker_remove_slot_locked(w, slot);
}

// The sockets host threads handed over (lock held, the worker outside its
// wait, or no worker running).
void close_handed_over_locked(worker_info* w) {
    for (int i = 0; i < w->closing_count; ++i) {
        unwatch(w, w->closing[i]);
        plat::sock_close(w->closing[i]);
    }
    w->closing_count = 0;
}

// A host thread frees a listed slot. The worker may be waiting on its
// socket, and Wine's server can fail and exit when one thread closes a
// socket that another's select holds: the socket is shut down here, which
// ends the wait, and closed by the worker. The list has room: a worker
// holds at most SLOTS_PER_WORKER sockets, listed and handed over together
// (worker_add_slot_locked), and this one was listed.
void hand_over_locked(worker_info* w, std::uint16_t slot) {
    forget_held_back(w, slot);
    const plat::socket_t sock = take_slot_socket(&slot_of(w, slot));
    worker_remove_slot_locked(w, slot);
    if (sock == plat::NO_SOCKET) return;
    plat::sock_shutdown(sock);
    w->closing[w->closing_count++] = sock;
}

enum class closer { worker, host };

// Closes a listed connection as if its terminal had closed it: the slot is
// freed and, when it was bound, a logout frame of its user goes into out.
// The id is taken first: once freed, the slot can be claimed by the accept
// thread at once, which clears it. The slot keeps its id until claimed or
// unbound.
void close_as_gone_locked(worker_info* w, std::uint16_t slot, node_chain* out, closer by) {
    char id[frames::ID_FIELD];
    slot_get_id(&slot_of(w, slot), id);
    if (by == closer::worker)
        close_slot_locked(w, slot);
    else
        hand_over_locked(w, slot);
    if (id[0] == '\0') return;
    if (frame_node* n = make_logout_node(id, by == closer::worker ? &w->stash : nullptr)) {
        n->conn.sock = plat::NO_SOCKET;
        out->add(n);
    }
}

// The worker that lists slot, with its lock taken; null when none does.
worker_info* lock_lister(layer& l, std::uint16_t slot) {
    for (worker_info& w : l.workers) {
        plat::lock_acquire(w.lock);
        if (worker_find_slot_locked(&w, slot)) return &w;
        plat::lock_release(w.lock);
    }
    return nullptr;
}

// The idle timeout in milliseconds, 0 when there is none.
std::int64_t idle_limit_ms(const layer& l) {
    const std::atomic<std::int32_t>* source = l.config.idle_timeout_seconds;
    const std::int32_t timeout_s = source ? source->load(std::memory_order_relaxed) : 0;
    return timeout_s > 0 ? static_cast<std::int64_t>(timeout_s) * 1000 : 0;
}

// The logon deadline in milliseconds, 0 when there is none.
std::int64_t logon_limit_ms(const layer& l) {
    const std::atomic<std::int32_t>* source = l.config.logon_deadline_seconds;
    const std::int32_t deadline_s = source ? source->load(std::memory_order_relaxed) : 0;
    return deadline_s > 0 ? static_cast<std::int64_t>(deadline_s) * 1000 : 0;
}

// The connection's peer, as accept gave it.
plat::sockaddr_v4 peer_of(conn_slot& s) {
    char id[frames::ID_FIELD];
    plat::sockaddr_v4 peer{};
    slot_get_origin(&s, id, &peer);
    return peer;
}

// When the connection falls due to be closed, on the monotonic clock:
// silent for the idle timeout, or not logged on by the deadline (one that
// has logged on has none); -1 when neither limit applies. *no_logon: the
// deadline comes first.
std::int64_t due_at_ms(conn_slot& s, std::int64_t idle, std::int64_t logon, bool* no_logon) {
    std::int64_t due = idle > 0 ? s.last_rx_ms + idle : -1;
    *no_logon = false;
    if (logon == 0) return due;
    char id[frames::ID_FIELD];
    plat::sockaddr_v4 peer;
    slot_get_origin(&s, id, &peer);
    if (id[0] == '\0' && (due < 0 || s.accepted_ms + logon < due)) {
        due = s.accepted_ms + logon;
        *no_logon = true;
    }
    return due;
}

// Connections silent for the idle timeout, and those not logged on by the
// deadline (a refusal noted), are closed as gone (by their worker, outside
// its wait).
void close_idle_locked(worker_info* w, node_chain* out) {
    const std::int64_t idle = idle_limit_ms(*w->owner);
    const std::int64_t logon = logon_limit_ms(*w->owner);
    if (idle == 0 && logon == 0) return;
    const std::int64_t now = plat::monotonic_ms();
    for (int i = w->slot_count - 1; i >= 0; --i) {
        const std::uint16_t slot = w->slot_list[i];
        conn_slot& s = slot_of(w, slot);
        // Frames held back are bytes it sent: neither silent nor without
        // its logon (the logon may be among them).
        if (s.rx_uncut) continue;
        bool no_logon = false;
        const std::int64_t due = due_at_ms(s, idle, logon, &no_logon);
        if (due < 0 || now < due) continue;
        if (no_logon) out->refuse(REFUSED_NO_LOGON, peer_of(s));
        close_as_gone_locked(w, slot, out, closer::worker);
    }
}

// Cuts frames from the slot's buffer into out, as many as the queue has
// room for and at most budget: their count. What is left waits in the
// buffer for a later pass.
int cut_frames(worker_info* w, std::uint16_t slot, plat::socket_t sock, int budget,
               node_chain* out) {
    conn_slot& s = slot_of(w, slot);
    const int grant = queue_reserve(w->owner->queue, slot, budget, &s.rx_waiting);
    s.rx_refused = grant == 0;
    s.rx_uncut = true;
    if (grant == 0) return 0;
    // The id and claim count stay as they are while the worker's lock is
    // held: read once for all the frames of this pass.
    char id[frames::ID_FIELD];
    slot_get_id(&s, id);
    const std::uint32_t serial = s.serial.load();
    const int held = s.rx_len;
    int cut = 0, n = 0;
    while (n < grant) {
        frame_node* f = extract_frame(s.rx_buf, &s.rx_len, &w->stash);
        if (!f) break;
        cut += f->frame_len;
        std::memcpy(f->user_id, id, sizeof f->user_id);
        f->conn = conn_id{slot, serial, sock};
        out->add(f);
        ++n;
    }
    // The cut dropped bytes that are no frame (or a frame no node was had for).
    if (held - s.rx_len > cut) out->refuse(REFUSED_NO_FRAME, peer_of(s));
    queue_unreserve(w->owner->queue, slot, grant - n);
    s.rx_uncut = n == grant;  // stopped by its grant: more may be held
    // Its bytes are taken now: its silence counts from here.
    if (n > 0) s.last_rx_ms = plat::monotonic_ms();
    return n;
}

// One pass over a connection: the frames its buffer still holds first; once
// it holds none, one receive when its socket is readable, and the frames cut
// from it. So a connection whose frames the queue has no room for is not
// read: TCP holds the rest at the terminal, and no frame is dropped for want
// of room. The bytes received, 0 at the end of the stream, SOCK_FAIL on an
// error, nothing when it was not read. The worker's wait found the socket
// readable and no other thread receives on it, so the receive does not
// block.
std::optional<int> pass(worker_info* w, std::uint16_t slot, plat::socket_t sock, bool readable,
                        node_chain* out) {
    conn_slot& s = slot_of(w, slot);
    int budget = PASS_FRAMES;
    if (s.rx_uncut) budget -= cut_frames(w, slot, sock, budget, out);
    if (!readable || s.rx_uncut) return std::nullopt;
    if (s.rx_len == RX_BUF_LEN) s.rx_len = 0;  // full without a frame: give it up
    const int got = plat::sock_recv(sock, s.rx_buf + s.rx_len, RX_BUF_LEN - s.rx_len);
    if (got <= 0) return got;
    s.rx_len = static_cast<std::uint16_t>(s.rx_len + got);
    s.last_rx_ms = plat::monotonic_ms();
    cut_frames(w, slot, sock, budget, out);
    return got;
}

}  // namespace

pass_left serve_slot(worker_info* w, std::uint16_t slot, plat::socket_t sock, bool readable,
                     int* idle) {
    layer& l = *w->owner;
    conn_slot& s = l.slots.slot[slot];
    node_chain chain(l, &w->stash);
    pass_left left = pass_left::nothing;
    plat::lock_acquire(w->lock);
    // Freed or handed on since the wait began: not ours any more.
    if (worker_find_slot_locked(w, slot) && s.sock.load() == sock) {
        const std::optional<int> got = pass(w, slot, sock, readable, &chain);
        if (got == plat::SOCK_FAIL && l.stop.load()) {
            w->state.store(WORKER_STOPPING);
            left = pass_left::stop;
        } else if (got == 0 ||
                   (got == plat::SOCK_FAIL && plat::last_error() != plat::ERR_WOULDBLOCK)) {
            // The peer has closed the connection, or it has failed (reset).
            close_as_gone_locked(w, slot, &chain, closer::worker);
            if (w->slot_count == 0) *idle = 0;
        } else if (s.rx_uncut) {
            left = s.rx_refused ? pass_left::no_room : pass_left::more;
        }
    }
    plat::lock_release(w->lock);
    chain.push_all();
    return left;
}

namespace {

// The wait failed. A listed slot that another thread freed is dropped. When
// the list has changed since the set was built the next pass builds a new
// one; only a failure on the very connections waited on closes them all. A
// host thread may close one while the wait runs and the system give its
// socket number to a new connection in the same slot, on this worker: the
// same slot and socket are then another connection.
void wait_failed(worker_info* w, const conn_id* conns, int n) {
    TCP_TRACE("error: %d\n", plat::last_error());
    plat::lock_acquire(w->lock);
    int freed = -1;
    for (int i = w->slot_count - 1; i >= 0 && freed < 0; --i)
        if (slot_of(w, w->slot_list[i]).sock.load() == plat::NO_SOCKET) freed = i;
    if (freed >= 0) {
        worker_remove_slot_locked(w, w->slot_list[freed]);
    } else {
        bool unchanged = w->slot_count == n;
        for (int j = 0; j < n && unchanged; ++j)
            unchanged = worker_find_slot_locked(w, conns[j].slot) &&
                        slot_conn(slot_of(w, conns[j].slot), conns[j].slot) == conns[j];
        if (unchanged)
            for (int i = w->slot_count - 1; i >= 0; --i) close_slot_locked(w, w->slot_list[i]);
    }
    plat::lock_release(w->lock);
    plat::sleep_ms(FAILED_WAIT_PAUSE_MS);
}

// Brings the worker's wait set to the connections conns (n of them): those
// gone leave it, new ones join it. A socket that cannot join is no open
// socket any more: its connection is closed.
void sync_wait_set(worker_info* w, const conn_id* conns, int n) {
    const auto listed = [conns, n](const conn_id& c) {
        for (int j = 0; j < n; ++j)
            if (conns[j] == c) return true;
        return false;
    };
    // Leaving first: a closed socket's number may come back in a new
    // connection of this very worker.
    for (int i = w->watched_count - 1; i >= 0; --i)
        if (!listed(w->watched[i])) unwatch(w, w->watched[i].sock);
    for (int j = 0; j < n; ++j) {
        bool watched = false;
        for (int i = 0; i < w->watched_count && !watched; ++i) watched = w->watched[i] == conns[j];
        if (watched) continue;
        if (plat::wait_set_add(w->waits, conns[j].sock, conns[j].slot)) {
            w->watched[w->watched_count++] = conns[j];
            continue;
        }
        TCP_TRACE("error: %d\n", plat::last_error());
        plat::lock_acquire(w->lock);
        if (worker_find_slot_locked(w, conns[j].slot) &&
            slot_holds(slot_of(w, conns[j].slot), conns[j]))
            close_slot_locked(w, conns[j].slot);
        plat::lock_release(w->lock);
    }
}

// Empties the wait set: after a failed wait it is built anew.
void clear_wait_set(worker_info* w) {
    for (int i = 0; i < w->watched_count; ++i) plat::wait_set_remove(w->waits, w->watched[i].sock);
    w->watched_count = 0;
}

// One round of a worker: waits on its connections (or pauses, and parks
// once it has had none for a while) and serves those that are readable, and
// those whose buffers still hold frames not cut: at once when a pass
// stopped at its bound, after a while when the queue had no room for them.
// A connection holding such frames is not read, so it is not waited on.
// The wait ends when a socket is readable, at the nearest idle deadline or
// retry, or on a wake-up: a connection given, the stop, a new idle timeout.
void wait_and_serve(worker_info* w, int* idle) {
    conn_id conns[SLOTS_PER_WORKER];  // every connection listed
    int n = 0;
    conn_id watch[SLOTS_PER_WORKER];  // those read when readable
    int watching = 0;
    conn_id held[SLOTS_PER_WORKER];  // those holding frames not cut
    bool held_no_room[SLOTS_PER_WORKER];
    int holding = 0;
    bool no_room = false;
    int wait_ms = -1;
    const auto wait_at_most = [&wait_ms](std::int64_t ms) {
        if (ms < 0) ms = 0;
        if (ms > INT32_MAX) ms = INT32_MAX;
        if (wait_ms < 0 || ms < wait_ms) wait_ms = static_cast<int>(ms);
    };
    plat::lock_acquire(w->lock);
    close_handed_over_locked(w);
    const std::int64_t idle_ms = idle_limit_ms(*w->owner);
    const std::int64_t logon_ms = logon_limit_ms(*w->owner);
    const std::int64_t now = plat::monotonic_ms();
    for (int i = w->slot_count - 1; i >= 0; --i) {
        const conn_slot& cs = slot_of(w, w->slot_list[i]);
        const conn_id c = slot_conn(cs, w->slot_list[i]);
        bool seen = false;
        for (int j = 0; j < n && !seen; ++j) seen = conns[j].sock == c.sock;
        if (seen) continue;
        conns[n++] = c;
        if (cs.rx_uncut) {
            held_no_room[holding] = cs.rx_refused;
            held[holding++] = c;
            no_room = no_room || cs.rx_refused;
            if (!cs.rx_refused) wait_at_most(0);
            continue;
        }
        watch[watching++] = c;
        bool no_logon = false;
        const std::int64_t due =
            due_at_ms(slot_of(w, w->slot_list[i]), idle_ms, logon_ms, &no_logon);
        // A millisecond past the deadline, so that the close finds it due.
        if (due >= 0) wait_at_most(std::max<std::int64_t>(due - now + 1, 1));
    }
    plat::lock_release(w->lock);
    if (no_room) wait_at_most(w->room_retry_at - now);
    sync_wait_set(w, watch, watching);

    layer& l = *w->owner;
    // Refused notifications are retried until the window takes them.
    const bool untold = l.untold.load(std::memory_order_relaxed) > 0;
    if (untold && (wait_ms < 0 || wait_ms > RETELL_MS)) wait_ms = RETELL_MS;

    std::uint32_t ready[SLOTS_PER_WORKER];
    if (n == 0) {
        // A pause that a connection given or the stop ends early.
        plat::wait_set_wait(w->waits, untold ? RETELL_MS : PAUSE_MS, ready, SLOTS_PER_WORKER);
        if (untold) notify_frames_waiting(l, 0);
        if (++*idle < PAUSES_BEFORE_IDLE || l.untold.load() > 0) return;
        *idle = 0;
        bool parked = false;
        plat::lock_acquire(w->lock);
        // A connection given meanwhile keeps the worker running.
        if (w->slot_count == 0 && w->state.load() == WORKER_RUNNING) {
            close_handed_over_locked(w);  // given and closed during the pause
            w->state.store(WORKER_IDLE);
            parked = true;
        }
        plat::lock_release(w->lock);
        if (parked) plat::park(w->parker);  // an earlier unpark is kept
        return;
    }

    if (w->state.load() == WORKER_STOPPING) return;
    const int r = plat::wait_set_wait(w->waits, wait_ms, ready, SLOTS_PER_WORKER);
    if (untold) notify_frames_waiting(l, 0);
    if (r < 0) {
        clear_wait_set(w);
        wait_failed(w, conns, n);
        return;
    }
    for (int k = 0; k < r; ++k) {
        for (int j = 0; j < w->watched_count; ++j) {
            if (w->watched[j].slot != ready[k]) continue;
            if (serve_slot(w, w->watched[j].slot, w->watched[j].sock, true, idle) ==
                pass_left::stop)
                return;
            break;
        }
    }
    // Those refused room are tried again once their retry is due.
    const std::int64_t after = plat::monotonic_ms();
    const bool retry = no_room && after >= w->room_retry_at;
    for (int k = 0; k < holding; ++k) {
        if (held_no_room[k] && !retry) continue;
        if (serve_slot(w, held[k].slot, held[k].sock, false, idle) == pass_left::stop) return;
    }
    if (!no_room || retry) {
        const std::uint32_t reads = queue_reads(w->owner->queue);
        const bool reading = !no_room || reads != w->room_retry_reads;
        w->room_retry_ms =
            reading ? ROOM_RETRY_MS : std::min(2 * w->room_retry_ms, ROOM_RETRY_MAX_MS);
        w->room_retry_reads = reads;
        w->room_retry_at = after + w->room_retry_ms;
    }

    node_chain gone(*w->owner, &w->stash);
    plat::lock_acquire(w->lock);
    close_idle_locked(w, &gone);
    if (w->slot_count == 0) *idle = 0;
    plat::lock_release(w->lock);
    gone.push_all();
}

void end_threads(worker_info* workers, int count) {
    for (int i = 0; i < count; ++i) {
        worker_info& w = workers[i];
        w.state.store(WORKER_STOPPING);
        plat::unpark(w.parker);
        plat::wait_set_wake(w.waits);
    }
    for (int i = 0; i < count; ++i) {
        worker_info& w = workers[i];
        if (w.thread) plat::thread_join(w.thread, -1);
        w.thread = nullptr;
    }
}

void destroy_records(worker_info* workers) {
    for (int i = 0; i < WORKER_COUNT; ++i) {
        stash_release(workers[i].stash);
        plat::wait_set_destroy(workers[i].waits);
        workers[i].waits = nullptr;
        workers[i].watched_count = 0;
        plat::lock_destroy(workers[i].lock);
        plat::parker_destroy(workers[i].parker);
        workers[i].lock = nullptr;
        workers[i].parker = nullptr;
    }
}

}  // namespace

void worker_thread_main(void* arg) {
    worker_info* w = static_cast<worker_info*>(arg);
    plat::park(w->parker);  // created idle: waits for a connection or the stop
    if (w->state.load() == WORKER_STOPPING) {
        w->state.store(WORKER_STOPPED);
        return;
    }
    TCP_TRACE("conn thread start run, hRecvThread:%p\n", static_cast<void*>(w->thread));
    int idle = 0;
    do {
        wait_and_serve(w, &idle);
    } while (w->state.load() != WORKER_STOPPING);
    w->state.store(WORKER_STOPPED);
}

bool create_workers(layer& l) {
    worker_info* const workers = l.workers;
    bool ok = true;
    for (int i = 0; i < WORKER_COUNT; ++i) {
        worker_info& w = workers[i];
        w.owner = &l;
        w.thread = nullptr;
        w.state.store(WORKER_IDLE);
        std::memset(w.slot_list, 0, sizeof w.slot_list);
        w.slot_count = 0;
        w.closing_count = 0;
        w.stash.count = 0;
        w.watched_count = 0;
        w.room_retry_ms = ROOM_RETRY_MS;
        w.room_retry_at = 0;
        w.room_retry_reads = 0;
        w.lock = plat::lock_create();
        w.parker = plat::parker_create();
        w.waits = plat::wait_set_create();
        if (!w.lock || !w.parker || !w.waits) ok = false;
    }
    int started = 0;
    for (; ok && started < WORKER_COUNT; ++started) {
        worker_info& w = workers[started];
        w.thread = plat::thread_start(worker_thread_main, &w, THREAD_STACK_BYTES);
        if (!w.thread) ok = false;
    }
    if (!ok) {
        // Nothing would ever wake the threads started so far: end them.
        end_threads(workers, started);
        destroy_records(workers);
    }
    return ok;
}

void free_workers(layer& l) {
    for (worker_info& w : l.workers) {
        if (w.thread) plat::thread_join(w.thread, JOIN_MS);
        w.thread = nullptr;
    }
    destroy_records(l.workers);
}

void stop_workers(layer& l) {
    for (worker_info& w : l.workers) {
        plat::lock_acquire(w.lock);
        const std::uint8_t st = w.state.load();
        if (st == WORKER_RUNNING || st == WORKER_IDLE) w.state.store(WORKER_STOPPING);
        plat::lock_release(w.lock);
        if (st == WORKER_IDLE) plat::unpark(w.parker);
        plat::wait_set_wake(w.waits);
    }
}

void wake_workers(layer& l) {
    for (worker_info& w : l.workers) plat::wait_set_wake(w.waits);
}

bool wait_workers(layer& l) {
    for (int poll = 0; poll < STOP_POLLS; ++poll) {
        bool all = true;
        for (int i = 0; i < WORKER_COUNT && all; ++i)
            all = l.workers[i].state.load() == WORKER_STOPPED;
        if (all) return true;
        plat::sleep_ms(STOP_POLL_MS);
    }
    return false;
}

bool give_to_worker(layer& l, std::uint16_t slot) {
    // An idle worker first: it has no connections.
    for (worker_info& w : l.workers) {
        if (w.state.load() == WORKER_RUNNING) continue;
        plat::lock_acquire(w.lock);
        const bool given = w.state.load() == WORKER_IDLE && worker_add_slot_locked(&w, slot);
        if (given) w.state.store(WORKER_RUNNING);
        plat::lock_release(w.lock);
        if (given) {
            plat::unpark(w.parker);
            return true;
        }
    }
    // All running: the one with the fewest connections (sockets handed over
    // to be closed count too), lowest index first.
    int best = -1;
    int best_count = SLOTS_PER_WORKER;
    for (int i = 0; i < WORKER_COUNT; ++i) {
        worker_info& w = l.workers[i];
        plat::lock_acquire(w.lock);
        const int count = w.slot_count + w.closing_count;
        const std::uint8_t st = w.state.load();
        plat::lock_release(w.lock);
        if ((st == WORKER_RUNNING || st == WORKER_IDLE) && count < best_count) {
            best = i;
            best_count = count;
        }
    }
    if (best < 0) return false;
    worker_info& w = l.workers[best];
    plat::lock_acquire(w.lock);
    const bool added = worker_add_slot_locked(&w, slot);
    const bool unpark = added && w.state.load() == WORKER_IDLE;  // went idle meanwhile
    if (unpark) w.state.store(WORKER_RUNNING);
    plat::lock_release(w.lock);
    if (unpark) plat::unpark(w.parker);
    if (added) plat::wait_set_wake(w.waits);  // its wait takes the new connection in
    return added;
}

bool bind_listed_slot(layer& l, const conn_id& conn, const char* user_id) {
    worker_info* w = lock_lister(l, conn.slot);
    if (!w) return false;
    // Under the lock that the worker's close takes: the close either finds
    // the id bound here and queues its logout, or has happened already.
    const bool bound = slot_holds(l.slots.slot[conn.slot], conn);
    if (bound) slot_bind(&l.slots.slot[conn.slot], user_id);
    plat::lock_release(w->lock);
    return bound;
}

void close_dead_connection(layer& l, const conn_id& conn) {
    node_chain gone(l);
    worker_info* w = lock_lister(l, conn.slot);
    if (!w) return;
    if (slot_holds(l.slots.slot[conn.slot], conn))
        close_as_gone_locked(w, conn.slot, &gone, closer::host);
    plat::lock_release(w->lock);
    gone.push_all();
}

bool close_listed_slot(layer& l, std::uint16_t slot) {
    worker_info* w = lock_lister(l, slot);
    if (!w) return false;
    hand_over_locked(w, slot);
    slot_set_id(&l.slots.slot[slot], nullptr);
    plat::lock_release(w->lock);
    return true;
}

void close_all_connections(layer& l) {
    for (conn_slot& s : l.slots.slot) close_slot_socket(&s);
    for (worker_info& w : l.workers) {
        plat::lock_acquire(w.lock);
        w.slot_count = 0;
        close_handed_over_locked(&w);
        plat::lock_release(w.lock);
    }
}

}  // namespace tcp
