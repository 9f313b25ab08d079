// The TCP read path over arbitrary byte streams: each input's segments go
// over a real connection on 127.0.0.1 into the running TCP service, whose
// worker cuts the stream into frames, and do_read_proc takes every frame
// queued, with the default handlers and a full user table (500 users online).
//
// The harness cuts the same stream with the layer's reassembly, so it knows
// how many frames each segment yields. A cut depends on the pieces the
// stream comes in (with fewer than 16 bytes held none is tried), so after
// every segment the harness waits (bounded) until the layer has taken all
// the bytes sent, whether or not they make a frame: the worker then receives
// each segment on its own, as the harness cuts it. It waits until the queue
// holds exactly that many frames, reads them all and checks the queue is
// empty again. A data frame read back carries the bytes that were sent.
//
// Input: a sequence of segments, each a flag byte, a length byte and that
// many bytes (the last one takes what is left). Flags: bit 0 the read's ack
// argument; bits 1 and 2 both set close the connection after the segment (a
// logout is read when a logon bound it) and open a new one, at most twice
// per input.
//
// Between inputs the connection stays (a new one can wait 100 ms for a
// worker's pause to end), returned to a fresh state: bytes without a start
// byte flush what it holds; one that has logged on is replaced by a new
// one, since it speaks as that user for good.
#include "frames/frame_codec.h"
#include "fuzz/fuzz_check.h"
#include "platform/platform.h"
#include "quarn_dll.h"
#include "tcp/conn_slots.h"
#include "tcp/frame_queue.h"
#include "tcp/reassembly.h"
#include "tcp/test_hooks.h"
#include "tests/loopback.h"
#include "users/user_table.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t LOOPBACK = 0x7F000001u;
constexpr int WAIT_MS = 5000;
constexpr int MOST_RECONNECTS = 2;

std::uint16_t g_port = 0;
user_info g_full_table[users::USER_TABLE_SIZE];
// A record of the input logged a user on or off.
bool g_table_changed = false;

// The terminal's side of one connection, and the harness's copy of the
// worker's receive buffer for it.
struct connection {
    plat::socket_t sock = plat::NO_SOCKET;
    std::vector<std::uint8_t> rx = std::vector<std::uint8_t>(tcp::RX_BUF_LEN, 0);
    std::uint16_t rx_len = 0;
    std::string bound_id;    // the id a logon read on it bound it to
    bool logged_on = false;  // a logon was read on it: it speaks as that user alone
    std::uint64_t sent = 0;  // bytes sent on it
};
connection g_conn;

void start_service() {
    plat::net_startup();
    g_port = free_loopback_port(plat::sock_tcp);

    SelectProtocol(PROTOCOL_TCP);
    SetWorkMode(WORK_MODE_BLOCKING);  // a TCP read then never waits
    SetCustomIP(plat::to_net32(LOOPBACK));
    char text[1024] = {};
    if (start_gprs_server(nullptr, 0, g_port, text) != 0) {
        std::fprintf(stderr, "fuzz_tcp_read: the service did not start: %s\n", text);
        std::exit(1);
    }
    for (int i = 0; i < users::USER_TABLE_SIZE; ++i) {
        user_info u{};
        std::snprintf(u.user_id, sizeof u.user_id, "139%08d", i);
        u.addr = LOOPBACK;
        u.port = 7000;
        FUZZ_CHECK(AddOneUser(&u) == 0);
    }
    FUZZ_CHECK(get_online_user_amount() == users::USER_TABLE_SIZE);
    for (int i = 0; i < users::USER_TABLE_SIZE; ++i) users::copy_at(i, &g_full_table[i]);
}

bool deadline_passed(std::chrono::steady_clock::time_point start) {
    return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(WAIT_MS);
}

// The worker answers within microseconds; a millisecond sleep would
// dominate every run.
void pause() { std::this_thread::sleep_for(std::chrono::microseconds(20)); }

tcp::layer_snapshot layer() {
    tcp::layer_snapshot s;
    tcp::take_layer_snapshot(&s);
    return s;
}

int busy_slots() { return layer().slots_in_use; }

std::uint32_t queue_charge() { return layer().queue_charge; }

void open_connection() {
    const auto start = std::chrono::steady_clock::now();
    // The last connection's slot is free again before a new one comes.
    while (busy_slots() != 0) {
        FUZZ_CHECK(!deadline_passed(start));
        pause();
    }
    g_conn.sock = plat::sock_tcp();
    // Each segment goes at once, not held back until the last is answered.
    const int one = 1;
    setsockopt(static_cast<int>(g_conn.sock), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    FUZZ_CHECK(plat::sock_connect(g_conn.sock, loopback(g_port)));
    while (busy_slots() != 1) {
        FUZZ_CHECK(!deadline_passed(start));
        pause();
    }
    plat::sock_set_nonblocking(g_conn.sock, true);
    g_conn.rx_len = 0;
    g_conn.bound_id.clear();
    g_conn.logged_on = false;
    g_conn.sent = 0;
}

// The answers the default handlers sent, so the service's sends never block.
void drain_answers() {
    std::uint8_t buf[4096];
    int got;
    while ((got = plat::sock_recv(g_conn.sock, buf, sizeof buf)) > 0) {
    }
    FUZZ_CHECK(got != 0);  // the service never closes a lone connection
}

// Until the worker has received and cut every byte sent so far: the centre's
// side of the connection has received them all (the system counts them) and
// holds none unread, and the worker that read them has let go of its lock,
// which it holds while it cuts (a settled snapshot takes every worker's).
void wait_taken() {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        plat::socket_t centre_side = plat::NO_SOCKET;
        FUZZ_CHECK(tcp::busy_sockets(&centre_side, 1) == 1);
        tcp_info info{};
        socklen_t len = sizeof info;
        FUZZ_CHECK(getsockopt(static_cast<int>(centre_side), IPPROTO_TCP, TCP_INFO, &info, &len) ==
                   0);
        std::uint32_t unread = 0;
        FUZZ_CHECK(plat::sock_pending(centre_side, &unread));
        if (info.tcpi_bytes_received == g_conn.sent && unread == 0) break;
        FUZZ_CHECK(!deadline_passed(start));
        pause();
    }
    layer();
}

