// Latency from a terminal's send to the host's record, at a low rate, in the
// message work mode over TCP and UDP; in the same run, from the same send to
// a plain blocking receive on a socket of the same kind. The two take turns
// in rounds, so that a change in the machine's load falls on both.
#include "latency.h"

#include "bench_util.h"
#include "quarn_dll.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace bench {
namespace {

constexpr int SAMPLES = 400;  // a round's
constexpr int ROUNDS = 5;
constexpr int GAP_US = 1000;
constexpr std::size_t PAYLOAD = 32;

void stamp(bytes* frame, std::size_t at) {
    const double now = wall_seconds();
    std::memcpy(frame->data() + at, &now, sizeof now);
}

double stamped(const std::uint8_t* at) {
    double sent;
    std::memcpy(&sent, at, sizeof sent);
    return wall_seconds() - sent;
}

struct percentiles {
    double p50 = 0;
    double p99 = 0;
};

// Where a data frame's payload, and so the stamp, starts.
constexpr std::size_t TCP_DATA = frames::data_offset(frames::transport::tcp);
constexpr std::size_t UDP_DATA = frames::data_offset(frames::transport::udp);

percentiles of(std::vector<double> v) {
    percentiles p;
    if (v.empty()) return p;
    std::sort(v.begin(), v.end());
    p.p50 = v[v.size() / 2] * 1e6;
    p.p99 = v[v.size() * 99 / 100] * 1e6;
    return p;
}

// The terminal: one frame every GAP_US, stamped just before its send.
template <typename Send>
std::thread terminal(bytes frame, std::size_t stamp_at, Send send) {
    return std::thread([frame, stamp_at, send]() mutable {
        for (int i = 0; i < SAMPLES; ++i) {
            stamp(&frame, stamp_at);
            send(frame);
            usleep(GAP_US);
        }
    });
}

// Reads records until SAMPLES data records came or a wait ran out.
std::vector<double> host_side(const host& svc) {
    std::vector<double> lat;
    std::uint32_t m = 0;
    std::uintptr_t w = 0;
    std::intptr_t l = 0;
    while (static_cast<int>(lat.size()) < SAMPLES &&
           get_window_message(svc.window, &m, &w, &l, 2000) == 1) {
        data_record rec;
        if (do_read_proc(&rec, nullptr, 0) == 0 && rec.type == FRAME_DATA)
            lat.push_back(stamped(rec.data));
    }
    return lat;
}

std::vector<double> library_tcp() {
    host svc(PROTOCOL_TCP, WORK_MODE_MESSAGE);
    if (!svc.ok) return {};
    const int fd = tcp_connect(svc.port);
    const bytes logon = logon_frame("L1");
    send_all(fd, logon.data(), logon.size());
    svc.read_messages(2000);
    std::uint8_t answer[frames::CMD_FRAME_LEN];
    recv(fd, answer, sizeof answer, MSG_WAITALL);
    std::thread t = terminal(tcp_data_frame("L1", PAYLOAD), TCP_DATA,
                             [fd](const bytes& f) { send_all(fd, f.data(), f.size()); });
    const std::vector<double> lat = host_side(svc);
    t.join();
    close(fd);
    return lat;
}

std::vector<double> library_udp() {
    host svc(PROTOCOL_UDP, WORK_MODE_MESSAGE);
    if (!svc.ok) return {};
    const int fd = udp_socket();
    const sockaddr_in to = loopback(svc.port);
    auto send = [fd, to](const bytes& f) {
        sendto(fd, f.data(), f.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    send(logon_frame("L1"));
    svc.read_messages(2000);
    std::thread t = terminal(udp_data_frame("L1", PAYLOAD), UDP_DATA, send);
    const std::vector<double> lat = host_side(svc);
    t.join();
    close(fd);
    return lat;
}

// A plain blocking receiver, one frame per receive, the stamp at the same
// place.
std::vector<double> plain_tcp() {
    std::uint16_t port = 0;
    const int listener = tcp_listener(4, &port);
    const int fd = tcp_connect(port);
    const int conn = accept(listener, nullptr, nullptr);
    const bytes frame = tcp_data_frame("L1", PAYLOAD);
    std::thread t =
        terminal(frame, TCP_DATA, [fd](const bytes& f) { send_all(fd, f.data(), f.size()); });
    std::vector<double> lat;
    std::vector<std::uint8_t> buf(frame.size());
    for (int i = 0; i < SAMPLES; ++i) {
        if (recv(conn, buf.data(), buf.size(), MSG_WAITALL) != static_cast<ssize_t>(buf.size()))
            break;
        lat.push_back(stamped(buf.data() + TCP_DATA));
    }
    t.join();
    close(fd);
    close(conn);
    close(listener);
    return lat;
}

std::vector<double> plain_udp() {
    const int fd = udp_socket();
    const int recv_fd = udp_socket();
    sockaddr_in at{};
    socklen_t len = sizeof at;
    getsockname(recv_fd, reinterpret_cast<sockaddr*>(&at), &len);
    std::thread t = terminal(udp_data_frame("L1", PAYLOAD), UDP_DATA, [fd, at](const bytes& f) {
        sendto(fd, f.data(), f.size(), 0, reinterpret_cast<const sockaddr*>(&at), sizeof at);
    });
    std::vector<double> lat;
    std::uint8_t buf[frames::MAX_FRAME_LEN];
    for (int i = 0; i < SAMPLES; ++i) {
        if (recv(recv_fd, buf, sizeof buf, 0) < static_cast<ssize_t>(UDP_DATA + 8)) break;
        lat.push_back(stamped(buf + UDP_DATA));
    }
    t.join();
    close(fd);
    close(recv_fd);
    return lat;
}

template <typename Measure>
void add(std::vector<double>* to, Measure measure) {
    const std::vector<double> v = measure();
    to->insert(to->end(), v.begin(), v.end());
}

}  // namespace

void latency(std::vector<row>* rows) {
    std::vector<double> lib_tcp, raw_tcp, lib_udp, raw_udp;
    for (int r = 0; r < ROUNDS; ++r) {
        add(&lib_tcp, library_tcp);
        add(&raw_tcp, plain_tcp);
        add(&lib_udp, library_udp);
        add(&raw_udp, plain_udp);
    }
    const percentiles lt = of(lib_tcp), pt = of(raw_tcp);
    const percentiles lu = of(lib_udp), pu = of(raw_udp);
    rows->push_back({"latency, TCP message mode, p50", "us", lt.p50, pt.p50, "", false});
    rows->push_back({"latency, TCP message mode, p99", "us", lt.p99, pt.p99, ">= 0.67", false});
    rows->push_back({"latency, UDP message mode, p50", "us", lu.p50, pu.p50, "", false});
    rows->push_back({"latency, UDP message mode, p99", "us", lu.p99, pu.p99, ">= 0.67", false});
}

}  // namespace bench
