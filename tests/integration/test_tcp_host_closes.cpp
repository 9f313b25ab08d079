// Connections that the host's calls close while their workers wait on them,
// with data on them both ways: logons that replace a connection of the same
// id (the read closes the older one), data sent to the users, and the
// closing of all users, all at once from many terminals. Under Wine a
// close made that way on the host's thread made the wineserver fail an
// assertion and exit, after which every thread of the process waited
// forever; now the host's thread shuts the socket down and the worker
// closes it. Every connection must still end, and every logon be read once.
#include "loopback.h"
#include "tcp_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace testing_support;
using clock_type = std::chrono::steady_clock;

constexpr int THREADS = 8;
constexpr int IDS_PER_THREAD = 20;
constexpr std::size_t OPEN_PER_ID = 2;
// Enough for Wine's fault, few enough for the local ports: once this many
// are opened the terminals only send junk until the churn's end.
constexpr int CONNECTIONS = 6000;
constexpr auto CHURN = std::chrono::seconds(10);
constexpr auto ALL_ENDED_WITHIN = std::chrono::seconds(10);

struct shared {
    std::uint16_t port = 0;
    std::atomic<bool> churning{true};  // false: open nothing more, wait for the ends
    std::atomic<bool> done{false};     // the host has closed all users
    std::atomic<int> opened{0}, ended{0}, still_open{0}, failed_connects{0};
};

struct connection {
    plat::socket_t sock;
    bool ended = false;
};

// Drives IDS_PER_THREAD ids: each logs on again and again on new
// connections (at most OPEN_PER_ID of an id open at once), and every id's
// newest connection gets bytes the stream drops on every round, so that
// data waits on the connections the host closes. Takes whatever the centre
// sends; counts the connections the centre ends.
void terminals(shared* sh, int thread) {
    plat::net_startup();
    std::vector<std::vector<connection>> ids(IDS_PER_THREAD);
    auto drain = [&] {
        for (auto& conns : ids)
            for (connection& k : conns) {
                std::uint8_t buf[2048];
                while (!k.ended) {
                    const int r = plat::sock_recv(k.sock, buf, sizeof buf);
                    if (r > 0) continue;
                    if (r < 0 && plat::last_error() == plat::ERR_WOULDBLOCK) break;
                    k.ended = true;  // end of stream or reset
                    sh->ended.fetch_add(1);
                    plat::sock_close(k.sock);
                }
            }
    };
    int next = 0;
    while (sh->churning.load()) {
        std::vector<connection>& conns = ids[next];
        const std::string id = "H" + std::to_string(1000000000 + thread * 1000 + next);
        next = (next + 1) % IDS_PER_THREAD;
        while (!conns.empty() && conns.front().ended) conns.erase(conns.begin());
        if (conns.size() < OPEN_PER_ID && sh->opened.load() < CONNECTIONS) {
            const plat::socket_t s = plat::sock_tcp();
            if (!plat::sock_connect(s, loopback(sh->port))) {
                sh->failed_connects.fetch_add(1);
                plat::sock_close(s);
            } else {
                plat::sock_set_nonblocking(s, true);
                const bytes logon = logon_frame(id, 0x0A000001u, 7000);
                plat::sock_send(s, logon.data(), static_cast<int>(logon.size()));
                conns.push_back(connection{s});
                sh->opened.fetch_add(1);
            }
        }
        for (const auto& of_id : ids)
            if (!of_id.empty() && !of_id.back().ended)
                plat::sock_send(of_id.back().sock, "no frame here", 13);
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto end = clock_type::now() + ALL_ENDED_WITHIN;
    while (!sh->done.load() && clock_type::now() < end) drain();
    int left = 1;
    while (left > 0 && clock_type::now() < end) {
        drain();
        left = 0;
        for (const auto& conns : ids)
            for (const connection& k : conns) left += k.ended ? 0 : 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sh->still_open.fetch_add(left);
    for (auto& conns : ids)
        for (connection& k : conns)
            if (!k.ended) plat::sock_close(k.sock);
    plat::net_cleanup();
}

class HostCloses : public TcpService {};

TEST_F(HostCloses, EveryConnectionEndsWhileTheHostClosesThemUnderTheWorkers) {
    start(WORK_MODE_BLOCKING);
    shared sh;
    sh.port = port;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) threads.emplace_back(terminals, &sh, t);

    int logons = 0;
    auto read_for = [&](clock_type::duration d) {
        const auto until = clock_type::now() + d;
        while (clock_type::now() < until) {
            data_record rec;
            do_read_proc(&rec, nullptr, 0);
            if (rec.type == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else if (rec.type == FRAME_LOGON) {
                ++logons;
                do_send_user_data(rec.user_id, "data for the user", 17, 0);
            }
        }
    };
    const auto churn_end = clock_type::now() + CHURN;
    auto next_close_all = clock_type::now();
    while (clock_type::now() < churn_end) {
        read_for(std::chrono::milliseconds(20));
        if (clock_type::now() >= next_close_all) {
            EXPECT_EQ(do_close_all_user2(nullptr), 0);
            next_close_all = clock_type::now() + std::chrono::milliseconds(300);
        }
    }
    // Every connection's logon is read before the last closing of all users.
    sh.churning.store(false);
    const auto read_by = clock_type::now() + ALL_ENDED_WITHIN;
    while (logons < sh.opened.load() && clock_type::now() < read_by)
        read_for(std::chrono::milliseconds(20));
    EXPECT_EQ(do_close_all_user2(nullptr), 0);
    sh.done.store(true);
    for (std::thread& t : threads) t.join();

    std::printf("host closes: %d connections, %d logons read\n", sh.opened.load(), logons);
    EXPECT_GT(sh.opened.load(), 200) << "too little churn to show anything";
    EXPECT_EQ(sh.failed_connects.load(), 0);
    EXPECT_EQ(logons, sh.opened.load()) << "every logon read once";
    EXPECT_EQ(sh.still_open.load(), 0) << "connections the centre never closed";
    EXPECT_EQ(sh.ended.load(), sh.opened.load());
    char text[256];
    EXPECT_EQ(stop_gprs_server(text), 0) << text;
}

}  // namespace
