// Frames per second from 1, 20, 100 and 500 TCP terminals into the read call
// in the message work mode, and the processor time the layer takes while
// its connections are idle. Run: build/linux/bench_tcp
#include "quarn_dll.h"

#include "platform/platform.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

// The id given to start_gprs_server with the window. read_some counts the messages it takes
// without comparing their id.
constexpr std::uint32_t MESSAGE_ID = 0x0401;
// Shared by all the terminals of a run, not sent by each: with 500 connections every one sends 400
// frames.
constexpr int FRAMES_PER_RUN = 200000;
constexpr int PAYLOAD = 64;
// Frames sent and not yet read, at most: well below the queue's bound, so
// that none is discarded.
constexpr int IN_FLIGHT = 2000;

// Takes the port in host byte order and stores both port and address in network order, so callers
// pass plain numbers.
plat::sockaddr_v4 loopback(std::uint16_t port) {
    plat::sockaddr_v4 a{};
    a.family = plat::FAMILY_INET;
    a.port = plat::to_net16(port);
    a.addr = plat::to_net32(0x7F000001u);
    return a;
}

// Binds to port 0 so that the system picks a port, then reads back which one it was. The socket is
// closed before the port is returned, so the number is free at that moment but not reserved.
std::uint16_t free_port() {
    plat::socket_t s = plat::sock_tcp();
    plat::sock_bind(s, loopback(0));
    plat::sockaddr_v4 at{};
    plat::sock_local_address(s, &at);
    plat::sock_close(s);
    return plat::from_net16(at.port);
}

// Builds a frame whose length field, high byte first, counts the whole frame: a payload of 64
// gives n = 80, stored as 0x00 0x50. The id fills bytes 4 to 14, cut at 11 characters or padded
// with zeros. The payload keeps the 0x55 fill from byte 15 up to the end byte.
std::vector<std::uint8_t> frame(std::uint8_t type, const std::string& id, std::size_t payload) {
    const std::size_t n = 16 + payload;
    std::vector<std::uint8_t> f(n, 0x55);
    f[0] = 0x7B;
    f[1] = type;
    f[2] = static_cast<std::uint8_t>(n >> 8);
    f[3] = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < 11; ++i) f[4 + i] = i < id.size() ? id[i] : 0;
    f[n - 1] = 0x7B;
    return f;
}

// Counts every thread of the process, so the layer's workers are included along with the
// benchmark's own threads.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One run's service, started by the constructor and stopped by the destructor. The window and port
// are member initialisers, so both exist before the constructor body hands them to the start call.
// Check ok before using it.
struct service {
    void* window = create_message_window();
    std::uint16_t port = free_port();
    bool ok = false;
    service() {
        SelectProtocol(PROTOCOL_TCP);
        SetWorkMode(WORK_MODE_MESSAGE);
        SetCustomIP(plat::to_net32(0x7F000001u));
        char text[1024] = {};
        ok = start_gprs_server(static_cast<quarn_window>(window), MESSAGE_ID, port, text) == 0;
        if (!ok) std::fprintf(stderr, "start failed: %s\n", text);
    }
    ~service() {
        // Stopped before the window goes, because the service was given that window for its
        // messages.
        stop_gprs_server(nullptr);
        destroy_message_window(window);
    }
    // One read per message; the number of frames dispatched.
    int read_some(int timeout_ms) {
        std::uint32_t m = 0;
        std::uintptr_t w = 0;
        std::intptr_t l = 0;
        int n = 0;
        // The full timeout applies while nothing has been counted. After the first frame the wait
        // is 0, so the loop drains what is already there and returns. A return of 0 therefore
        // means that a whole wait passed without a frame.
        while (get_window_message(window, &m, &w, &l, n == 0 ? timeout_ms : 0) == 1) {
            data_record rec;
            if (do_read_proc(&rec, nullptr, 0) == 0 && rec.type != 0) ++n;
        }
        return n;
    }
};

