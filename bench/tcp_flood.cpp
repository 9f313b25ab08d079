// Fairness under a flood: one real terminal beside many connections that
// flood the centre with small well-formed frames, the host reading with the
// read call in the message work mode (one read per message). Two floods:
// connections that never log on (each frame refused at the read) and
// connections logged on, each as its own id (each frame a data record).
//
//  rate:  the real terminal logs on and sends a numbered data frame every
//         millisecond (--interval) while the flood runs; the share of them the host read
//         while it ran, how long the rest took once it stopped, any never
//         read, and their latency.
//  logon: the flood runs a while and stops sending (its connections stay,
//         with what they have sent and the centre has not read); a new
//         terminal logs on at once, again every 3 s until answered, as
//         quarn-term does: the time to its answer.
//
// Beside them: the host's reads per second and the flood's frames sent per
// second in the run, and the flood generator's own capacity into a plain
// sink, so that a figure is never the generator's limit.
//
// Usage: quarn_flood [--flooders N] [--seconds S] [--runs N] [--threads N]
//                    [--interval MS] [part...]   (parts: rate logon capacity; all by default)
// Built in the linux and asan presets; bench/tcp_flood.sh runs both.
#include "bench_util.h"
#include "frames/frame_codec.h"
#include "quarn_dll.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::bytes;
using bench::wall_seconds;

constexpr std::size_t FLOOD_PAYLOAD = 4;  // 20-byte frames
constexpr int FLOOD_BATCH = 32;           // frames per send
constexpr double LOGON_RETRY_S = 3.0;     // as quarn-term's --logon-retry
constexpr double DRAIN_LIMIT_S = 60.0;    // for what is left after a flood
constexpr double QUIET_S = 2.0;           // no read for this long: nothing more comes
const char REAL_ID[] = "13900000001";
const char LATE_ID[] = "13900000002";

struct options {
    int flooders = 400;
    double seconds = 8;  // the rate run's flood
    int runs = 4;        // logons after a flood, per kind
    double logon_flood_s = 3;
    int threads = 4;         // the flood generator's
    double interval_ms = 1;  // between the real terminal's frames
};

enum class kind { never_logged_on, logged_on };

const char* kind_name(kind k) {
    return k == kind::never_logged_on ? "never logged on" : "logged on, each as its own id";
}

std::string flood_id(int i) { return "F" + std::to_string(i); }

bytes data_frame(const char* id, const std::uint8_t* data, std::size_t n) {
    bytes f(frames::CMD_FRAME_LEN + n, 0);
    frames::make_frame(f.data(), FRAME_DATA, id, data, static_cast<std::uint32_t>(n),
                       frames::transport::tcp);
    return f;
}

// Waits for the 16-byte answer of a logon on fd: true when it came.
bool logon_answered(int fd, double timeout_s) {
    std::uint8_t answer[frames::CMD_FRAME_LEN];
    std::size_t got = 0;
    const double end = wall_seconds() + timeout_s;
    while (got < sizeof answer) {
        const int left_ms = static_cast<int>((end - wall_seconds()) * 1000);
        if (left_ms <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left_ms) <= 0) continue;
        const ssize_t n = recv(fd, answer + got, sizeof answer - got, MSG_DONTWAIT);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return answer[frames::OFFSET_TYPE] == FRAME_LOGON_ACK;
}

