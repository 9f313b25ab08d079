// The UDP read path over arbitrary received bytes: each datagram goes
// through a real socket on 127.0.0.1 to a service started in the
// non-blocking work mode, and one do_read_proc takes it, as a host's read
// does: the frame check, then the dispatch to the default handlers with a
// full user table (500 users online, all reached at the sending socket).
//
// Input: a sequence of datagrams, each a 2-byte big-endian header (bit 15:
// the read's ack flag, bits 0-10: the datagram's size, which may exceed a
// frame) and then its bytes.
#include "fuzz/fuzz_check.h"
#include "platform/platform.h"
#include "quarn_dll.h"
#include "server/service.h"
#include "server/settings.h"
#include "tests/loopback.h"
#include "users/user_table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint32_t LOOPBACK = 0x7F000001u;

plat::socket_t g_terminal = plat::NO_SOCKET;
plat::sockaddr_v4 g_service{};
user_info g_full_table[users::USER_TABLE_SIZE];
// A record of the input logged a user on or off.
bool g_table_changed = false;

std::uint16_t local_port(plat::socket_t s) {
    plat::sockaddr_v4 at{};
    plat::sock_local_address(s, &at);
    return plat::from_net16(at.port);
}

void start_service() {
    plat::net_startup();
    const std::uint16_t port = free_loopback_port(plat::sock_udp);

    SelectProtocol(PROTOCOL_UDP);
    SetWorkMode(WORK_MODE_NONBLOCKING);
    SetCustomIP(plat::to_net32(LOOPBACK));
    char text[1024] = {};
    if (start_gprs_server(nullptr, 0, port, text) != 0) {
        std::fprintf(stderr, "fuzz_udp_read: the service did not start: %s\n", text);
        std::exit(1);
    }
    g_service = loopback(port);

    g_terminal = plat::sock_udp();
    plat::sock_bind(g_terminal, loopback(0));
    plat::sock_set_nonblocking(g_terminal, true);

    // Every entry online, all at the terminal socket, so that the answers
    // stay on this machine and are drained here.
    for (int i = 0; i < users::USER_TABLE_SIZE; ++i) {
        user_info u{};
        std::snprintf(u.user_id, sizeof u.user_id, "139%08d", i);
        u.addr = LOOPBACK;
        u.port = local_port(g_terminal);
        FUZZ_CHECK(AddOneUser(&u) == 0);
    }
    FUZZ_CHECK(get_online_user_amount() == users::USER_TABLE_SIZE);
    for (int i = 0; i < users::USER_TABLE_SIZE; ++i) users::copy_at(i, &g_full_table[i]);
}

void drain_answers() {
    std::uint8_t buf[2048];
    plat::sockaddr_v4 from{};
    while (plat::sock_recvfrom(g_terminal, buf, sizeof buf, &from) >= 0) {
    }
}

void read_one(const std::uint8_t* bytes, std::size_t n, std::int32_t ack) {
    FUZZ_CHECK(plat::sock_sendto(g_terminal, bytes, static_cast<int>(n), g_service) ==
               static_cast<int>(n));
    // Loopback delivers at once; the wait only guards against a slow machine.
    FUZZ_CHECK(plat::sock_wait_readable(server::service_socket(), 5000) ==
               plat::wait_result::readable);

    data_record rec;
    char text[512];
    std::memset(text, 0x55, sizeof text);
    const std::int32_t r = do_read_proc(&rec, text, ack);
    FUZZ_CHECK(r == 0 || r == -1);
    if (rec.type == FRAME_LOGON || rec.type == FRAME_LOGOUT) g_table_changed = true;
    // A refused frame leaves the text as it was or writes a whole line.
    if (r == -1) FUZZ_CHECK(text[0] == 0x55 || std::memchr(text, '\0', sizeof text) != nullptr);
    FUZZ_CHECK(rec.data_len <= FRAME_MAX_DATA);
    FUZZ_CHECK(std::memchr(rec.recv_time, '\0', sizeof rec.recv_time) != nullptr);
    FUZZ_CHECK(rec.user_id[11] == '\0');
    drain_answers();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (g_terminal == plat::NO_SOCKET) start_service();
    // Back to the full table, entry by entry in order (each goes into the
    // first free one), when the last input logged a user on or off: no
    // other record changes who is in it, and nothing here looks at the
    // times or addresses the others refresh.
    if (g_table_changed) {
        users::clear();
        for (const user_info& u : g_full_table) FUZZ_CHECK(users::add_online(u));
        g_table_changed = false;
    }

    std::size_t at = 0;
    while (size - at >= 2) {
        const std::uint16_t header = static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
        at += 2;
        std::size_t n = header & 0x7FF;
        if (n > size - at) n = size - at;
        read_one(data + at, n, (header & 0x8000) ? 1 : 0);
        at += n;
    }
    return 0;
}
