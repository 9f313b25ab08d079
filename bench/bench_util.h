// What the benchmarks share: clocks, the process's size, frames as the
// terminals send them, plain loopback sockets, and the table of results.
#pragma once

#include "frames/frame_layout.h"

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

double wall_seconds();  // monotonic
double process_cpu();   // user + system time of the whole process
double thread_cpu();    // of the calling thread
long resident_kib();    // VmRSS

using bytes = std::vector<std::uint8_t>;

// A 16-byte header frame of the type, with the length field given.
bytes header_frame(std::uint8_t type, const std::string& id,
                   std::uint16_t length = frames::CMD_FRAME_LEN);
// A 22-byte logon frame naming 127.0.0.1 and port 0.
bytes logon_frame(const std::string& id);
// A data frame with the payload: over UDP it follows the 16-byte header,
// over TCP it lies between the 15-byte header and the end byte.
bytes udp_data_frame(const std::string& id, std::size_t payload);
bytes tcp_data_frame(const std::string& id, std::size_t payload);

sockaddr_in loopback(std::uint16_t port);
// A port on 127.0.0.1 that is free for the socket type (SOCK_DGRAM or
// SOCK_STREAM) right now.
std::uint16_t free_port(int type);
// A connected TCP socket to 127.0.0.1:port, or -1.
int tcp_connect(std::uint16_t port);
// Up to n connected sockets (fewer when a connect fails), and their close.
std::vector<int> tcp_connect_all(std::uint16_t port, int n);
void close_all(const std::vector<int>& socks);
// A TCP socket listening on 127.0.0.1 with the backlog; its port in *port.
int tcp_listener(int backlog, std::uint16_t* port);
// A UDP socket bound to 127.0.0.1 on a free port.
int udp_socket();
void set_nonblocking(int fd);
// Sends every byte (a blocking socket).
bool send_all(int fd, const void* buf, std::size_t len);

// The whole service in one place: a message window, the host's start and
// stop, and a reader that takes one frame per message.
struct host {
    host(int protocol, int work_mode);
    ~host();
    host(const host&) = delete;
    host& operator=(const host&) = delete;
    // Records of a type other than 0 read, waiting up to timeout_ms for the
    // first message and taking every message already waiting.
    int read_messages(int timeout_ms);
    void* window = nullptr;
    std::uint16_t port = 0;
    bool ok = false;
};

struct row {
    std::string what;
    std::string unit;
    double library = 0;
    double baseline = 0;  // 0: none
    std::string goal;
    // Whether a larger figure is the better one (frames per second) or a
    // smaller one (time, memory).
    bool higher_is_better = true;
    // The senders' own capacity beside a TCP row (0: none).
    double senders = 0;
    // Whether the two figures make a ratio: not for shares of time, whose
    // baseline is printed even when it is 0.
    bool ratio = true;
    // A row of a baseline alone (one of the readers it is the better of).
    bool baseline_only = false;
};

void print_table(const std::vector<row>& rows);

}  // namespace bench
