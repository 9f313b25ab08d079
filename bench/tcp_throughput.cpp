// TCP read path: terminals on 1, 20, 100 and 500 connections send data
// frames; the host reads them with the read call in the message work mode,
// and, in the same run, a plain epoll reader in one thread does the same
// receives and the same frame cutting.
#include "tcp_throughput.h"

#include "bench_util.h"
#include "quarn_dll.h"
#include "tcp/reassembly.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace bench {
namespace {

constexpr long FRAMES = 300000;
constexpr std::size_t PAYLOAD = 64;
// Frames sent and not yet read, at most: far below the queue's bound.
constexpr long IN_FLIGHT = 2000;
constexpr int MAX_SENDERS = 4;

struct run_result {
    long frames = 0;
    double wall = 0;
    double cpu = 0;  // the process, less the senders
};

// Sender threads, each with its share of the connections, round robin.
// Counts what they send against what the reader has read.
struct senders {
    senders(const std::vector<int>& socks, const std::atomic<long>& read) {
        const int n = std::min<int>(MAX_SENDERS, static_cast<int>(socks.size()));
        for (int t = 0; t < n; ++t)
            threads.emplace_back([this, &socks, &read, t, n] {
                const double c0 = thread_cpu();
                std::vector<bytes> frames;
                for (std::size_t i = 0; i < socks.size(); ++i)
                    frames.push_back(tcp_data_frame("B" + std::to_string(i), PAYLOAD));
                bool go = true;
                while (go) {
                    for (std::size_t i = t; i < socks.size(); i += n) {
                        const long k = sent.fetch_add(1);
                        if (k >= FRAMES) {
                            go = false;
                            break;
                        }
                        while (k - read.load() >= IN_FLIGHT) std::this_thread::yield();
                        send_all(socks[i], frames[i].data(), frames[i].size());
                    }
                }
                add_cpu(thread_cpu() - c0);
            });
    }
    ~senders() { join(); }
    void join() {
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
    }
    void add_cpu(double s) {
        double old = cpu.load();
        while (!cpu.compare_exchange_weak(old, old + s)) {
        }
    }
    std::vector<std::thread> threads;
    std::atomic<long> sent{0};
    std::atomic<double> cpu{0};
};

run_result library_run(int connections) {
    run_result r;
    host svc(PROTOCOL_TCP, WORK_MODE_MESSAGE);
    if (!svc.ok) return r;
    std::vector<int> socks = tcp_connect_all(svc.port, connections);
    // Every terminal logs on and takes its answer.
    for (std::size_t i = 0; i < socks.size(); ++i) {
        const bytes f = logon_frame("B" + std::to_string(i));
        send_all(socks[i], f.data(), f.size());
    }
    for (int got = 0; got < static_cast<int>(socks.size());) {
        const int n = svc.read_messages(2000);
        if (n == 0) break;
        got += n;
    }
    std::uint8_t answer[16];
    for (int fd : socks) recv(fd, answer, sizeof answer, MSG_WAITALL);

    std::atomic<long> read{0};
    const double w0 = wall_seconds();
    const double c0 = process_cpu();
    senders out(socks, read);
    while (read.load() < FRAMES) {
        const int n = svc.read_messages(2000);
        if (n == 0) break;  // a frame lost: the run says so below
        read.fetch_add(n);
    }
    out.join();
    r.wall = wall_seconds() - w0;
    r.cpu = process_cpu() - c0 - out.cpu.load();
    r.frames = read.load();
    close_all(socks);
    return r;
}

run_result epoll_run(int connections) {
    run_result r;
    std::uint16_t port = 0;
    const int listener = tcp_listener(512, &port);
    std::vector<int> socks = tcp_connect_all(port, connections);
    const int ep = epoll_create1(0);
    struct conn {
        int fd;
        std::uint8_t buf[2800];
        std::uint16_t len;
    };
    std::vector<conn> conns(socks.size());
    for (std::size_t i = 0; i < socks.size(); ++i) {
        conns[i].fd = accept(listener, nullptr, nullptr);
        conns[i].len = 0;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.ptr = &conns[i];
        epoll_ctl(ep, EPOLL_CTL_ADD, conns[i].fd, &e);
    }

    std::atomic<long> read{0};
    const double w0 = wall_seconds();
    const double c0 = process_cpu();
    senders out(socks, read);
    epoll_event events[64];
    while (read.load() < FRAMES) {
        const int n = epoll_wait(ep, events, 64, 2000);
        if (n <= 0) break;
        long got = 0;
        for (int i = 0; i < n; ++i) {
            conn& c = *static_cast<conn*>(events[i].data.ptr);
            const ssize_t k = recv(c.fd, c.buf + c.len, sizeof c.buf - c.len, 0);
            if (k <= 0) continue;
            c.len = static_cast<std::uint16_t>(c.len + k);
            while (tcp::frame_node* node = tcp::extract_frame(c.buf, &c.len)) {
                delete node;
                ++got;
            }
        }
        read.fetch_add(got);
    }
    out.join();
    r.wall = wall_seconds() - w0;
    r.cpu = process_cpu() - c0 - out.cpu.load();
    r.frames = read.load();
    close_all(socks);
    for (conn& c : conns) close(c.fd);
    close(ep);
    close(listener);
    return r;
}

}  // namespace

void tcp_throughput(std::vector<row>* rows) {
    for (int connections : {1, 20, 100, 500}) {
        const run_result lib = library_run(connections);
        const run_result raw = epoll_run(connections);
        char what[96];
        std::snprintf(what, sizeof what, "TCP, %d connection%s, message mode", connections,
                      connections == 1 ? "" : "s");
        if (lib.frames < FRAMES || raw.frames < FRAMES)
            std::fprintf(stderr, "%s: only %ld (library) and %ld (epoll) of %ld frames read\n",
                         what, lib.frames, raw.frames, FRAMES);
        rows->push_back({what, "frames/s", lib.frames / lib.wall, raw.frames / raw.wall,
                         connections == 100 ? ">= 0.5" : ""});
        std::snprintf(what, sizeof what, "TCP, %d connection%s: processor time", connections,
                      connections == 1 ? "" : "s");
        rows->push_back({what, "ns/frame", lib.cpu * 1e9 / lib.frames, raw.cpu * 1e9 / raw.frames,
                         "", false});
    }
}

}  // namespace bench