// The host: takes one record per message on its own thread and counts
// them; the real terminal's data frames by their numbers, with the time
// each was read.
struct reader {
    explicit reader(void* window) : win(window), thread([this] { run(); }) {}
    ~reader() { stop(); }
    void stop() {
        done.store(true);
        if (thread.joinable()) thread.join();
    }
    void run() {
        std::uint32_t m = 0;
        std::uintptr_t w = 0;
        std::intptr_t l = 0;
        while (!done.load()) {
            if (get_window_message(win, &m, &w, &l, 50) != 1) continue;
            data_record rec;
            char text[64];
            const std::int32_t r = do_read_proc(&rec, text, 0);
            reads.fetch_add(1);
            if (r != 0) {
                refused.fetch_add(1);
            } else if (rec.type == FRAME_LOGON) {
                logons.fetch_add(1);
            } else if (rec.type == FRAME_DATA && std::strcmp(rec.user_id, REAL_ID) == 0 &&
                       rec.data_len == 4) {
                const std::uint32_t seq = frames::get_be32(rec.data);
                if (seq < real_read_at.size()) real_read_at[seq] = wall_seconds();
                real.fetch_add(1);
            }
        }
    }
    void* win;
    std::atomic<bool> done{false};
    std::atomic<long> reads{0}, refused{0}, logons{0}, real{0};
    // Written by the reader only; read once it has stopped.
    std::vector<double> real_read_at = std::vector<double>(1 << 20, 0.0);
    std::thread thread;
};

// The flood: connections that send one frame over and over, as fast as their
// sockets take it, from a few threads with non-blocking sockets. A partial
// send goes on where it stopped, so every stream stays well formed.
struct flood {
    flood(std::uint16_t port, int n, kind k, int thread_count) {
        socks = bench::tcp_connect_all(port, n);
        for (std::size_t i = 0; i < socks.size(); ++i) {
            const std::string id = flood_id(static_cast<int>(i));
            if (k == kind::logged_on) {
                const bytes f = bench::logon_frame(id);
                bench::send_all(socks[i], f.data(), f.size());
            }
            const std::uint8_t data[FLOOD_PAYLOAD] = {1, 2, 3, 4};
            const bytes f = data_frame(id.c_str(), data, sizeof data);
            bytes b;
            for (int j = 0; j < FLOOD_BATCH; ++j) b.insert(b.end(), f.begin(), f.end());
            batch.push_back(b);
        }
        frame_len = batch.empty() ? 1 : batch[0].size() / FLOOD_BATCH;
        for (int fd : socks) bench::set_nonblocking(fd);
        threads_wanted = thread_count;
    }
    ~flood() {
        stop_sending();
        bench::close_all(socks);
    }
    void start() {
        sending.store(true);
        const int n = std::min<int>(threads_wanted, static_cast<int>(socks.size()));
        for (int t = 0; t < n; ++t) threads.emplace_back([this, t, n] { send_loop(t, n); });
    }
    void send_loop(int t, int n) {
        std::vector<std::size_t> at(socks.size(), 0);
        long sent = 0;
        while (sending.load()) {
            bool moved = false;
            for (std::size_t i = static_cast<std::size_t>(t); i < socks.size(); i += n) {
                const bytes& b = batch[i];
                const ssize_t k =
                    send(socks[i], b.data() + at[i], b.size() - at[i], MSG_NOSIGNAL | MSG_DONTWAIT);
                if (k <= 0) continue;
                moved = true;
                sent += k;
                at[i] = (at[i] + static_cast<std::size_t>(k)) % b.size();
            }
            if (!moved) usleep(500);  // every socket full: the centre is not reading them
        }
        bytes_sent.fetch_add(sent);
    }
    void stop_sending() {
        sending.store(false);
        for (std::thread& th : threads)
            if (th.joinable()) th.join();
        threads.clear();
    }
    long frames_sent() const { return bytes_sent.load() / static_cast<long>(frame_len); }
    std::vector<int> socks;
    std::vector<bytes> batch;
    std::size_t frame_len = 1;
    int threads_wanted = 1;
    std::vector<std::thread> threads;
    std::atomic<bool> sending{false};
    std::atomic<long> bytes_sent{0};
};

