// UDP read path: a receive buffer filled with data frames is drained with
// the read call (default handlers) and, in the same run, by a plain loop of
// the same recvfrom calls (and the same sendto of the acknowledgement).
#include "udp_drain.h"

#include "bench_util.h"
#include "quarn_dll.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace bench {
namespace {

constexpr std::size_t PAYLOAD = 64;
constexpr int BATCHES = 300;
constexpr int PROBE_FRAMES = 20000;

struct drain_total {
    long frames = 0;
    double wall = 0;
    double cpu = 0;
};

// Sends n copies of the frame from the terminal socket to port.
void fill(int terminal, std::uint16_t port, const bytes& frame, int n) {
    const sockaddr_in to = loopback(port);
    for (int i = 0; i < n; ++i)
        sendto(terminal, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
}

// The read call until nothing waits; the data records it gave.
long drain_library() {
    long n = 0;
    for (;;) {
        data_record rec;
        if (do_read_proc(&rec, nullptr, 0) != 0) return n;  // 10035: drained
        if (rec.type == FRAME_DATA) ++n;
    }
}

long drain_library_ack() {
    long n = 0;
    for (;;) {
        data_record rec;
        if (do_read_proc(&rec, nullptr, 1) != 0) return n;
        if (rec.type == FRAME_DATA) ++n;
    }
}

// What a plain receiver does with the same datagrams.
long drain_plain(int fd, bool ack) {
    static const bytes answer = header_frame(FRAME_SEND_DATA, "B0");  // 16 bytes, like the ack
    std::uint8_t buf[frames::MAX_FRAME_LEN];
    long n = 0;
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t got =
            recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (got < 0) return n;
        ++n;
        if (ack)
            sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

template <typename Drain>
void timed(drain_total* t, Drain drain) {
    const double w0 = wall_seconds();
    const double c0 = thread_cpu();
    t->frames += drain();
    t->cpu += thread_cpu() - c0;
    t->wall += wall_seconds() - w0;
}

// others: users put in the table ahead of the terminal, so that every
// lookup of it passes over them.
void drain_run(std::vector<row>* rows, int others) {
    host svc(PROTOCOL_UDP, WORK_MODE_NONBLOCKING);
    if (!svc.ok) return;
    const int terminal = udp_socket();
    set_nonblocking(terminal);  // the acknowledgements pile up there unread
    const int plain = udp_socket();
    set_nonblocking(plain);
    sockaddr_in plain_at{};
    socklen_t len = sizeof plain_at;
    getsockname(plain, reinterpret_cast<sockaddr*>(&plain_at), &len);
    const std::uint16_t plain_port = ntohs(plain_at.sin_port);

    for (int i = 0; i < others; ++i) {
        user_info u{};
        std::snprintf(u.user_id, sizeof u.user_id, "U%010d", i);
        AddOneUser(&u);
    }
    const std::string id = "13900000" + std::to_string(500 + others);
    const bytes logon = logon_frame(id);
    fill(terminal, svc.port, logon, 1);
    usleep(10000);
    data_record rec;
    do_read_proc(&rec, nullptr, 0);
    if (rec.type != FRAME_LOGON || get_online_user_amount() != others + 1) {
        std::fprintf(stderr, "udp: the terminal did not log on\n");
        close(terminal);
        close(plain);
        return;
    }

    // How many frames the receive buffer takes: a batch is nine tenths of it.
    const bytes frame = udp_data_frame(id, PAYLOAD);
    fill(terminal, svc.port, frame, PROBE_FRAMES);
    usleep(10000);
    const int batch = static_cast<int>(drain_library() * 9 / 10);

    drain_total lib0, lib1, raw0, raw1;
    for (int b = 0; b < BATCHES; ++b) {
        fill(terminal, svc.port, frame, batch);
        timed(&lib0, drain_library);
        fill(terminal, plain_port, frame, batch);
        timed(&raw0, [&] { return drain_plain(plain, false); });
        fill(terminal, svc.port, frame, batch);
        timed(&lib1, drain_library_ack);
        fill(terminal, plain_port, frame, batch);
        timed(&raw1, [&] { return drain_plain(plain, true); });
        // Empty the terminal's own buffer of acknowledgements.
        std::uint8_t sink[64];
        while (recv(terminal, sink, sizeof sink, 0) > 0) {
        }
    }
    close(terminal);
    close(plain);

    const int users = others + 1;
    const char* goal = others == 0 ? ">= 0.9" : ">= 0.85";
    char what[96];
    std::snprintf(what, sizeof what, "UDP drain, ack 0, %d user%s (%d-frame batches)", users,
                  users == 1 ? "" : "s", batch);
    rows->push_back({what, "frames/s", lib0.frames / lib0.wall, raw0.frames / raw0.wall, goal});
    std::snprintf(what, sizeof what, "UDP drain, ack 0, %d user%s: processor time", users,
                  users == 1 ? "" : "s");
    rows->push_back(
        {what, "ns/frame", lib0.cpu * 1e9 / lib0.frames, raw0.cpu * 1e9 / raw0.frames, "", false});
    std::snprintf(what, sizeof what, "UDP drain, ack 1, %d user%s", users, users == 1 ? "" : "s");
    rows->push_back({what, "frames/s", lib1.frames / lib1.wall, raw1.frames / raw1.wall, goal});
    std::snprintf(what, sizeof what, "UDP drain, ack 1, %d user%s: processor time", users,
                  users == 1 ? "" : "s");
    rows->push_back(
        {what, "ns/frame", lib1.cpu * 1e9 / lib1.frames, raw1.cpu * 1e9 / raw1.frames, "", false});
}

}  // namespace

void udp_drain(std::vector<row>* rows) {
    drain_run(rows, 0);
    drain_run(rows, 499);
}

}  // namespace bench
