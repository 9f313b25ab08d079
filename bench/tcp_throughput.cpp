// TCP read path: terminals on 1, 20, 100 and 500 connections send data
// frames; the host reads them with the read call in the message work mode.
// In the same run the same senders feed a plain epoll reader in one thread
// that receives into a buffer per connection and cuts the frames itself; and
// they write without bound into sinks that do no framing: the senders' own
// capacity, which shows that the epoll reader's figure is the reader's
// limit, not theirs.
#include "tcp_throughput.h"

#include "bench_util.h"
#include "quarn_dll.h"
#include "tcp/conn_slots.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace bench {
namespace {

constexpr std::size_t PAYLOAD = 32;  // 48-byte frames
constexpr std::size_t FRAME_LEN = frames::CMD_FRAME_LEN + PAYLOAD;
constexpr long BATCH = 8;         // frames per send()
constexpr long FRAMES = 1600000;  // a multiple of BATCH
// Frames sent and not yet read, at most: far below the queue's bound.
constexpr long IN_FLIGHT = 2048;
// Sender threads. On a 15-core machine the epoll reader stops rising at
// five for 20 connections, but five senders are then at the knee: their own
// capacity about equals the reader's and they wait for it some 2% of the
// time, so the baseline measures them. Eight leave it waiting 40% and more
// (`quarn_bench senders`); a smaller machine gets two cores fewer than it has,
// so that the reader and the library keep a core each.
int sender_threads() {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(2, std::min(8, cores - 2));
}

struct run_result {
    long frames = 0;
    double wall = 0;
    double cpu = 0;              // the process, less the senders
    double senders_waiting = 0;  // the senders' share of time waiting for the reader
    double host_cpu = 0;         // the library's: the host's reading thread alone
    // The library's: the cores its workers kept busy, on average (the
    // process less the senders and the host's reading thread, over the wall
    // time; the accept thread's share is nothing while frames flow).
    double worker_cores() const { return wall > 0 ? (cpu - host_cpu) / wall : 0; }
    double per_second() const { return wall > 0 ? frames / wall : 0; }
    double ns_per_frame() const { return frames > 0 ? cpu * 1e9 / frames : 0; }
};

// A sender waits while the batch would put more than IN_FLIGHT frames ahead
// of the reader: briefly yielding, then in short sleeps, which leave the
// cores to the reader's threads (2,048 frames take the fastest reader here
// far longer than a sleep).
// Returns the seconds waited.
double wait_for_reader(const std::atomic<long>& read, long k) {
    if (k + BATCH - read.load() <= IN_FLIGHT) return 0;
    const double w0 = wall_seconds();
    for (int spins = 0; k + BATCH - read.load() > IN_FLIGHT; ++spins) {
        if (spins < 64)
            std::this_thread::yield();
        else
            usleep(20);
    }
    return wall_seconds() - w0;
}

// Sender threads, each with its share of the connections, round robin, one
// batch of BATCH frames per send(). Counts what they send against what the
// reader has read.
struct senders {
    senders(const std::vector<int>& socks, const std::atomic<long>& read, int threads_wanted) {
        const int n = std::min<int>(threads_wanted, static_cast<int>(socks.size()));
        for (int t = 0; t < n; ++t)
            threads.emplace_back([this, &socks, &read, t, n] {
                const double c0 = thread_cpu();
                const double w0 = wall_seconds();
                double waited = 0;
                std::vector<bytes> batches;
                for (std::size_t i = 0; i < socks.size(); ++i) {
                    const bytes f = tcp_data_frame("B" + std::to_string(i), PAYLOAD);
                    bytes b;
                    for (long k = 0; k < BATCH; ++k) b.insert(b.end(), f.begin(), f.end());
                    batches.push_back(b);
                }
                bool go = true;
                while (go) {
                    for (std::size_t i = t; i < socks.size(); i += n) {
                        const long k = sent.fetch_add(BATCH);
                        if (k >= FRAMES) {
                            go = false;
                            break;
                        }
                        waited += wait_for_reader(read, k);
                        send_all(socks[i], batches[i].data(), batches[i].size());
                    }
                }
                add(&cpu, thread_cpu() - c0);
                add(&wall, wall_seconds() - w0);
                add(&waiting, waited);
            });
    }
    ~senders() { join(); }
    void join() {
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
    }
    static void add(std::atomic<double>* sum, double s) {
        double old = sum->load();
        while (!sum->compare_exchange_weak(old, old + s)) {
        }
    }
    // The share of the senders' time spent waiting for the reader: near 1,
    // the reader is the limit; near 0, the senders are.
    double waiting_share() const { return wall.load() > 0 ? waiting.load() / wall.load() : 0; }
    std::vector<std::thread> threads;
    std::atomic<long> sent{0};
    std::atomic<double> cpu{0};
    std::atomic<double> wall{0};
    std::atomic<double> waiting{0};
};

run_result library_run(int connections, int sender_threads) {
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
    std::uint8_t answer[frames::CMD_FRAME_LEN];
    for (int fd : socks) recv(fd, answer, sizeof answer, MSG_WAITALL);

    std::atomic<long> read{0};
    const double w0 = wall_seconds();
    const double c0 = process_cpu();
    const double h0 = thread_cpu();
    senders out(socks, read, sender_threads);
    while (read.load() < FRAMES) {
        const int n = svc.read_messages(2000);
        if (n == 0) break;  // a frame lost: the run says so below
        read.fetch_add(n);
    }
    r.host_cpu = thread_cpu() - h0;
    out.join();
    r.wall = wall_seconds() - w0;
    r.cpu = process_cpu() - c0 - out.cpu.load();
    r.senders_waiting = out.waiting_share();
    r.frames = read.load();
    close_all(socks);
    return r;
}

constexpr std::uint8_t START = FRAME_START;  // from quarn_dll.h
constexpr std::size_t MAX_FRAME = frames::MAX_FRAME_LEN;
constexpr std::size_t MIN_FRAME = frames::CMD_FRAME_LEN;
constexpr std::size_t CONN_BUF = tcp::RX_BUF_LEN;  // as the library's per-connection buffer

struct conn {
    int fd = -1;
    std::size_t len = 0;
    std::uint8_t buf[CONN_BUF];
};

// Cuts every whole frame held at the front of c: a start byte, the
// big-endian length at offsets 2-3, the start byte again as the last byte.
// Bytes that cannot start a frame are skipped; a partial frame stays. Each
// frame's type byte goes into *sum, so that nothing is cut for nothing.
long cut_frames(conn* c, unsigned* sum) {
    long n = 0;
    std::size_t at = 0;
    while (c->len - at >= MIN_FRAME) {
        const std::uint8_t* p = c->buf + at;
        if (p[0] != START) {
            const void* next = std::memchr(p, START, c->len - at);
            at = next ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - c->buf)
                      : c->len;
            continue;
        }
        const std::size_t frame_len = static_cast<std::size_t>((p[2] << 8) | p[3]);
        if (frame_len < MIN_FRAME || frame_len > MAX_FRAME) {
            ++at;
            continue;
        }
        if (frame_len > c->len - at) break;  // the rest comes later
        if (p[frame_len - 1] != START) {
            ++at;
            continue;
        }
        *sum += p[1];
        ++n;
        at += frame_len;
    }
    std::memmove(c->buf, c->buf + at, c->len - at);
    c->len -= at;
    return n;
}