// Waits until the host has read n logons, at most timeout_s.
bool wait_logons(const reader& r, long n, double timeout_s) {
    const double end = wall_seconds() + timeout_s;
    while (r.logons.load() < n) {
        if (wall_seconds() > end) return false;
        usleep(1000);
    }
    return true;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void rate_run(const options& o, kind k) {
    bench::host svc(PROTOCOL_TCP, WORK_MODE_MESSAGE);
    if (!svc.ok) return;
    reader host(svc.window);
    flood f(svc.port, o.flooders, k, o.threads);
    if (k == kind::logged_on && !wait_logons(host, static_cast<long>(f.socks.size()), 30))
        std::fprintf(stderr, "flood: not every flooder's logon was read\n");
    const int real = bench::tcp_connect(svc.port);
    const bytes logon = bench::logon_frame(REAL_ID);
    bench::send_all(real, logon.data(), logon.size());
    if (!logon_answered(real, 10)) {
        std::fprintf(stderr, "flood: the real terminal's logon was not answered\n");
        close(real);
        return;
    }
    std::vector<double> sent_at(host.real_read_at.size(), 0.0);
    std::uint32_t sent = 0;
    const long reads0 = host.reads.load();
    f.start();
    const double t0 = wall_seconds();
    // The k-th frame is due at t0 + k intervals: counted, not summed, so
    // no rounding builds up over a long run.
    for (std::uint64_t due = 0; sent < sent_at.size(); ++due) {
        const double next = t0 + static_cast<double>(due) * o.interval_ms / 1000;
        if (next >= t0 + o.seconds) break;
        const double wait = next - wall_seconds();
        if (wait > 0) usleep(static_cast<useconds_t>(wait * 1e6));
        std::uint8_t seq[4];
        frames::put_be32(seq, sent);
        const bytes frame = data_frame(REAL_ID, seq, sizeof seq);
        sent_at[sent] = wall_seconds();
        if (!bench::send_all(real, frame.data(), frame.size())) break;
        ++sent;
    }
    const double t1 = wall_seconds();
    const long during = host.real.load();
    const long reads = host.reads.load() - reads0;
    f.stop_sending();
    // What is left of the real terminal's frames comes as the host reads
    // through what the flood has sent.
    // Given up when the host has read nothing for a while: what has not
    // come by then was lost.
    const double drain_end = t1 + DRAIN_LIMIT_S;
    double last_read = wall_seconds();
    for (long seen = host.reads.load(); host.real.load() < static_cast<long>(sent);) {
        const double now = wall_seconds();
        if (now > drain_end || now - last_read > QUIET_S) break;
        usleep(1000);
        if (host.reads.load() != seen) {
            seen = host.reads.load();
            last_read = now;
        }
    }
    const double all_after = wall_seconds() - t1;
    host.stop();
    std::vector<double> latency;
    for (std::uint32_t i = 0; i < sent; ++i)
        if (host.real_read_at[i] > 0) latency.push_back(host.real_read_at[i] - sent_at[i]);
    const long lost = static_cast<long>(sent) - static_cast<long>(latency.size());
    std::printf("rate, flood of %zu connections %s, %.0f s, a frame every %g ms:\n", f.socks.size(),
                kind_name(k), t1 - t0, o.interval_ms);
    std::printf("  real terminal: %ld of %u frames read while the flood ran (%.1f%%)", during, sent,
                sent ? 100.0 * static_cast<double>(during) / sent : 0);
    if (lost == 0)
        std::printf(", all %.2f s after it stopped\n", all_after);
    else
        std::printf(", %ld never read\n", lost);
    std::printf("  its latency: p50 %.3f s, p99 %.3f s, max %.3f s\n", percentile(latency, 0.5),
                percentile(latency, 0.99), percentile(latency, 1.0));
    std::printf("  host: %.0f reads/s while the flood ran; flood sent %.0f frames/s\n",
                static_cast<double>(reads) / (t1 - t0),
                static_cast<double>(f.frames_sent()) / (t1 - t0));
    std::fflush(stdout);
    close(real);
}

// Seconds from a new terminal's first logon to its answer, right after a
// flood has stopped sending; negative when none came.
double logon_after_flood(const options& o, kind k) {
    bench::host svc(PROTOCOL_TCP, WORK_MODE_MESSAGE);
    if (!svc.ok) return -1;
    reader host(svc.window);
    flood f(svc.port, o.flooders, k, o.threads);
    if (k == kind::logged_on && !wait_logons(host, static_cast<long>(f.socks.size()), 30))
        std::fprintf(stderr, "flood: not every flooder's logon was read\n");
    f.start();
    usleep(static_cast<useconds_t>(o.logon_flood_s * 1e6));
    f.stop_sending();
    const int late = bench::tcp_connect(svc.port);
    const bytes logon = bench::logon_frame(LATE_ID);
    const double t0 = wall_seconds();
    double answered = -1;
    for (int tries = 0; tries * LOGON_RETRY_S < DRAIN_LIMIT_S && answered < 0; ++tries) {
        bench::send_all(late, logon.data(), logon.size());
        if (logon_answered(late, LOGON_RETRY_S)) answered = wall_seconds() - t0;
    }
    close(late);
    return answered;
}

void logon_runs(const options& o, kind k) {
    std::printf("logon right after a flood of %d connections %s for %.0f s:", o.flooders,
                kind_name(k), o.logon_flood_s);
    for (int i = 0; i < o.runs; ++i) {
        const double s = logon_after_flood(o, k);
        if (s < 0)
            std::printf(" none");
        else
            std::printf(" %.3f s", s);
        std::fflush(stdout);
    }
    std::printf("\n");
}

// The generator's own capacity: the same flood into sinks that only drain.
void capacity(const options& o) {
    std::uint16_t port = 0;
    const int listener = bench::tcp_listener(1024, &port);
    std::vector<int> peers;
    std::atomic<bool> draining{true};
    std::thread acceptor([&] {
        for (int i = 0; i < o.flooders; ++i) peers.push_back(accept(listener, nullptr, nullptr));
    });
    flood f(port, o.flooders, kind::never_logged_on, o.threads);
    acceptor.join();
    const int ep = epoll_create1(0);
    for (int fd : peers) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
    }
    std::thread sink([&] {
        std::vector<std::uint8_t> buf(1 << 16);
        epoll_event events[64];
        while (draining.load()) {
            const int n = epoll_wait(ep, events, 64, 50);
            for (int i = 0; i < n; ++i) recv(events[i].data.fd, buf.data(), buf.size(), 0);
        }
    });
    const double t0 = wall_seconds();
    f.start();
    usleep(2000000);
    f.stop_sending();
    const double t = wall_seconds() - t0;
    draining.store(false);
    sink.join();
    std::printf("capacity: the flood generator (%d threads) into a sink: %.0f frames/s\n",
                o.threads, static_cast<double>(f.frames_sent()) / t);
    bench::close_all(peers);
    close(ep);
    close(listener);
}

