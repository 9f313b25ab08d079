// A host that uses the library from several threads at once over UDP: one
// reads (the default handlers change the user table), others look users up,
// add and delete them, send and close them, while terminals log on, send
// data and log off.
#include "host_reader.h"
#include "service_fixture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testing_support;

using HostThreads = UdpService;
using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int TERMINALS = 4;
constexpr int IDS_PER_TERMINAL = 6;
constexpr int HOSTS = 3;
constexpr int HOST_IDS = 8;

std::string terminal_id(int t, int i) { return "T" + std::to_string(t) + "-" + std::to_string(i); }
std::string host_id(int h, int i) { return "H" + std::to_string(h) + "-" + std::to_string(i); }

// One host thread's round of calls on the ids it owns and on the terminals'.
void host_round(int h, int n, std::uint16_t sink_port) {
    const std::string own = host_id(h, n % HOST_IDS);
    const std::string other = terminal_id(n % TERMINALS, n % IDS_PER_TERMINAL);
    user_info u{};
    std::snprintf(u.user_id, sizeof u.user_id, "%s", own.c_str());
    u.addr = LOOPBACK;
    u.port = sink_port;
    AddOneUser(&u);
    user_info seen{};
    get_user_info(own.c_str(), &seen);
    get_user_info(other.c_str(), &seen);
    get_user_at(static_cast<std::uint32_t>(n % MAX_USER_AMOUNT), &seen);
    get_online_user_amount();
    const std::uint8_t data[] = {0x11, 0x22};
    send_data(LOOPBACK, sink_port, own.c_str(), data, sizeof data);
    do_send_user_data(own.c_str(), data, sizeof data, 0);
    do_send_user_data(other.c_str(), data, sizeof data, 0);
    send_cmd(LOOPBACK, sink_port, own.c_str(), CMD_DATA_ACK);
    delete_one_user(own.c_str(), 0);
    char text[256];
    switch (n % 50) {
        case 0: do_close_one_user(other.c_str(), text); break;
        case 10: do_close_one_user2(other.c_str(), text); break;
        case 20: do_close_all_user(text); break;
        case 30: do_close_all_user2(text); break;
        default: break;
    }
}

// The table keeps every change made through its calls: each online entry
// is found by its id, no id is online twice, and the count agrees.
TEST_F(HostThreads, CallsFromSeveralThreadsKeepTheUserTableWhole) {
    start(WORK_MODE_BLOCKING);
    udp_terminal sink;  // where the host's sends to its own users go
    host_reader reader(1);

    const auto end = clock_type::now() + milliseconds(1500);
    std::vector<std::thread> threads;
    for (int t = 0; t < TERMINALS; ++t)
        threads.emplace_back([&, t] {
            udp_terminal terminal;
            for (int n = 0; clock_type::now() < end; ++n) {
                const std::string id = terminal_id(t, n % IDS_PER_TERMINAL);
                terminal.send_to(port, logon_frame(id, 0x0A000001u, 7000));
                terminal.send_to(port, udp_data_frame(id, {0x01, 0x02}));
                if (n % 3 == 0) terminal.send_to(port, header_frame(0x02, id));
                std::this_thread::sleep_for(milliseconds(1));
            }
        });
    for (int h = 0; h < HOSTS; ++h)
        threads.emplace_back([&, h] {
            for (int n = 0; clock_type::now() < end; ++n) host_round(h, n, sink.port());
        });
    for (std::thread& t : threads) t.join();
    reader.stop();

    int logons = 0, data = 0;
    for (const host_reader::seen& r : reader.records()) {
        logons += r.type == FRAME_LOGON;
        data += r.type == FRAME_DATA;
    }
    EXPECT_GT(logons, 0);
    EXPECT_GT(data, 0);
    std::map<std::string, int> online;
    int count = 0;
    for (std::uint32_t i = 0; i < MAX_USER_AMOUNT; ++i) {
        user_info u{};
        ASSERT_EQ(get_user_at(i, &u), 0);
        if (u.online != 1) continue;
        ++count;
        const std::string id(u.user_id, strnlen(u.user_id, 11));
        ++online[id];
        user_info found{};
        EXPECT_EQ(get_user_info(id.c_str(), &found), 0) << id << " at " << i;
        EXPECT_EQ(found.online, 1) << id;
    }
    for (const auto& entry : online) EXPECT_EQ(entry.second, 1) << entry.first << " online twice";
    EXPECT_EQ(get_online_user_amount(), count);
}

// Each host thread adds a user of its own, finds it as it added it, and
// deletes it, again and again, beside the others and a reader whose
// handlers take entries for terminals: under the table's lock every step
// holds every time. Caught without ThreadSanitizer by removing the lock
// (`hold` in users/user_table.cpp made a no-op): a user is gone after its
// add, or not found to delete, within a fraction of a second (3 runs of 3).
TEST_F(HostThreads, EveryThreadFindsWhatItAddedWhileOthersChangeTheTable) {
    start(WORK_MODE_BLOCKING);
    host_reader reader(1);
    const auto end = clock_type::now() + milliseconds(1000);
    std::thread terminal([&] {
        udp_terminal t;
        for (int n = 0; clock_type::now() < end; ++n) {
            const std::string id = terminal_id(0, n % IDS_PER_TERMINAL);
            t.send_to(port, logon_frame(id, 0x0A000001u, 7000));
            if (n % 2) t.send_to(port, header_frame(0x02, id));
        }
    });
    constexpr int ADDERS = 4;
    int rounds[ADDERS] = {};  // each thread's own
    std::atomic<int> broken{0};
    std::string first_broken;
    std::mutex first_lock;
    std::vector<std::thread> adders;
    for (int h = 0; h < ADDERS; ++h)
        adders.emplace_back([&, h] {
            // Fields that tell one thread's user from another's.
            user_info mine{};
            std::snprintf(mine.user_id, sizeof mine.user_id, "%s", host_id(h, 0).c_str());
            mine.addr = LOOPBACK + 1 + static_cast<std::uint32_t>(h);
            mine.port = static_cast<std::uint16_t>(40000 + h);
            std::memset(mine.logon_time, 'a' + h, sizeof mine.logon_time - 1);
            auto fail = [&](const char* step) {
                if (broken.fetch_add(1) == 0) {
                    std::lock_guard<std::mutex> g(first_lock);
                    first_broken = host_id(h, 0) + ": " + step;
                }
            };
            while (clock_type::now() < end) {
                user_info seen{};
                if (AddOneUser(&mine) != 0)
                    fail("not added");
                else if (get_user_info(mine.user_id, &seen) != 0)
                    fail("gone after its add");
                else if (seen.online != 1 || seen.addr != mine.addr || seen.port != mine.port ||
                         std::memcmp(seen.logon_time, mine.logon_time, sizeof seen.logon_time) != 0)
                    fail("found changed");
                else if (delete_one_user(mine.user_id, 0) != 0)
                    fail("not deleted");
                ++rounds[h];
            }
        });
    for (std::thread& a : adders) a.join();
    terminal.join();
    reader.stop();
    int all = 0;
    for (int h = 0; h < ADDERS; ++h) {
        EXPECT_GT(rounds[h], 0) << host_id(h, 0) << " made no round";
        all += rounds[h];
    }
    EXPECT_EQ(broken.load(), 0) << "of " << all << " rounds; the first: " << first_broken;
}

}  // namespace
