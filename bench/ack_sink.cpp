// The least a centre can do for the store bench's terminals: answer each
// logon with 0x81 and each data frame with 0x85, over TCP, with nothing
// kept and nothing printed. What the terminals reach against it is the load
// generator's own capacity (bench/store_bench.sh).
// Usage: ack_sink PORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

std::string answer(std::uint8_t type, const std::uint8_t* id) {
    std::string f(16, '\0');
    f[0] = 0x7B;
    f[1] = static_cast<char>(type);
    f[3] = 16;
    std::memcpy(&f[4], id, 11);
    f[15] = 0x7B;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ack_sink PORT\n");
        return 2;
    }
    int l = socket(AF_INET, SOCK_STREAM, 0), one = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1024) != 0) {
        std::perror("ack_sink");
        return 1;
    }
    int ep = epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = l;
    epoll_ctl(ep, EPOLL_CTL_ADD, l, &ev);
    std::map<int, std::string> pending;  // bytes of a frame not yet complete, per connection
    epoll_event ready[256];
    for (;;) {
        int n = epoll_wait(ep, ready, 256, -1);
        for (int i = 0; i < n; ++i) {
            int fd = ready[i].data.fd;
            if (fd == l) {
                int c = accept(l, nullptr, nullptr);
                if (c < 0) continue;
                ev.data.fd = c;
                epoll_ctl(ep, EPOLL_CTL_ADD, c, &ev);
                continue;
            }
            char buf[65536];
            ssize_t got = recv(fd, buf, sizeof buf, 0);
            if (got <= 0) {
                close(fd);
                pending.erase(fd);
                continue;
            }
            std::string& in = pending[fd];
            in.append(buf, static_cast<std::size_t>(got));
            std::string out;
            std::size_t at = 0;
            while (in.size() - at >= 16) {
                const auto* f = reinterpret_cast<const std::uint8_t*>(in.data() + at);
                std::size_t len = (std::size_t(f[2]) << 8) | f[3];
                if (f[0] != 0x7B || len < 16) {
                    ++at;
                    continue;
                }
                if (in.size() - at < len) break;
                if (f[1] == 0x01) out += answer(0x81, f + 4);
                if (f[1] == 0x09) out += answer(0x85, f + 4);
                at += len;
            }
            in.erase(0, at);
            if (!out.empty() && send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) {
                close(fd);
                pending.erase(fd);
            }
        }
    }
}
