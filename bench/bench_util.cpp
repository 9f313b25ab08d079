/*
 * Gives the benchmarks their clocks, frames, loopback sockets, a running service and a printed
 * table. A benchmark typically constructs a host, connects sockets to its port, sends frames built
 * here and counts them with read_messages, timing the work with the clocks. Results are gathered
 * as rows and printed together at the end. Sockets are plain descriptors owned by the caller,
 * while a host stops its service and destroys its window when it goes out of scope.
 */
#include "bench_util.h"

#include "frames/frame_codec.h"
#include "quarn_dll.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace bench {

constexpr std::uint32_t MESSAGE_ID = 0x0401;

// The starting point is arbitrary, so only the difference between two readings means anything.
// Setting the system's date does not disturb it.
double wall_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double process_cpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Both readings of a span must come from the same thread.
double thread_cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long resident_kib() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    // Lines that do not match leave kib at -1, so that is also the result when the file has no
    // such line.
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

// The frames come from the library's own builders (frames/).

bytes header_frame(std::uint8_t type, const std::string& id, std::uint16_t length) {
    // The buffer is 16 bytes whatever length says, so the length field can announce more or less
    // than is really there. The end byte goes by the real size.
    bytes f(frames::CMD_FRAME_LEN, 0);
    frames::write_header(f.data(), type, length, id.c_str());
    f[frames::end_offset(f.size())] = frames::START_BYTE;
    return f;
}

bytes logon_frame(const std::string& id) {
    bytes f(frames::LOGON_LEN_SHORT, 0);
    frames::write_header(f.data(), FRAME_LOGON, frames::LOGON_LEN_SHORT, id.c_str());
    // INADDR_LOOPBACK is in host order and put_be32 writes the high byte first, giving 7F 00 00
    // 01. The port stays 0 from the fill.
    frames::put_be32(f.data() + frames::OFFSET_LOGON_ADDR, INADDR_LOOPBACK);
    f[frames::end_offset(f.size())] = frames::START_BYTE;
    return f;
}

namespace {

// Both transports need the same total, 16 bytes plus the payload, so 32 bytes of payload make a
// 48-byte frame. Only the place of the end byte differs, which make_frame settles from t.
bytes data_frame(const std::string& id, std::size_t payload, frames::transport t) {
    const bytes data(payload, 0x55);
    bytes f(frames::CMD_FRAME_LEN + payload, 0);
    frames::make_frame(f.data(), FRAME_DATA, id.c_str(), data.data(),
                       static_cast<std::uint32_t>(payload), t);
    return f;
}

}  // namespace

bytes udp_data_frame(const std::string& id, std::size_t payload) {
    return data_frame(id, payload, frames::transport::udp);
}

bytes tcp_data_frame(const std::string& id, std::size_t payload) {
    return data_frame(id, payload, frames::transport::tcp);
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// TCP and UDP ports are separate sets, so the probe must use the socket type that the service will
// bind.
std::uint16_t free_port(int type) {
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

int tcp_connect(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    // Sends small frames at once instead of holding them back until earlier data is acknowledged,
    // which would distort the timings.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

std::vector<int> tcp_connect_all(std::uint16_t port, int n) {
    std::vector<int> socks;
    for (int i = 0; i < n; ++i) {
        const int fd = tcp_connect(port);
        if (fd < 0) break;
        socks.push_back(fd);
    }
    return socks;
}

void close_all(const std::vector<int>& socks) {
    for (int fd : socks) close(fd);
}

int tcp_listener(int backlog, std::uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, backlog);
    socklen_t len = sizeof a;
    // Bound to port 0, so the port is known only after the bind and has to be asked for.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

int udp_socket() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// Reads the present flags first so that the others are kept.
void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

bool send_all(int fd, const void* buf, std::size_t len) {
    const char* p = static_cast<const char*>(buf);
    while (len > 0) {
        // One send may take only part: of 100 bytes it may take 60, and the loop goes on with the
        // other 40. MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that
        // would end the process.
        const ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

host::host(int protocol, int work_mode) {
    window = create_message_window();
    // The port is probed for the protocol chosen. Protocol, work mode and address are then set
    // before the start call.
    port = free_port(protocol == PROTOCOL_TCP ? SOCK_STREAM : SOCK_DGRAM);
    SelectProtocol(protocol);
    SetWorkMode(work_mode);
    SetCustomIP(htonl(INADDR_LOOPBACK));
    char text[4096] = {};
    ok = start_gprs_server(static_cast<quarn_window>(window), MESSAGE_ID, port, text) == 0;
    if (!ok) std::fprintf(stderr, "start failed: %s\n", text);
}

host::~host() {
    char text[4096] = {};
    // The service stops first and the window it was given goes last. This runs after a failed
    // start too.
    stop_gprs_server(text);
    DeleteAllUser();
    destroy_message_window(window);
}

int host::read_messages(int timeout_ms) {
    std::uint32_t m = 0;
    std::uintptr_t w = 0;
    std::intptr_t l = 0;
    int n = 0;
    bool first = true;
    // Only the first message is waited for, whether or not it yields a counted record. A result of
    // 0 can thus mean a message whose read failed or gave type 0, not just a timeout.
    while (get_window_message(window, &m, &w, &l, first ? timeout_ms : 0) == 1) {
        first = false;
        data_record rec;
        if (do_read_proc(&rec, nullptr, 0) == 0 && rec.type != 0) ++n;
    }
    return n;
}

void print_table(const std::vector<row>& rows) {
    std::printf("%-52s %-10s %14s %14s %7s %10s  %s\n", "measurement", "unit", "library",
                "baseline", "ratio", "senders", "goal");
    for (const row& r : rows) {
        char lib[32] = "-";
        if (!r.baseline_only) std::snprintf(lib, sizeof lib, "%.4g", r.library);
        char base[32] = "-";
        char ratio[16] = "-";
        // Where no ratio applies, a baseline of 0 is a real figure and is printed. Otherwise 0
        // means none and the dash stays.
        if (!r.ratio) std::snprintf(base, sizeof base, "%.4g", r.baseline);  // a share: 0 is one
        if (r.baseline > 0) {
            std::snprintf(base, sizeof base, "%.4g", r.baseline);
            // Arranged so that above 1 the library is the better one: 300 frames/s against 200
            // gives 1.50, and a time of 2 against 4 gives 2.00.
            const double q = r.higher_is_better ? r.library / r.baseline : r.baseline / r.library;
            if (r.ratio && !r.baseline_only) std::snprintf(ratio, sizeof ratio, "%.2f", q);
        }
        char senders[32] = "-";
        if (r.senders > 0) std::snprintf(senders, sizeof senders, "%.4g", r.senders);
        std::printf("%-52s %-10s %14s %14s %7s %10s  %s\n", r.what.c_str(), r.unit.c_str(), lib,
                    base, ratio, senders, r.goal.c_str());
    }
}

}  // namespace bench