// Stops at the first connect that fails and returns the sockets made so far, so callers go by the
// size of the result, not by n.
std::vector<plat::socket_t> connect_all(std::uint16_t port, int n) {
    std::vector<plat::socket_t> socks;
    for (int i = 0; i < n; ++i) {
        plat::socket_t s = plat::sock_tcp();
        if (plat::sock_connect(s, loopback(port)) != 0) {
            std::fprintf(stderr, "connect %d failed\n", i);
            break;
        }
        socks.push_back(s);
    }
    return socks;
}

void close_all(const std::vector<plat::socket_t>& socks) {
    for (plat::socket_t s : socks) plat::sock_close(s);
}

void frames_per_second(int connections) {
    service svc;
    if (!svc.ok) return;
    std::vector<plat::socket_t> socks = connect_all(svc.port, connections);
    // Log every terminal on and take its answer.
    for (std::size_t i = 0; i < socks.size(); ++i) {
        // A payload of 6 makes a 22-byte logon. The ids B0, B1 and so on are used again for the
        // data frames below.
        const auto f = frame(0x01, "B" + std::to_string(i), 6);
        plat::sock_send(socks[i], f.data(), static_cast<int>(f.size()));
    }
    for (int got = 0; got < static_cast<int>(socks.size());) got += svc.read_some(2000);
    std::uint8_t answer[16];
    for (plat::socket_t s : socks) plat::sock_recv(s, answer, sizeof answer);

    // The reading thread adds to this count and the sender polls it, which is how the sender knows
    // how many frames are still in flight.
    std::atomic<int> read{0};
    const auto start = clock_type::now();
    std::thread sender([&] {
        std::vector<std::vector<std::uint8_t>> frames;
        for (std::size_t i = 0; i < socks.size(); ++i)
            frames.push_back(frame(0x09, "B" + std::to_string(i), PAYLOAD));
        for (int sent = 0; sent < FRAMES_PER_RUN;) {
            // One frame per terminal in turn, repeated until the total is reached. Before each
            // send the thread yields while 2000 frames are unread: with 5000 sent, it goes on once
            // more than 3000 have been read.
            for (std::size_t i = 0; i < socks.size() && sent < FRAMES_PER_RUN; ++i, ++sent) {
                while (sent - read.load() >= IN_FLIGHT) std::this_thread::yield();
                plat::sock_send(socks[i], frames[i].data(), static_cast<int>(frames[i].size()));
            }
        }
    });
    while (read.load() < FRAMES_PER_RUN) {
        const int n = svc.read_some(2000);
        if (n == 0) break;  // a frame lost: the figure would be wrong
        read.fetch_add(n);
    }
    sender.join();
    // The time runs from before the sender was started until it has been joined, so building the
    // frames is included.
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    if (read.load() < FRAMES_PER_RUN)
        std::printf("%4d connections: only %d of %d frames read\n", connections, read.load(),
                    FRAMES_PER_RUN);
    else
        std::printf("%4d connections: %8.0f frames/s (%d frames of %d bytes)\n", connections,
                    FRAMES_PER_RUN / seconds, FRAMES_PER_RUN, 16 + PAYLOAD);
    close_all(socks);
}

void idle_cpu(int connections) {
    service svc;
    if (!svc.ok) return;
    std::vector<plat::socket_t> socks = connect_all(svc.port, connections);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // accepted, workers settled
    // Taken after the connections have settled, so the cost of setting them up is left out. As an
    // example, 0.01 s of processor time over 5 s of wall time prints as 2.00 ms per second.
    const double before = cpu_seconds();
    const auto start = clock_type::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double wall = std::chrono::duration<double>(clock_type::now() - start).count();
    std::printf("%4d idle connections: %.2f ms of processor time per second\n", connections,
                (cpu_seconds() - before) * 1000.0 / wall);
    close_all(socks);
}

}  // namespace

int main() {
    plat::net_startup();
    for (int n : {1, 20, 100, 500}) frames_per_second(n);
    // The run with 0 connections gives the cost of the service alone, to set beside the run with
    // 500.
    for (int n : {0, 500}) idle_cpu(n);
    plat::net_cleanup();
    return 0;
}
