// The TCP read path in process: a connection slot's reassembly, the
// received-frame queue and do_read_proc, with no packet on the network.
//
// The TCP service runs (blocking work mode, default handlers, 500 users
// online), and the harness does the work of the accept thread and a worker
// with the layer's own functions: it claims a slot for one end of a
// socketpair as the accept thread does, and lists it with a worker that
// stays parked (so the read binds it under that worker's lock, as for a
// served slot), so no thread but this one reads the slot's buffer. Each
// segment goes into the socketpair's other end, the terminal's, and is
// served as the worker serves a readable socket: received into the slot's
// buffer, cut and queued (the slot's id, socket, index and claim count);
// do_read_proc reads the queue empty. The answers of the handlers arrive on
// the terminal's end and are discarded.
//
// Every record is checked against a model kept here: the stream cut by the
// framing rules (written anew, not the layer's code), the frames of a
// connection closed since they were queued dropped by the read, the logout
// of a connection bound to an id, the connection's binding, the user it
// logged on as (the only one it speaks as) and which ids are online.
//
// Input: as fuzz_tcp_read's, segments of a flag byte, a length byte and
// that many bytes (the last one takes what is left). Flags: bit 0 the
// reads' ack argument; bits 1 and 2 both set: the terminal closes the
// connection after the segment and a new one comes; bit 3: no read after
// the segment, its frames stay queued (across a close too); bit 4: the
// length byte counts 16-byte units.
#include "fuzz/fuzz_check.h"
#include "platform/platform.h"
#include "quarn_dll.h"
#include "tcp/accept_thread.h"
#include "tcp/conn_slots.h"
#include "tcp/frame_queue.h"
#include "tcp/layer.h"
#include "tcp/test_hooks.h"
#include "tcp/workers.h"
#include "tests/loopback.h"
#include "users/user_table.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t LOOPBACK = 0x7F000001u;

// The framing rules, as the model states them.
constexpr std::uint8_t START = 0x7B;
constexpr std::size_t LONGEST_FRAME = 1040;  // a header declaring more is bad
constexpr std::size_t FEWEST_TO_CUT = 16;    // with fewer held no cut is tried
constexpr std::size_t RECEIVE_BUFFER = 2800;

constexpr std::size_t ID_CHARS = 11;
const char RESERVED_ID[] = "00000000000";

user_info g_full_table[users::USER_TABLE_SIZE];
std::set<std::string> g_full_online;

// One connection's stream, cut from its front by the framing rules.
struct stream_model {
    std::vector<std::uint8_t> held;

    // One frame off the front, or false with the held bytes left as the
    // rules leave them.
    bool cut(std::vector<std::uint8_t>* frame) {
        if (held.size() < FEWEST_TO_CUT) return false;
        std::size_t from = 0;  // 1 after a bad header: its start byte starts nothing
        for (;;) {
            held.erase(held.begin(), std::find(held.begin() + from, held.end(), START));
            if (held.size() < 4) return false;
            const std::size_t declared = static_cast<std::size_t>((held[2] << 8) | held[3]);
            if (declared <= LONGEST_FRAME) {
                if (declared > held.size()) return false;  // the rest comes later
                if (declared >= 1 && held[declared - 1] == START) {
                    frame->assign(held.begin(), held.begin() + declared);
                    held.erase(held.begin(), held.begin() + declared);
                    return true;
                }
            }
            if (held.size() < FEWEST_TO_CUT) return false;
            from = 1;
        }
    }
};

// A frame the model expects in the queue: from connection conn, or made by
// the layer (conn -1) for a connection that closed.
struct queued {
    std::vector<std::uint8_t> frame;
    int conn;
};

// What the host side holds, as the model sees it.
struct model_state {
    std::vector<queued> queue;  // oldest first
    std::string bound;          // the live connection's id, "" when unbound
    // The id the live connection logged on as, "" before its logon: it
    // speaks as that user alone, and before a logon sends only a logon.
    std::string logged_on_as;
    std::set<std::string> online;
};
model_state g_model;

// The connection the harness serves: the slot's end of a socketpair (the
// layer's socket) and the terminal's end, which takes the answers.
struct connection {
    int number = 0;  // counts the connections since the start
    int slot = -1;
    plat::socket_t sock = plat::NO_SOCKET;
    plat::socket_t terminal = plat::NO_SOCKET;
    stream_model stream;
};
connection g_conn;

