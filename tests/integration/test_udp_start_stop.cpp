// Start and stop of the UDP service: results, texts, the address report,
// the bind address, and a port that another socket holds.
#include "host_window.h"
#include "loopback.h"
#include "service_fixture.h"
#include "socket_options.h"
#include "tcp_terminal.h"

namespace {

using namespace testing_support;

const std::string STARTED = "*****\xce\xde\xcf\xdf\xca\xfd\xbe\xdd\xb7\xfe\xce\xf1\xd6\xd0\xd0\xc4"
                            "\xd2\xd1\xc6\xf4\xb6\xaf\xb6\xcb\xbf\xda";
const std::string STOPPED = "*****\xce\xde\xcf\xdf\xca\xfd\xbe\xdd\xb7\xfe\xce\xf1\xd6\xd0\xd0\xc4"
                            "\xd2\xd1\xcd\xa3\xd6\xb9\r\n";

std::string host() {
    char name[128] = {};
    EXPECT_EQ(get_server_name(name, sizeof name, nullptr), 0);
    return name;
}

std::vector<std::uint32_t> host_addresses() {
    std::uint32_t a[64];
    plat::net_startup();
    int n = plat::host_addresses(host().c_str(), a, 64);
    plat::net_cleanup();
    return n > 0 ? std::vector<std::uint32_t>(a, a + n) : std::vector<std::uint32_t>{};
}

std::string dotted(std::uint32_t net) {
    char t[16];
    plat::addr_text(net, t);
    return t;
}

// A logon is answered: the service is up on port.
void expect_serving(std::uint16_t port) {
    udp_terminal t;
    t.send_to(port, logon_frame("PROBE", 1, 1));
    data_record rec;
    ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
    EXPECT_EQ(rec.type, FRAME_LOGON);
    bytes answer;
    ASSERT_TRUE(t.receive(&answer));
    EXPECT_EQ(answer, header_frame(0x81, "PROBE"));
}

using StartStop = UdpService;

TEST_F(StartStop, ReportWithCustomBindAddressAndTwoStops) {
    SetWorkMode(WORK_MODE_BLOCKING);
    SetCustomIP(loopback_net());
    EXPECT_EQ(GetCurrentIP(), 0u);
    port = free_udp_port();
    char text[512];
    ASSERT_EQ(start_net_service(nullptr, 0, port, text), 0);
    EXPECT_EQ(std::string(text), STARTED + std::to_string(port) + "---" + host() + "(127.0.0.1)");
    EXPECT_EQ(GetCurrentIP(), loopback_net());
    SetCustomIP(0);  // takes effect at the next start only
    EXPECT_EQ(GetCurrentIP(), loopback_net());
    expect_serving(port);

    // A second start leaves the running service alone.
    std::strcpy(text, "untouched");
    EXPECT_EQ(start_gprs_server(nullptr, 0, free_udp_port(), text), -1);
    EXPECT_STREQ(text, "untouched");
    expect_serving(port);

    ASSERT_EQ(stop_net_service(text), 0);
    EXPECT_EQ(std::string(text), STOPPED);
    std::strcpy(text, "x");
    EXPECT_EQ(stop_gprs_server(text), -1);
    EXPECT_EQ(std::string(text), STOPPED);
    EXPECT_EQ(stop_gprs_server(nullptr), -1);
    EXPECT_EQ(GetCurrentIP(), loopback_net());  // the stop leaves it
}

TEST_F(StartStop, ReportListsUnfilteredAddressesAndBindsToAll) {
    const std::vector<std::uint32_t> addrs = host_addresses();
    ASSERT_FALSE(addrs.empty());
    SetWorkMode(WORK_MODE_BLOCKING);
    port = free_udp_port();
    char text[2048];
    ASSERT_EQ(start_gprs_server(nullptr, 0, port, text), 0);
    std::string expected = STARTED + std::to_string(port) + "---" + host() + "(";
    for (std::uint32_t a : addrs) expected += dotted(a) + "  ";
    EXPECT_EQ(std::string(text), expected + ")");
    EXPECT_EQ(GetCurrentIP(), 0u);
    expect_serving(port);
    ASSERT_EQ(stop_gprs_server(nullptr), 0);

    // Every address filtered: still a start, with "()" in the report.
    for (std::uint32_t a : addrs) AddFilterIP(a);
    bool all_filtered = true;
    for (std::uint32_t a : addrs) all_filtered = all_filtered && FindFilterIP(a) != -1;
    if (!all_filtered) GTEST_SKIP() << "this host has more address prefixes than the list holds";
    ASSERT_EQ(start_gprs_server(nullptr, 0, port, text), 0);
    EXPECT_EQ(std::string(text), STARTED + std::to_string(port) + "---" + host() + "()");
    ASSERT_EQ(stop_gprs_server(nullptr), 0);
}

TEST_F(StartStop, PortArgumentAbove65535IsReportedWholeAndBoundByItsLow16Bits) {
    SetWorkMode(WORK_MODE_BLOCKING);
    SetCustomIP(loopback_net());
    port = free_udp_port();
    char text[512];
    ASSERT_EQ(start_gprs_server(nullptr, 0, 65536 + port, text), 0);
    EXPECT_NE(std::string(text).find(std::to_string(65536 + port) + "---"), std::string::npos)
        << text;
    expect_serving(port);
}

TEST_F(StartStop, MessageModeNeedsAWindow) {
    port = free_udp_port();
    SetCustomIP(loopback_net());
    for (std::int32_t mode : {WORK_MODE_MESSAGE, 7}) {
        SetWorkMode(mode);
        char text[512];
        EXPECT_EQ(start_gprs_server(nullptr, 0x400, port, text), -1);
        EXPECT_STREQ(text, "\r\nSystem could not be initialized!\r\n");
        EXPECT_EQ(start_gprs_server(nullptr, 0x400, port, nullptr), -1);
    }
    // Nothing was left open: the port is free for a start.
    SetWorkMode(WORK_MODE_BLOCKING);
    ASSERT_EQ(start_gprs_server(nullptr, 0, port, nullptr), 0);
    expect_serving(port);
}

TEST_F(StartStop, PortHeldByAnotherSocketFailsWithAddressInUse) {
    SetWorkMode(WORK_MODE_BLOCKING);
    SetCustomIP(loopback_net());
    port = free_udp_port();
    plat::net_startup();
    plat::socket_t blocker = plat::sock_udp();
    ASSERT_TRUE(plat::sock_bind(blocker, loopback(port)));

    char text[512];
    EXPECT_EQ(start_gprs_server(nullptr, 0, port, text), -1);
    EXPECT_STREQ(text, "\r\nError:Bind Server Failed: 10048\r\n");
    EXPECT_EQ(GetCurrentIP(), loopback_net());  // the start reached its bind
    EXPECT_EQ(stop_gprs_server(nullptr), -1);   // not running

    plat::sock_close(blocker);
    plat::net_cleanup();
    ASSERT_EQ(start_gprs_server(nullptr, 0, port, text), 0) << text;
    expect_serving(port);
}

// The service's socket never has SO_REUSEADDR: with it, on POSIX another
// socket could bind the same port and share its datagrams. The socket is
// the one the read notification names. Caught by allowing the rebind for
// UDP too, as for the TCP listener (plat::sock_allow_rebind).
TEST_F(StartStop, TheSocketLetsNoOtherShareItsPort) {
    host_window window;
    start(WORK_MODE_MESSAGE, window.handle(), 0x0402);
    udp_terminal t;
    t.send_to(port, header_frame(0x04, "N"));
    std::uint32_t message = 0;
    std::uintptr_t socket = 0;
    std::intptr_t event = 0;
    ASSERT_TRUE(window.wait_message(&message, &socket, &event, 3000));
    ASSERT_EQ(message, 0x0402u);
    EXPECT_FALSE(reuses_address(static_cast<plat::socket_t>(socket)));
}

TEST_F(StartStop, StartResetsTheTableAndStopKeepsIt) {
    SetWorkMode(WORK_MODE_BLOCKING);
    user_info u{};
    std::strcpy(u.user_id, "OLD");
    u.addr = 1234;
    u.port = 56;
    ASSERT_EQ(AddOneUser(&u), 0);
    start(WORK_MODE_BLOCKING);
    user_info after;
    ASSERT_EQ(get_user_at(0, &after), 0);
    EXPECT_STREQ(after.user_id, "");
    EXPECT_EQ(after.online, 0);
    EXPECT_EQ(after.addr, 1234u);
    EXPECT_EQ(after.port, 56);

    expect_serving(port);
    ASSERT_EQ(stop_gprs_server(nullptr), 0);
    EXPECT_EQ(get_online_user_amount(), 1);  // PROBE is still there
}

// The transport is the start's: a SelectProtocol while the service runs
// changes nothing until the next start. (Reads that followed the setting
// looked in the TCP layer's queue and never took a datagram.)
TEST_F(StartStop, AProtocolChosenWhileRunningTakesEffectAtTheNextStart) {
    start(WORK_MODE_BLOCKING);
    ASSERT_EQ(SelectProtocol(PROTOCOL_TCP), PROTOCOL_TCP);
    expect_serving(port);  // read and answered over UDP
    ASSERT_EQ(stop_gprs_server(nullptr), 0);

    port = free_tcp_port();
    char text[1024] = {};
    ASSERT_EQ(start_gprs_server(nullptr, 0, port, text), 0) << text;
    tcp_terminal t(port);
    ASSERT_TRUE(t.connected()) << "the next start serves TCP";
    t.send(logon_frame("NEXT", 1, 1));
    data_record rec{};
    for (int i = 0; i < 300 && rec.type == 0; ++i) {  // a TCP read never waits
        ASSERT_EQ(do_read_proc(&rec, nullptr, 0), 0);
        if (rec.type == 0) plat::sleep_ms(10);
    }
    EXPECT_EQ(rec.type, FRAME_LOGON);
    bytes answer;
    ASSERT_TRUE(t.receive(&answer, 16));
    EXPECT_EQ(answer, header_frame(0x81, "NEXT"));
}

TEST_F(StartStop, ServerNameNeverWritesPastItsLength) {
    const std::string name = host();
    ASSERT_FALSE(name.empty());
    char buf[256];
    std::memset(buf, '#', sizeof buf);
    ASSERT_EQ(get_server_name(buf, static_cast<std::int32_t>(name.size() + 1), nullptr), 0);
    EXPECT_EQ(std::string(buf), name);
    EXPECT_EQ(buf[name.size() + 1], '#');

    std::memset(buf, '#', sizeof buf);
    char text[128];
    EXPECT_EQ(get_server_name(buf, 1, text), -1);
    EXPECT_STREQ(text, "Error:Coundn't Get Local Host Name\r\n");
    EXPECT_EQ(buf[1], '#');
    EXPECT_EQ(get_server_name(nullptr, 10, nullptr), -1);
}

}  // namespace
