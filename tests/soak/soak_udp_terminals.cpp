// UDP terminals of the soak: logons, data frames numbered per terminal,
// logouts, data replies, garbage, datagrams longer than any frame and
// datagrams shorter than a header. Each checks what the centre sends it.
#include "frame_bytes.h"
#include "loopback.h"
#include "soak_terminals.h"
#include "udp_terminal.h"

#include <chrono>
#include <random>
#include <thread>

namespace soak {
namespace {

using testing_support::bytes;

struct udp_term {
    int index = 0;
    std::string id;
    plat::socket_t sock = plat::NO_SOCKET;
    std::uint32_t tag = 0;
    std::uint32_t sent = 0;
};

void check_answer(ledger& book, const udp_term& t, const std::uint8_t* f, int n) {
    const bytes id = testing_support::header_frame(0, t.id);
    const std::uint8_t type = n >= 16 ? f[1] : 0;
    const bool known = type == 0x81 || type == 0x82 || type == 0x83 || type == 0x84 ||
                       type == 0x85 || type == 0x89;
    // Over UDP a data frame's length field covers its header only.
    if (n < 16 || f[0] != 0x7B || f[2] != 0 || f[3] != 16 || f[15] != 0x7B || !known ||
        !std::equal(f + 4, f + 15, id.begin() + 4) || (type != 0x89 && n != 16))
        book.fail("UDP terminal " + t.id + ": an unexpected datagram from the centre: " +
                  testing_support::hex(bytes(f, f + n)));
}

}  // namespace

void run_udp_terminals(cycle* c, party* me) {
    ledger& book = *c->book;
    std::mt19937 rng(c->seed * 104729u + 17u);
    auto pick = [&rng](std::uint32_t n) { return rng() % n; };
    plat::net_startup();
    std::vector<udp_term> terms(UDP_TERMINALS);
    for (int i = 0; i < UDP_TERMINALS; ++i) {
        udp_term& t = terms[i];
        t.index = i;
        t.id = udp_id(i);
        t.sock = plat::sock_udp();
        plat::sock_bind(t.sock, loopback(0));
        plat::sock_set_nonblocking(t.sock, true);
        t.tag = make_tag(i, c->seed);
    }
    const plat::sockaddr_v4 service = loopback(c->port);
    auto send = [&](udp_term& t, const bytes& d) {
        plat::sock_sendto(t.sock, d.data(), static_cast<int>(d.size()), service);
    };
    me->join();
    me->enter("sending and receiving");
    bool reported = false;
    while (c->now.load() != phase::stopped) {
        me->beat();
        if (c->now.load() == phase::run) {
            for (int k = 0; k < 3; ++k) {
                udp_term& t = terms[pick(UDP_TERMINALS)];
                const std::uint32_t what = pick(100);
                if (what < 10) {
                    send(t, testing_support::logon_frame(t.id, 0x0A000001u, 7000));
                } else if (what < 60) {
                    const std::size_t filler = pick(4) == 0 ? 1024 - PAYLOAD_HEAD : pick(300);
                    send(t, testing_support::udp_data_frame(
                                t.id, make_payload(t.tag, t.sent++, true, filler)));
                    book.fig.udp_frames_sent.fetch_add(1);
                } else if (what < 65) {
                    send(t, testing_support::header_frame(0x02, t.id));
                } else if (what < 70) {
                    send(t, testing_support::header_frame(0x05, t.id));
                } else if (what < 80) {
                    bytes g(1 + pick(200));
                    for (auto& b : g) b = static_cast<std::uint8_t>(rng());
                    g[0] = 0x20;  // never a frame start: nothing to count
                    book.fig.garbage.fetch_add(1);
                    send(t, g);
                } else if (what < 90) {
                    book.fig.long_datagrams.fetch_add(1);
                    send(t, bytes(1041 + pick(400), 0x7B));
                } else {
                    book.fig.truncated.fetch_add(1);
                    const bytes f = testing_support::logon_frame(t.id, 1, 2);
                    send(t, bytes(f.begin(), f.begin() + pick(16)));
                }
            }
        } else if (!reported) {
            c->quiescent.fetch_add(1);
            reported = true;
        }
        for (udp_term& t : terms) {
            std::uint8_t buf[2048];
            plat::sockaddr_v4 from{};
            int n;
            while ((n = plat::sock_recvfrom(t.sock, buf, sizeof buf, &from)) >= 0) {
                // Only the centre's socket answers. Other programs' centres on
                // this machine (other test runs) may send to a port that was
                // their terminal's and is now this one's: counted, not checked.
                if (from.addr != service.addr || from.port != service.port)
                    book.fig.udp_foreign.fetch_add(1);
                else
                    check_answer(book, t, buf, n);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (udp_term& t : terms) plat::sock_close(t.sock);
    plat::net_cleanup();
    me->leave();
}

}  // namespace soak