void start_service() {
    plat::net_startup();
    SelectProtocol(PROTOCOL_TCP);
    SetWorkMode(WORK_MODE_BLOCKING);  // a TCP read then never waits
    SetCustomIP(plat::to_net32(LOOPBACK));
    char text[1024] = {};
    if (start_gprs_server(nullptr, 0, free_loopback_port(plat::sock_tcp), text) != 0) {
        std::fprintf(stderr, "fuzz_tcp_queue: the service did not start: %s\n", text);
        std::exit(1);
    }
    for (int i = 0; i < users::USER_TABLE_SIZE; ++i) {
        user_info u{};
        std::snprintf(u.user_id, sizeof u.user_id, "139%08d", i);
        u.addr = LOOPBACK;
        u.port = 7000;
        FUZZ_CHECK(AddOneUser(&u) == 0);
        g_full_online.insert(u.user_id);
    }
    for (int i = 0; i < users::USER_TABLE_SIZE; ++i) users::copy_at(i, &g_full_table[i]);
}

std::uint32_t queue_charge() {
    tcp::layer_snapshot s;
    tcp::take_layer_snapshot(&s);
    return s.queue_charge;
}

// The worker the connection is listed with: it stays parked, the harness
// serves its connection.
tcp::worker_info* parked_worker(tcp::layer& l) { return &l.workers[0]; }

std::uint32_t pending_on_slot() {
    std::uint32_t n = 0;
    FUZZ_CHECK(plat::sock_pending(g_conn.sock, &n));
    return n;
}

// A worker's pass over the connection, its socket readable when bytes are
// pending (or to find it closed): a receive and the frames cut, or the
// close of a connection its terminal has closed. What it leaves: frames
// held past the pass's bound come at the next pass. The queue never fills
// here, so no pass waits for room.
tcp::pass_left serve_connection(bool readable) {
    tcp::host_call_guard call;
    tcp::layer* l = call.running();
    FUZZ_CHECK(l != nullptr);
    int idle = 0;
    const tcp::pass_left left = tcp::serve_slot(
        parked_worker(*l), static_cast<std::uint16_t>(g_conn.slot), g_conn.sock, readable, &idle);
    FUZZ_CHECK(left == tcp::pass_left::nothing || left == tcp::pass_left::more);
    return left;
}

// A new connection in the first free slot, claimed as the accept thread
// claims one, and listed with the parked worker.
void open_connection() {
    int ends[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    g_conn.sock = ends[0];
    g_conn.terminal = ends[1];
    plat::sock_set_nonblocking(g_conn.terminal, true);
    tcp::host_call_guard call;
    tcp::layer* l = call.running();
    FUZZ_CHECK(l != nullptr);
    const std::optional<std::uint16_t> slot = tcp::claim_slot(*l, g_conn.sock, loopback(7000));
    FUZZ_CHECK(slot.has_value());
    g_conn.slot = *slot;
    // Listed with a worker that stays parked (nothing unparks it: no real
    // connection comes), so the read binds the slot under that worker's
    // lock as it would for a served one, and no thread but this reads it.
    FUZZ_CHECK(tcp::worker_add_slot(parked_worker(*l), *slot));

    ++g_conn.number;
    g_conn.stream.held.clear();
    g_model.bound.clear();
    g_model.logged_on_as.clear();
}

// The terminal closes the connection, and the worker finds it closed: the
// slot is freed (it keeps its id) and a bound connection gives a logout.
void close_connection() {
    plat::sock_close(g_conn.terminal);
    FUZZ_CHECK(pending_on_slot() == 0);
    serve_connection(true);
    g_conn.sock = g_conn.terminal = plat::NO_SOCKET;

    if (!g_model.bound.empty()) {
        std::vector<std::uint8_t> logout = {START, 0x02, 0x00, 0x10};
        logout.resize(4 + ID_CHARS, 0);
        std::copy(g_model.bound.begin(), g_model.bound.end(), logout.begin() + 4);
        logout.push_back(START);
        g_model.queue.push_back({logout, -1});
    }
}

// A segment arrives, and the worker's receives take it: a buffer full
// without a frame is given up (never seen so far: a cut leaves fewer than
// 1,040 bytes), a receive takes only the room left (the rest stays pending
// for the next one), and every frame cut is queued.
void arrive(const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t at = 0; at < n;) {
        const int sent = plat::sock_send(g_conn.terminal, bytes + at, static_cast<int>(n - at));
        FUZZ_CHECK(sent > 0);  // the socketpair holds far more than a segment
        at += static_cast<std::size_t>(sent);
    }
    for (tcp::pass_left left = tcp::pass_left::more;
         pending_on_slot() > 0 || left == tcp::pass_left::more;)
        left = serve_connection(pending_on_slot() > 0);

    std::vector<std::uint8_t>& held = g_conn.stream.held;
    for (std::size_t at = 0; at < n;) {
        if (held.size() == RECEIVE_BUFFER) held.clear();
        const std::size_t take = std::min(n - at, RECEIVE_BUFFER - held.size());
        held.insert(held.end(), bytes + at, bytes + at + take);
        at += take;
        std::vector<std::uint8_t> frame;
        while (g_conn.stream.cut(&frame)) g_model.queue.push_back({frame, g_conn.number});
    }

    // The same frames queued and the same bytes left for the next segment.
    FUZZ_CHECK(queue_charge() == g_model.queue.size() * tcp::NODE_CHARGE);
    std::vector<std::uint8_t> rx(tcp::RX_BUF_LEN);
    const std::uint16_t rx_len =
        tcp::take_held_bytes(static_cast<std::uint16_t>(g_conn.slot), rx.data());
    FUZZ_CHECK(rx_len == held.size());
    FUZZ_CHECK(std::equal(held.begin(), held.end(), rx.begin()));
}