// Epoll threads reading the connections, each its own share of them
// (round robin) in an epoll set of its own: it receives into each
// connection's buffer and cuts the frames. One thread is the plain reader;
// as many as the library's workers keep cores busy is the reader that
// spends what the library spends.
run_result epoll_run(int connections, int sender_threads, int reader_threads) {
    run_result r;
    std::uint16_t port = 0;
    const int listener = tcp_listener(512, &port);
    std::vector<int> socks = tcp_connect_all(port, connections);
    const int readers = std::max(1, std::min<int>(reader_threads, static_cast<int>(socks.size())));
    std::vector<int> eps;
    for (int t = 0; t < readers; ++t) eps.push_back(epoll_create1(0));
    std::vector<conn> conns(socks.size());
    for (std::size_t i = 0; i < conns.size(); ++i) {
        conn& c = conns[i];
        c.fd = accept(listener, nullptr, nullptr);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.ptr = &c;
        epoll_ctl(eps[i % static_cast<std::size_t>(readers)], EPOLL_CTL_ADD, c.fd, &e);
    }

    std::atomic<long> read{0};
    std::atomic<unsigned> sum{0};
    const double w0 = wall_seconds();
    const double c0 = process_cpu();
    senders out(socks, read, sender_threads);
    auto reader = [&](int ep) {
        unsigned own = 0;
        long seen = -1;
        int quiet = 0;
        epoll_event events[64];
        while (read.load() < FRAMES) {
            // A short wait: the last frames may land in another thread's
            // share, and this one then sees the end within it.
            const int n = epoll_wait(ep, events, 64, readers == 1 ? 2000 : 50);
            if (n < 0) break;
            if (n == 0) {
                // Nothing for 2 s across all the threads: frames were lost.
                const long now = read.load();
                if (readers == 1 || (now == seen && ++quiet >= 40)) break;
                if (now != seen) quiet = 0;
                seen = now;
                continue;
            }
            long got = 0;
            for (int i = 0; i < n; ++i) {
                conn& c = *static_cast<conn*>(events[i].data.ptr);
                const ssize_t k = recv(c.fd, c.buf + c.len, sizeof c.buf - c.len, 0);
                if (k <= 0) continue;
                c.len += static_cast<std::size_t>(k);
                got += cut_frames(&c, &own);
            }
            read.fetch_add(got);
        }
        sum.fetch_add(own);
    };
    std::vector<std::thread> others;
    for (int t = 1; t < readers; ++t) others.emplace_back(reader, eps[static_cast<std::size_t>(t)]);
    reader(eps[0]);
    for (std::thread& t : others) t.join();
    out.join();
    r.wall = wall_seconds() - w0;
    r.cpu = process_cpu() - c0 - out.cpu.load();
    r.senders_waiting = out.waiting_share();
    r.frames = read.load();
    if (sum.load() != static_cast<unsigned>(r.frames) * FRAME_DATA)
        std::fprintf(stderr, "epoll reader: frames cut wrong\n");
    close_all(socks);
    for (conn& c : conns) close(c.fd);
    close_all(eps);
    close(listener);
    return r;
}