void wait_queued(std::uint32_t frames) {
    const auto start = std::chrono::steady_clock::now();
    while (queue_charge() < frames * tcp::NODE_CHARGE) {
        FUZZ_CHECK(!deadline_passed(start));
        pause();
    }
    FUZZ_CHECK(queue_charge() == frames * tcp::NODE_CHARGE);
}

void check_record(const data_record& rec, std::int32_t r, const char* text) {
    FUZZ_CHECK(r == 0 || r == -1);
    if (r == -1) FUZZ_CHECK(text[0] == 0x55 || std::memchr(text, '\0', 512) != nullptr);
    FUZZ_CHECK(rec.data_len <= FRAME_MAX_DATA);
    FUZZ_CHECK(std::memchr(rec.recv_time, '\0', sizeof rec.recv_time) != nullptr);
    FUZZ_CHECK(rec.user_id[11] == '\0');
}

// Reads the frames one segment gave, each against the copy cut here.
void read_frames(const std::vector<tcp::frame_node*>& frames, std::int32_t ack) {
    wait_queued(static_cast<std::uint32_t>(frames.size()));
    for (tcp::frame_node* f : frames) {
        data_record rec;
        char text[512];
        std::memset(text, 0x55, sizeof text);
        const std::int32_t r = do_read_proc(&rec, text, ack);
        check_record(rec, r, text);
        if (rec.type == FRAME_DATA) {
            FUZZ_CHECK(f->frame_len >= 16 && rec.data_len == f->frame_len - 16);
            FUZZ_CHECK(std::memcmp(rec.data, f->frame + 15, rec.data_len) == 0);
        }
        if (rec.type == FRAME_LOGON || rec.type == FRAME_LOGOUT) g_table_changed = true;
        if (rec.type == FRAME_LOGON) {
            g_conn.bound_id = rec.user_id;
            g_conn.logged_on = true;
        }
        if (rec.type == FRAME_LOGOUT && g_conn.bound_id == rec.user_id) g_conn.bound_id.clear();
        delete f;
        drain_answers();
    }
    FUZZ_CHECK(queue_charge() == 0);
}

void send_segment(const std::uint8_t* bytes, std::size_t n, std::int32_t ack) {
    std::size_t sent = 0;
    const auto start = std::chrono::steady_clock::now();
    while (sent < n) {
        const int r = plat::sock_send(g_conn.sock, bytes + sent, static_cast<int>(n - sent));
        if (r > 0) sent += static_cast<std::size_t>(r);
        FUZZ_CHECK(!deadline_passed(start));
    }
    g_conn.sent += n;
    wait_taken();
    // The same stream cut here, as the worker does: the frames to expect.
    std::memcpy(g_conn.rx.data() + g_conn.rx_len, bytes, n);
    g_conn.rx_len = static_cast<std::uint16_t>(g_conn.rx_len + n);
    std::vector<tcp::frame_node*> expected;
    while (tcp::frame_node* f = tcp::extract_frame(g_conn.rx.data(), &g_conn.rx_len))
        expected.push_back(f);
    FUZZ_CHECK(g_conn.rx_len <= frames::MAX_FRAME_LEN);  // never near a full buffer
    read_frames(expected, ack);
}

// Closes the connection; a bound one yields exactly one logout.
void close_connection() {
    plat::sock_close(g_conn.sock);
    g_conn.sock = plat::NO_SOCKET;
    if (g_conn.bound_id.empty()) return;
    wait_queued(1);
    data_record rec;
    FUZZ_CHECK(do_read_proc(&rec, nullptr, 0) == 0);
    FUZZ_CHECK(rec.type == FRAME_LOGOUT);
    g_table_changed = true;
    FUZZ_CHECK(g_conn.bound_id == rec.user_id);
    FUZZ_CHECK(queue_charge() == 0);
}

// Returns the open connection to the state of a new one.
void reset_connection() {
    if (g_conn.rx_len > 0) {
        const std::vector<std::uint8_t> flush(frames::MAX_FRAME_LEN + 60, 0x00);
        send_segment(flush.data(), flush.size(), 0);
        FUZZ_CHECK(g_conn.rx_len == 0);
    }
    // A connection that has logged on speaks as that user for good: a new
    // one takes its place.
    if (g_conn.logged_on) {
        close_connection();
        open_connection();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (g_port == 0) {
        start_service();
        open_connection();
    }
    // Back to the full table, entry by entry in order (each goes into the
    // first free one), when the last input logged a user on or off: no
    // other record changes who is in it, and nothing here looks at the
    // times or addresses the others refresh.
    if (g_table_changed) {
        users::clear();
        for (const user_info& u : g_full_table) FUZZ_CHECK(users::add_online(u));
        g_table_changed = false;
    }

    int reconnects = 0;
    std::size_t at = 0;
    while (size - at >= 2) {
        const std::uint8_t flags = data[at];
        std::size_t n = data[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        send_segment(data + at, n, (flags & 1) ? 1 : 0);
        at += n;
        if ((flags & 6) == 6 && reconnects < MOST_RECONNECTS) {
            ++reconnects;
            close_connection();
            open_connection();
        }
    }
    reset_connection();
    return 0;
}