// What one read gives: its result, the record, and the text it wrote.
struct outcome {
    std::int32_t r = 0;
    data_record rec{};
    char text[512];
    outcome() { std::memset(text, 0x55, sizeof text); }
};

bool gives_nothing(const outcome& o) {
    const outcome none;
    return o.r == 0 && std::memcmp(&o.rec, &none.rec, sizeof o.rec) == 0 &&
           std::memcmp(o.text, none.text, sizeof o.text) == 0;
}

// The outcome the model expects of the read that takes q, and the changes
// that read makes: the binding and the users online. The record's receive
// time is not modelled; recv_time[0] tells whether one is written.
outcome expect(const queued& q) {
    outcome o;
    const std::vector<std::uint8_t>& f = q.frame;
    // Dropped: its connection has gone. Too short: nothing to dispatch.
    const bool live = q.conn == g_conn.number && g_conn.sock != plat::NO_SOCKET;
    if ((q.conn != -1 && !live) || f.size() < 16) return o;
    if (std::memcmp(f.data() + 4, RESERVED_ID, ID_CHARS) == 0) {
        o.r = -1;
        std::strcpy(o.text, "Error packet\r\n");
        return o;
    }
    const std::string id(reinterpret_cast<const char*>(f.data() + 4),
                         strnlen(reinterpret_cast<const char*>(f.data() + 4), ID_CHARS));
    // A frame from the connection that is not its user's, or not a logon
    // before its logon, or a parameter reply not from its online, bound
    // user, is refused like a bad one. (The layer's logouts are no
    // connection's words.)
    const bool refused =
        q.conn != -1 &&
        ((g_model.logged_on_as.empty() ? f[1] != FRAME_LOGON : g_model.logged_on_as != id) ||
         (f[1] == FRAME_PARAM_READ_REPLY && (!g_model.online.count(id) || g_model.bound != id)));
    if (refused) {
        o.r = -1;
        std::strcpy(o.text, "Error packet\r\n");
        return o;
    }
    std::memcpy(o.rec.user_id, id.data(), id.size());
    o.rec.recv_time[0] = 1;
    switch (f[1]) {
        case FRAME_LOGON:
            if (f.size() != 22 && f.size() != 33) {
                o.r = -1;
                break;
            }
            g_model.bound = id;
            if (g_model.logged_on_as.empty()) g_model.logged_on_as = id;
            if (!g_model.online.count(id) && g_model.online.size() < users::USER_TABLE_SIZE)
                g_model.online.insert(id);
            o.rec.type = FRAME_LOGON;
            break;
        case FRAME_LOGOUT:
            if (g_model.bound == id) g_model.bound.clear();
            g_model.online.erase(id);
            o.rec.type = FRAME_LOGOUT;
            break;
        case FRAME_DATA:
            // The payload lies between the header and the end byte; for a
            // sender not online the record says so, and the bytes stay.
            std::copy(f.begin() + 15, f.end() - 1, o.rec.data);
            if (g_model.online.count(id)) {
                o.rec.type = FRAME_DATA;
                o.rec.data_len = static_cast<std::uint16_t>(f.size() - 16);
            } else {
                o.rec.type = RECORD_DATA_NOT_ONLINE;
            }
            break;
        case FRAME_NOTICE:
            if (f[15] != START) {
                o.r = -1;
                break;
            }
            std::memcpy(o.rec.user_id, f.data() + 4, ID_CHARS);  // as sent, NULs and all
            o.rec.recv_time[0] = 0;
            o.rec.type = FRAME_NOTICE;
            break;
        case FRAME_DATA_REPLY:
        case FRAME_PARAM_READ_REPLY:
        case FRAME_PARAM_UPDATE_REPLY:
        case FRAME_INVALID_CMD: o.rec.type = f[1]; break;
        default: o.rec.type = FRAME_INVALID_CMD; break;
    }
    return o;
}

