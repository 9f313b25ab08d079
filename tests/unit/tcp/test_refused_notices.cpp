// The TCP layer when the host's window refuses notifications (its queue is
// full, as a Windows thread's is at 10,000 posted messages of any kind):
// the frames they were for are told of later, so that a host answering each
// notification with one read leaves none unread, and never told of twice.
// The layer runs on real sockets; the window is a counter whose room the
// test sets, and on Linux also the library's message window itself (a
// window of Wine takes any number of messages, so there only the counter
// shows it).
#include "tcp/tcp_layer.h"

#include "frame_bytes.h"
#include "loopback.h"
#include "quarn_dll.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using testing_support::bytes;
using testing_support::header_frame;

// Takes at most `room` notifications; counts those it took.
struct counting_window {
    std::atomic<int> room{0};
    std::atomic<int> told{0};
};

int take_notices(void* context, int count) {
    auto* w = static_cast<counting_window*>(context);
    int taken = 0;
    for (int left = w->room.load(); taken < count && left > 0; left = w->room.load())
        if (w->room.compare_exchange_weak(left, left - 1)) ++taken;
    w->told.fetch_add(taken);
    return taken;
}

bool told_within(const counting_window& w, int n, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (w.told.load() < n) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Reads one frame for a notification: its type, or -1 when none waits.
int read_one() {
    char user[12];
    tcp::conn_id conn{};
    plat::sockaddr_v4 peer{};
    bool bound = false;
    std::uint8_t frame[1100];
    const std::uint32_t n = tcp::read_frame(user, &conn, &peer, &bound, frame, sizeof frame);
    return n >= 16 ? frame[1] : -1;
}

class RefusedNotices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plat::net_startup());
        plat::socket_t listener = plat::sock_tcp();
        ASSERT_TRUE(plat::sock_bind(listener, loopback(0)));
        ASSERT_TRUE(plat::sock_listen(listener, 8));
        plat::sockaddr_v4 at{};
        ASSERT_TRUE(plat::sock_local_address(listener, &at));
        const tcp::layer_config config{listener, take_notices, &window, nullptr, nullptr};
        ASSERT_TRUE(tcp::start_layer(config));
        terminal = plat::sock_tcp();
        ASSERT_TRUE(plat::sock_connect(terminal, loopback(plat::from_net16(at.port))));
    }
    void TearDown() override {
        plat::sock_close(terminal);
        tcp::stop_layer();
        plat::net_cleanup();
    }
    void send_frames(int n) {
        bytes all;
        for (int i = 0; i < n; ++i) {
            const bytes f = header_frame(0x09, "FULL");
            all.insert(all.end(), f.begin(), f.end());
        }
        ASSERT_EQ(plat::sock_send(terminal, all.data(), static_cast<int>(all.size())),
                  static_cast<int>(all.size()));
    }

    counting_window window;
    plat::socket_t terminal = plat::NO_SOCKET;
};

// Frames that came while the window was full are told of once it has room,
// with no further traffic and no read to prompt it (the workers retry), one
// notification each. Mutations: notify_frames_waiting keeping no count of
// the refused ones leaves told at 0 (this case and the next); the workers'
// retry taken out fails this case.
TEST_F(RefusedNotices, FramesAFullWindowRefusedAreToldOfOnceItHasRoom) {
    send_frames(3);
    // Queued and refused: a full window hears of nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(window.told.load(), 0);
    window.room = 100;
    ASSERT_TRUE(told_within(window, 3, 3000)) << window.told.load();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read_one(), 0x09) << i;  // one read per notification
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(window.told.load(), 3) << "one notification per frame";
    EXPECT_EQ(read_one(), -1);
}

// A window with room for one: the frames come through one by one as a host
// answering each notification makes room, the next ones told at its reads
// and with the next frames.
TEST_F(RefusedNotices, AWindowWithRoomForOneStillHearsOfEveryFrame) {
    window.room = 1;
    send_frames(2);
    ASSERT_TRUE(told_within(window, 1, 3000));
    int read = 0;
    for (int answered = 0; answered < 4; ++answered) {
        ASSERT_TRUE(told_within(window, answered + 1, 3000)) << "frame " << answered;
        window.room = 1;  // the host took the notification
        if (read_one() == 0x09) ++read;
        if (answered == 1) send_frames(2);
    }
    EXPECT_EQ(read, 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(window.told.load(), 4);
}

#ifndef _WIN32
// The service in the message work mode, its window filled with the host's
// own messages before a terminal logs on: a host that answers each of the
// library's notifications with one read still reads the logon. Mutation:
// the service's post_frames_waiting returning count whatever the window
// took leaves the logon unread.
TEST(RefusedNoticesService, AHostAnsweringEachNotificationReadsWhatAFullWindowRefused) {
    constexpr std::uint32_t NOTICE = 0x0401;
    constexpr std::uint32_t OWN = 0x0402;
    void* win = create_message_window();
    ASSERT_NE(win, nullptr);
    int own = 0;
    while (plat::post_message(win, OWN, 0, 0)) ++own;
    ASSERT_EQ(own, 10000);
    const std::uint16_t port = free_loopback_port(plat::sock_tcp);
    SelectProtocol(PROTOCOL_TCP);
    SetCustomIP(plat::to_net32(0x7F000001u));
    SetWorkMode(WORK_MODE_MESSAGE);
    char text[1024] = {};
    ASSERT_EQ(start_gprs_server(win, NOTICE, port, text), 0) << text;
    ASSERT_TRUE(plat::net_startup());
    plat::socket_t t = plat::sock_tcp();
    ASSERT_TRUE(plat::sock_connect(t, loopback(port)));
    const bytes logon = testing_support::logon_frame("FULL", 0x0A000001u, 7000);
    ASSERT_EQ(plat::sock_send(t, logon.data(), static_cast<int>(logon.size())),
              static_cast<int>(logon.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // queued, refused

    int logons = 0;
    int notices = 0;
    std::uint32_t m = 0;
    while (get_window_message(win, &m, nullptr, nullptr, 500) == 1) {
        if (m != NOTICE) continue;
        ++notices;
        data_record rec;
        ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
        if (rec.type == FRAME_LOGON) ++logons;
    }
    EXPECT_EQ(logons, 1);
    EXPECT_EQ(notices, 1) << "one notification per frame";
    plat::sock_close(t);
    plat::net_cleanup();
    stop_gprs_server(nullptr);
    SelectProtocol(PROTOCOL_UDP);
    SetCustomIP(0);
    destroy_message_window(win);
}
#endif

}  // namespace