// The senders' own capacity: the same senders with no bound on the frames in
// flight, each connection drained by one of as many sink threads as there
// are senders, receiving 64 KiB at a time and doing no framing. A sink
// never waits on its connections, so no sender pays for waking it, and
// pauses 50 us between its passes, so that it takes many sends per receive
// instead of meeting each send on the socket's lock.
run_result senders_run(int connections, int sender_threads) {
    run_result r;
    std::uint16_t port = 0;
    const int listener = tcp_listener(512, &port);
    std::vector<int> socks = tcp_connect_all(port, connections);
    const int sinks = std::min<int>(sender_threads, connections);
    std::vector<int> peers;
    std::vector<int> eps;
    for (int d = 0; d < sinks; ++d) eps.push_back(epoll_create1(0));
    for (int i = 0; i < connections; ++i) {
        peers.push_back(accept(listener, nullptr, nullptr));
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = peers.back();
        epoll_ctl(eps[i % sinks], EPOLL_CTL_ADD, peers.back(), &e);
    }
    const long total = FRAMES * static_cast<long>(FRAME_LEN);
    std::atomic<long> drained{0};
    const std::atomic<long> unbounded{FRAMES};
    const double w0 = wall_seconds();
    std::vector<std::thread> drains;
    for (int d = 0; d < sinks; ++d)
        drains.emplace_back([&, d] {
            std::vector<std::uint8_t> buf(1 << 16);
            epoll_event events[64];
            while (drained.load() < total) {
                const int n = epoll_wait(eps[d], events, 64, 0);
                if (n < 0) break;
                for (int i = 0; i < n; ++i) {
                    const ssize_t k = recv(events[i].data.fd, buf.data(), buf.size(), 0);
                    if (k > 0) drained.fetch_add(k);
                }
                usleep(50);
            }
        });
    {
        senders out(socks, unbounded, sender_threads);
        out.join();
        for (std::thread& t : drains) t.join();
    }
    r.wall = wall_seconds() - w0;
    r.frames = drained.load() / static_cast<long>(FRAME_LEN);
    close_all(socks);
    close_all(peers);
    close_all(eps);
    close(listener);
    return r;
}

const char* plural(int n) { return n == 1 ? "" : "s"; }

void short_run(const char* what, const char* who, const run_result& r) {
    if (r.frames < FRAMES)
        std::fprintf(stderr, "%s: only %ld of %ld frames read (%s)\n", what, r.frames, FRAMES, who);
}

// As many reader threads as the library's workers kept cores busy (a core
// used in part counts as one), at least one.
int readers_like(const run_result& lib) {
    return std::max(1, static_cast<int>(std::ceil(lib.worker_cores() - 0.05)));
}

