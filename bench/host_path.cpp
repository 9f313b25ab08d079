// The host's path per frame, alone: frames wait (queued by the TCP layer's
// workers, or in the UDP socket's buffer) and the host takes them as a
// host does, its time measured per frame with nothing else running. Beside
// it the floor: what any host pays at the least to learn of a frame (an
// eventfd read) and to take it (a 1 KB copy, a recvfrom of the datagram).
#include "bench_util.h"
#include "quarn_dll.h"
#include "tcp/frame_queue.h"
#include "tcp/test_hooks.h"

#include <benchmark/benchmark.h>

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bench::bytes;

constexpr std::size_t PAYLOAD = 32;  // 48-byte TCP frames, as the table's
constexpr int TCP_BATCH = 2048;      // frames queued before each timed take
constexpr int UDP_BATCH = 200;       // within what a receive buffer takes
constexpr int WAIT_MS = 5000;

// Terminals logged on over TCP, their data frames ready.
struct tcp_terminals {
    explicit tcp_terminals(int n) : svc(PROTOCOL_TCP, WORK_MODE_MESSAGE) {
        if (!svc.ok) return;
        socks = bench::tcp_connect_all(svc.port, n);
        for (std::size_t i = 0; i < socks.size(); ++i) {
            const bytes f = bench::logon_frame("H" + std::to_string(i));
            bench::send_all(socks[i], f.data(), f.size());
        }
        int got = 0;
        while (got < n) {
            const int r = svc.read_messages(WAIT_MS);
            if (r == 0) break;
            got += r;
        }
        std::uint8_t answer[frames::CMD_FRAME_LEN];
        for (int fd : socks) recv(fd, answer, sizeof answer, MSG_WAITALL);
        ok = got == n && static_cast<int>(socks.size()) == n;
        // One send per connection and batch: as many frames each as make
        // about TCP_BATCH in all.
        const int each = std::max(1, TCP_BATCH / n);
        for (std::size_t i = 0; i < socks.size(); ++i) {
            const bytes f = bench::tcp_data_frame("H" + std::to_string(i), PAYLOAD);
            bytes b;
            for (int k = 0; k < each; ++k) b.insert(b.end(), f.begin(), f.end());
            batches.push_back(b);
        }
        batch_frames = each * n;
    }
    ~tcp_terminals() { bench::close_all(socks); }

    // Sends a batch and waits until the workers have queued all of it.
    bool fill() {
        for (std::size_t i = 0; i < socks.size(); ++i)
            bench::send_all(socks[i], batches[i].data(), batches[i].size());
        for (int waited = 0; waited < WAIT_MS; ++waited) {
            tcp::layer_snapshot s;
            tcp::take_layer_snapshot(&s, tcp::snapshot_mode::as_is);
            if (static_cast<int>(s.frames_queued) >= batch_frames) return true;
            usleep(1000);
        }
        return false;
    }

    bench::host svc;
    std::vector<int> socks;
    std::vector<bytes> batches;
    int batch_frames = 0;
    bool ok = false;
};

// Per frame: the message taken from the window, the read call (queue take,
// checks, dispatch, record, the default data handler and its user lookup).
void host_path_tcp(benchmark::State& state) {
    tcp_terminals t(static_cast<int>(state.range(0)));
    if (!t.ok) {
        state.SkipWithError("the terminals did not log on");
        return;
    }
    std::uint32_t m;
    std::uintptr_t w;
    std::intptr_t l;
    data_record rec;
    for (auto _ : state) {
        if (!t.fill()) {
            state.SkipWithError("the frames were not queued");
            return;
        }
        int got = 0;
        const double t0 = bench::wall_seconds();
        for (int i = 0; i < t.batch_frames; ++i)
            if (get_window_message(t.svc.window, &m, &w, &l, WAIT_MS) == 1 &&
                do_read_proc(&rec, nullptr, 0) == 0 && rec.type == FRAME_DATA)
                ++got;
        state.SetIterationTime((bench::wall_seconds() - t0) / t.batch_frames);
        if (got != t.batch_frames) {
            state.SkipWithError("a frame was not read");
            return;
        }
    }
}
// A fixed count of batches: each run of the function starts a service.
BENCHMARK(host_path_tcp)->Arg(1)->Arg(100)->Arg(500)->UseManualTime()->Iterations(40);

