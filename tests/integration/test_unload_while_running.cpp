// A host that unloads the library while its service runs, with no stop
// before: the library stays loaded and serving, a later load finds the same
// service, and its stop lets the last unload unload it. Also: a failed start
// keeps nothing loaded. The program loads the library by the path given on
// its command line, as a plugin host does; it is not linked to it.
#include "loaded_library.h"
#include "loopback.h"
#include "service_fixture.h"
#include "tcp_terminal.h"

#include <memory>

namespace {

using namespace testing_support;

std::string g_library_path;

constexpr int CYCLES = 20;
constexpr std::uint32_t MESSAGE_ID = 0x0403;

struct service {
    std::int32_t protocol;
    std::uint16_t port;
};

// Starts the protocol in the message work mode, bound to 127.0.0.1.
void start(const library_exports& fn, quarn_window window, std::int32_t protocol,
           service* started) {
    started->protocol = protocol;
    started->port = protocol == PROTOCOL_TCP ? free_tcp_port() : free_udp_port();
    fn.select_protocol(protocol);
    fn.set_work_mode(WORK_MODE_MESSAGE);
    fn.set_custom_ip(loopback_net());
    char text[1024] = {};
    ASSERT_EQ(fn.start(window, MESSAGE_ID, started->port, text), 0) << text;
}

// Reads as a host does, once per message, until a logon comes: the window
// may still hold messages of an earlier service (the logout of an earlier
// terminal that closed before the stop), whose reads find nothing.
bool read_logon(const loaded_library& lib, loaded_host_window& window, data_record* rec) {
    for (int message = 0; message < 10; ++message) {
        if (!window.wait_message(lib, 3000)) return false;
        if (lib.fn().read(rec, nullptr, 0) == 0 && rec->type == FRAME_LOGON) return true;
    }
    return false;
}

// The running service, reached through this load, is the one started
// before: a start fails because it runs, and a terminal logs on, the host
// reading its logon and the terminal the answer.
void expect_serving(const loaded_library& lib, loaded_host_window& window, const service& s,
                    const std::string& id) {
    char text[64] = "untouched";
    EXPECT_EQ(lib.fn().start(window.handle(), MESSAGE_ID, free_tcp_port(), text), -1) << "it runs";
    EXPECT_STREQ(text, "untouched");

    const bytes logon = logon_frame(id, 0x0A000001u, 7000);
    bytes answer;
    data_record rec{};
    if (s.protocol == PROTOCOL_TCP) {
        tcp_terminal t(s.port);
        ASSERT_TRUE(t.connected());
        t.send(logon);
        ASSERT_TRUE(read_logon(lib, window, &rec));
        ASSERT_TRUE(t.receive(&answer, 16));
    } else {
        udp_terminal t;
        t.send_to(s.port, logon);
        ASSERT_TRUE(read_logon(lib, window, &rec));
        ASSERT_TRUE(t.receive(&answer));
    }
    EXPECT_STREQ(rec.user_id, id.c_str());
    EXPECT_EQ(answer, header_frame(0x81, id));
}

// Every cycle loads the library, finds the service of the cycle before
// serving and stops it, starts UDP or TCP in turn (so each is unloaded
// under, with its threads: the UDP watcher on Linux, the TCP accept thread
// and workers), and unloads with the service running. The library is never
// unloaded in between; only the unload after the last stop unloads it.
TEST(UnloadWhileRunning, TheServiceOutlivesEachUnloadAndALaterLoadStopsIt) {
    ASSERT_FALSE(loaded_library::is_loaded(g_library_path)) << "loaded before the test";
    std::unique_ptr<loaded_host_window> window;
    service running{};
    for (int cycle = 0; cycle < CYCLES; ++cycle) {
        SCOPED_TRACE(cycle);
        loaded_library lib(g_library_path);
        ASSERT_TRUE(lib.ok());
        if (!window) window.reset(new loaded_host_window(lib));
        ASSERT_NE(window->handle(), nullptr);
        if (cycle > 0) {
            const std::string id = "C" + std::to_string(cycle);
            ASSERT_NO_FATAL_FAILURE(expect_serving(lib, *window, running, id));
            ASSERT_EQ(lib.fn().stop(nullptr), 0);
        }
        const std::int32_t protocol = cycle % 2 == 0 ? PROTOCOL_UDP : PROTOCOL_TCP;
        ASSERT_NO_FATAL_FAILURE(start(lib.fn(), window->handle(), protocol, &running));
    }
    ASSERT_EQ(running.protocol, PROTOCOL_TCP) << "the last cycle leaves TCP running";
    {
        loaded_library lib(g_library_path);
        ASSERT_TRUE(lib.ok());
        ASSERT_NO_FATAL_FAILURE(expect_serving(lib, *window, running, "LAST"));
        EXPECT_EQ(lib.fn().stop(nullptr), 0);
        EXPECT_EQ(lib.fn().stop(nullptr), -1) << "stopped";
        window->close(lib);
    }
    EXPECT_FALSE(loaded_library::is_loaded(g_library_path)) << "the stop gave its hold back";
}

TEST(UnloadWhileRunning, AFailedStartKeepsNothingLoaded) {
    ASSERT_FALSE(loaded_library::is_loaded(g_library_path)) << "loaded before the test";
    const std::uint16_t port = free_tcp_port();
    plat::net_startup();
    const plat::socket_t other = plat::sock_tcp();
    ASSERT_TRUE(plat::sock_bind(other, loopback(port)));
    ASSERT_TRUE(plat::sock_listen(other, 5));
    {
        loaded_library lib(g_library_path);
        ASSERT_TRUE(lib.ok());
        lib.fn().select_protocol(PROTOCOL_TCP);
        lib.fn().set_work_mode(WORK_MODE_BLOCKING);
        lib.fn().set_custom_ip(loopback_net());
        char text[1024] = {};
        EXPECT_EQ(lib.fn().start(nullptr, 0, port, text), -1) << "the port is taken";
    }
    plat::sock_close(other);
    plat::net_cleanup();
    EXPECT_FALSE(loaded_library::is_loaded(g_library_path));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the cases needs no library.
    if (argc != 2 && !GTEST_FLAG_GET(list_tests)) {
        std::fprintf(stderr, "usage: %s <path of the library>\n", argv[0]);
        return 2;
    }
    if (argc == 2) g_library_path = argv[1];
    return RUN_ALL_TESTS();
}