row reader_row(const char* what, double frames_per_second) {
    row r{what, "frames/s", 0, frames_per_second, ""};
    r.baseline_only = true;
    return r;
}

// The better of the two readers' figures: the limit at that count.
double better(double a, double b, bool higher_is_better) {
    return higher_is_better ? std::max(a, b) : std::min(a, b);
}

}  // namespace

void tcp_throughput(std::vector<row>* rows) {
    for (int connections : {1, 20, 100, 500}) {
        const run_result lib = library_run(connections, sender_threads());
        const int threads = std::min(readers_like(lib), connections);
        const run_result one = epoll_run(connections, sender_threads(), 1);
        const run_result many =
            threads > 1 ? epoll_run(connections, sender_threads(), threads) : one;
        const run_result cap = senders_run(connections, sender_threads());
        char what[96];
        std::snprintf(what, sizeof what, "TCP, %d connection%s, message mode", connections,
                      plural(connections));
        short_run(what, "library", lib);
        short_run(what, "epoll reader", one);
        if (threads > 1) short_run(what, "epoll readers", many);
        short_run(what, "senders", cap);
        const char* goal = connections == 20 || connections == 100 ? ">= 0.6" : "";
        row fps{what, "frames/s", lib.per_second(),
                better(one.per_second(), many.per_second(), true), goal};
        fps.senders = cap.per_second();
        rows->push_back(fps);
        std::snprintf(what, sizeof what, "TCP, %d connection%s: epoll reader, 1 thread",
                      connections, plural(connections));
        rows->push_back(reader_row(what, one.per_second()));
        if (threads > 1) {
            std::snprintf(what, sizeof what, "TCP, %d connection%s: epoll readers, %d threads",
                          connections, plural(connections), threads);
            rows->push_back(reader_row(what, many.per_second()));
        }
        std::snprintf(what, sizeof what, "TCP, %d connection%s: library's workers busy",
                      connections, plural(connections));
        row cores{what, "cores", lib.worker_cores(), 0, ""};
        cores.ratio = false;
        rows->push_back(cores);
        std::snprintf(what, sizeof what, "TCP, %d connection%s: senders waiting for the reader",
                      connections, plural(connections));
        row waiting{what, "% of time", lib.senders_waiting * 100,
                    better(one.senders_waiting, many.senders_waiting, true) * 100, ""};
        waiting.ratio = false;
        rows->push_back(waiting);
        std::snprintf(what, sizeof what, "TCP, %d connection%s: processor time", connections,
                      plural(connections));
        rows->push_back({what, "ns/frame", lib.ns_per_frame(),
                         better(one.ns_per_frame(), many.ns_per_frame(), false),
                         connections == 100 ? ">= 0.25" : "", false});
    }
}

void tcp_senders(std::vector<row>* rows) {
    for (int connections : {20, 100, 500})
        for (int threads = 1; threads <= 8; ++threads) {
            const run_result raw = epoll_run(connections, threads, 1);
            const run_result cap = senders_run(connections, threads);
            char what[96];
            std::snprintf(what, sizeof what, "epoll reader, %d connections, %d sender%s",
                          connections, threads, plural(threads));
            row fps{what, "frames/s", raw.per_second(), 0, ""};
            fps.senders = cap.per_second();
            rows->push_back(fps);
            std::snprintf(what, sizeof what, "  senders waiting for the epoll reader");
            rows->push_back({what, "% of time", raw.senders_waiting * 100, 0, "", true});
        }
}

void tcp_library_only(std::vector<row>* rows, int connections) {
    const run_result lib = library_run(connections, sender_threads());
    char what[96];
    std::snprintf(what, sizeof what, "TCP, %d connection%s, message mode, library only",
                  connections, plural(connections));
    short_run(what, "library", lib);
    rows->push_back({what, "frames/s", lib.per_second(), 0, ""});
    rows->push_back({"  processor time", "ns/frame", lib.ns_per_frame(), 0, "", false});
    rows->push_back({"  of it the host's reading thread", "ns/frame",
                     lib.frames > 0 ? lib.host_cpu * 1e9 / lib.frames : 0, 0, "", false});
    rows->push_back({"  the host's reading thread busy", "% of time",
                     lib.wall > 0 ? lib.host_cpu * 100 / lib.wall : 0, 0, "", false});
    rows->push_back({"  senders waiting for the library", "% of time", lib.senders_waiting * 100, 0,
                     "", false});
}

}  // namespace bench