// A terminal logged on over UDP with others ahead of it in the table.
struct udp_terminal {
    explicit udp_terminal(int users) : svc(PROTOCOL_UDP, WORK_MODE_NONBLOCKING) {
        if (!svc.ok) return;
        for (int i = 0; i + 1 < users; ++i) {
            user_info u{};
            std::snprintf(u.user_id, sizeof u.user_id, "U%010d", i);
            AddOneUser(&u);
        }
        fd = bench::udp_socket();
        const std::string id = "H" + std::to_string(users);
        const bytes logon = bench::logon_frame(id);
        to = bench::loopback(svc.port);
        send(logon);
        usleep(10000);
        data_record rec;
        ok = do_read_proc(&rec, nullptr, 0) == 0 && rec.type == FRAME_LOGON;
        frame = bench::udp_data_frame(id, PAYLOAD);
    }
    ~udp_terminal() {
        if (fd >= 0) close(fd);
    }
    void send(const bytes& f) {
        sendto(fd, f.data(), f.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    void fill() {
        for (int i = 0; i < UDP_BATCH; ++i) send(frame);
    }

    bench::host svc;
    int fd = -1;
    sockaddr_in to{};
    bytes frame;
    bool ok = false;
};

// Per frame: the read call in the non-blocking mode until the socket is
// empty (its recvfrom included), the default data handler's lookup
// passing over the users ahead.
void host_path_udp(benchmark::State& state) {
    udp_terminal t(static_cast<int>(state.range(0)));
    if (!t.ok) {
        state.SkipWithError("the terminal did not log on");
        return;
    }
    data_record rec;
    for (auto _ : state) {
        t.fill();
        int got = 0;
        const double t0 = bench::wall_seconds();
        while (do_read_proc(&rec, nullptr, 0) == 0)
            if (rec.type == FRAME_DATA) ++got;
        const double spent = bench::wall_seconds() - t0;
        if (got == 0) {
            state.SkipWithError("no frame was read");
            return;
        }
        state.SetIterationTime(spent / got);
    }
}
BENCHMARK(host_path_udp)->Arg(1)->Arg(500)->UseManualTime()->Iterations(300);

// The floor over UDP: the same datagrams taken by recvfrom alone.
void floor_recvfrom(benchmark::State& state) {
    const int rx = bench::udp_socket();
    bench::set_nonblocking(rx);
    sockaddr_in at{};
    socklen_t len = sizeof at;
    getsockname(rx, reinterpret_cast<sockaddr*>(&at), &len);
    const int tx = bench::udp_socket();
    const bytes frame = bench::udp_data_frame("H1", PAYLOAD);
    std::uint8_t buf[frames::MAX_FRAME_LEN];
    for (auto _ : state) {
        for (int i = 0; i < UDP_BATCH; ++i)
            sendto(tx, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&at),
                   sizeof at);
        int got = 0;
        const double t0 = bench::wall_seconds();
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        while (recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len) > 0)
            ++got;
        state.SetIterationTime((bench::wall_seconds() - t0) / std::max(got, 1));
    }
    close(rx);
    close(tx);
}
BENCHMARK(floor_recvfrom)->UseManualTime()->Iterations(300);

// The floor of learning of a frame: one read of a readable eventfd.
void floor_eventfd_read(benchmark::State& state) {
    const int fd = eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK);
    const std::uint64_t many = 1ull << 40;  // stays readable: each read takes one
    if (write(fd, &many, sizeof many) != sizeof many) state.SkipWithError("eventfd write");
    std::uint64_t v;
    for (auto _ : state) benchmark::DoNotOptimize(read(fd, &v, sizeof v));
    close(fd);
}
BENCHMARK(floor_eventfd_read);

// The floor of taking a frame: a copy of 1 KB.
void floor_copy_1k(benchmark::State& state) {
    std::vector<std::uint8_t> from(1024, 0x55), to(1024);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(floor_copy_1k);

}  // namespace
