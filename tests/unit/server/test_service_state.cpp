// What the service leaves behind: failed starts release the socket layer,
// the control commands send only while the service runs.
#include "loopback.h"
#include "platform/platform.h"
#include "quarn_dll.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Nothing else in this binary takes the socket layer: a cleanup now must
// find no startup left over.
void expect_socket_layer_released() { EXPECT_FALSE(plat::net_cleanup()); }

TEST(ServiceState, FailedStartsAndNameLookupsReleaseTheSocketLayer) {
    SetWorkMode(WORK_MODE_MESSAGE);
    EXPECT_EQ(start_gprs_server(nullptr, 0x400, 6000, nullptr), -1);  // no window
    expect_socket_layer_released();

    char name[128];
    EXPECT_EQ(get_server_name(name, sizeof name, nullptr), 0);
    expect_socket_layer_released();

    ASSERT_TRUE(plat::net_startup());
    plat::socket_t blocker = plat::sock_udp();
    ASSERT_TRUE(plat::sock_bind(blocker, loopback(0)));
    plat::sockaddr_v4 at{};
    ASSERT_TRUE(plat::sock_local_address(blocker, &at));
    SetWorkMode(WORK_MODE_BLOCKING);
    SetCustomIP(at.addr);
    EXPECT_EQ(start_gprs_server(nullptr, 0, plat::from_net16(at.port), nullptr), -1);
    plat::sock_close(blocker);
    EXPECT_TRUE(plat::net_cleanup());  // the test's own startup
    expect_socket_layer_released();
    SetCustomIP(0);
}

TEST(ServiceState, ControlCommandsSendOnlyWhileTheServiceRuns) {
    ASSERT_TRUE(plat::net_startup());
    plat::socket_t terminal = plat::sock_udp();
    ASSERT_TRUE(plat::sock_bind(terminal, loopback(0)));
    plat::sockaddr_v4 at{};
    ASSERT_TRUE(plat::sock_local_address(terminal, &at));
    user_info u{};
    std::strcpy(u.user_id, "CTRL");
    u.addr = 0x7F000001u;
    u.port = plat::from_net16(at.port);

    // Online but no service: nothing goes out.
    ASSERT_EQ(AddOneUser(&u), 0);
    EXPECT_EQ(do_disconnect_ppp_link("CTRL", 0), -1);
    EXPECT_EQ(plat::sock_wait_readable(terminal, 100), plat::wait_result::timed_out);

    SetWorkMode(WORK_MODE_BLOCKING);
    SelectProtocol(PROTOCOL_UDP);
    SetCustomIP(plat::to_net32(0x7F000001u));
    ASSERT_EQ(start_gprs_server(nullptr, 0, free_loopback_port(plat::sock_udp), nullptr), 0);
    SetCustomIP(0);
    ASSERT_EQ(AddOneUser(&u), 0);  // the start emptied the table
    EXPECT_EQ(do_disconnect_ppp_link("CTRL", 0), -1);
    EXPECT_EQ(plat::sock_wait_readable(terminal, 5000), plat::wait_result::readable);

    EXPECT_EQ(stop_gprs_server(nullptr), 0);
    std::uint8_t drained[64];
    plat::sockaddr_v4 from{};
    plat::sock_recvfrom(terminal, drained, sizeof drained, &from);
    EXPECT_EQ(do_disconnect_ppp_link("CTRL", 0), -1);
    EXPECT_EQ(plat::sock_wait_readable(terminal, 100), plat::wait_result::timed_out);

    plat::sock_close(terminal);
    DeleteAllUser();
    plat::net_cleanup();
}

}  // namespace