// A refused frame's record, and that of a logon the full table did not
// take, begins with who was refused and why (one refusal, a reason of the
// list); the model does not say which reason, so those bytes are checked
// for their form and the rest as modelled.
data_record without_refusal(const outcome& got) {
    data_record rec = got.rec;
    refusal_info info;
    std::memcpy(&info, rec.data, sizeof info);
    const bool table_full =
        got.r == 0 && rec.type == FRAME_LOGON && info.reason == REFUSED_TABLE_FULL;
    if (got.r != -1 && !table_full) return rec;
    FUZZ_CHECK(info.reason >= REFUSED_MALFORMED && info.reason <= REFUSED_SHORT);
    FUZZ_CHECK(info.count == 1);
    std::memset(rec.data, 0, sizeof info);
    return rec;
}

void check_outcome(const outcome& got_read, const outcome& want) {
    outcome got = got_read;
    got.rec = without_refusal(got_read);
    FUZZ_CHECK(got.r == want.r);
    FUZZ_CHECK(got.rec.type == want.rec.type);
    FUZZ_CHECK(std::memcmp(got.rec.user_id, want.rec.user_id, sizeof got.rec.user_id) == 0);
    FUZZ_CHECK(got.rec.data_len == want.rec.data_len);
    FUZZ_CHECK(std::memcmp(got.rec.data, want.rec.data, sizeof got.rec.data) == 0);
    FUZZ_CHECK((got.rec.recv_time[0] != 0) == (want.rec.recv_time[0] != 0));
    FUZZ_CHECK(std::memchr(got.rec.recv_time, '\0', sizeof got.rec.recv_time) != nullptr);
    FUZZ_CHECK(std::memcmp(got.text, want.text, sizeof got.text) == 0);
}

// The answers the default handlers sent, so that their sends never block.
void drain_answers() {
    std::uint8_t buf[512];
    while (plat::sock_recv(g_conn.terminal, buf, sizeof buf) > 0) {
    }
}

// A note of the connection layer's own (bytes that were no frame, a
// connection closed): -1 without a text or a user, which the model of the
// queue does not hold; it is checked for its form and passed over.
bool is_layer_note(const outcome& o) {
    if (o.r != -1 || o.text[0] != '\0' || o.rec.user_id[0] != '\0') return false;
    refusal_info info;
    std::memcpy(&info, o.rec.data, sizeof info);
    FUZZ_CHECK(info.reason == REFUSED_NO_FRAME || info.reason == REFUSED_SLOTS_FULL ||
               info.reason == REFUSED_NO_LOGON);
    FUZZ_CHECK(info.count >= 1);
    return true;
}

// Reads until the queue is empty. Each read takes one frame or more (a read
// may pass over dropped frames or give nothing for them), so the reads that
// give something are matched, in order, with the frames the model expects
// to give something.
void read_all(std::int32_t ack) {
    std::size_t next = 0;
    std::size_t reads = 0;
    while (queue_charge() != 0) {
        FUZZ_CHECK(reads++ < g_model.queue.size());
        outcome got;
        got.r = do_read_proc(&got.rec, got.text, ack);
        if (g_conn.terminal != plat::NO_SOCKET) drain_answers();
        if (gives_nothing(got)) continue;
        if (is_layer_note(got)) {
            --reads;
            continue;
        }
        outcome want;
        do {
            FUZZ_CHECK(next < g_model.queue.size());
            want = expect(g_model.queue[next++]);
        } while (gives_nothing(want));
        check_outcome(got, want);
    }
    for (; next < g_model.queue.size(); ++next)
        FUZZ_CHECK(gives_nothing(expect(g_model.queue[next])));
    g_model.queue.clear();

    outcome after;
    for (int notes = 0;; ++notes) {
        FUZZ_CHECK(notes < 8);
        after = outcome();
        after.r = do_read_proc(&after.rec, after.text, ack);
        if (!is_layer_note(after)) break;
    }
    FUZZ_CHECK(gives_nothing(after));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    start_service();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Back to the full table, entry by entry in order: each goes into the
    // first free one.
    users::clear();
    for (const user_info& u : g_full_table) FUZZ_CHECK(users::add_online(u));
    g_model.online = g_full_online;
    open_connection();

    std::int32_t ack = 0;
    std::size_t at = 0;
    while (size - at >= 2) {
        const std::uint8_t flags = data[at];
        std::size_t n = data[at + 1] * ((flags & 0x10) ? 16u : 1u);
        at += 2;
        n = std::min(n, size - at);
        ack = (flags & 1) ? 1 : 0;
        arrive(data + at, n);
        at += n;
        if (!(flags & 8)) read_all(ack);
        if ((flags & 6) == 6) {
            close_connection();
            open_connection();
        }
    }
    read_all(ack);
    close_connection();
    read_all(ack);
    return 0;
}