bool wanted(int argc, char** argv, int first, const char* part) {
    if (first >= argc) return true;
    for (int i = first; i < argc; ++i)
        if (std::strcmp(argv[i], part) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    options o;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        const double v = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--flooders") == 0)
            o.flooders = static_cast<int>(v);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            o.seconds = v;
        else if (std::strcmp(argv[i], "--runs") == 0)
            o.runs = static_cast<int>(v);
        else if (std::strcmp(argv[i], "--threads") == 0)
            o.threads = static_cast<int>(v);
        else if (std::strcmp(argv[i], "--interval") == 0)
            o.interval_ms = v;
        else {
            std::fprintf(stderr, "quarn_flood: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (o.flooders < 1 || o.flooders > 499 || o.seconds <= 0 || o.runs < 0 || o.threads < 1 ||
        o.interval_ms <= 0) {
        std::fprintf(
            stderr,
            "quarn_flood: flooders 1 to 499, seconds and interval above 0, threads 1 or more\n");
        return 2;
    }
    std::printf("%ld processor cores online\n", sysconf(_SC_NPROCESSORS_ONLN));
    if (wanted(argc, argv, i, "capacity")) capacity(o);
    for (kind k : {kind::never_logged_on, kind::logged_on}) {
        if (wanted(argc, argv, i, "rate")) rate_run(o, k);
        if (wanted(argc, argv, i, "logon")) logon_runs(o, k);
    }
    return 0;
}
