// What the service leaves behind: failed starts release the socket layer,
// the control commands look at the running flag.
#include "quarn_dll.h"
#include "loopback.h"
#include "platform/platform.h"
#include "server/settings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Nothing else in this binary takes the socket layer: a cleanup now must
// find no startup left over.
void expect_socket_layer_released() { EXPECT_EQ(plat::net_cleanup(), plat::SOCK_FAIL); }

TEST(ServiceState, FailedStartsAndNameLookupsReleaseTheSocketLayer) {
    SetWorkMode(WORK_MODE_MESSAGE);
    EXPECT_EQ(start_gprs_server(nullptr, 0x400, 6000, nullptr), -1);  // no window
    expect_socket_layer_released();

    char name[128];
    EXPECT_EQ(get_server_name(name, sizeof name, nullptr), 0);
    expect_socket_layer_released();

    ASSERT_EQ(plat::net_startup(), 0);
    plat::socket_t blocker = plat::sock_udp();
    ASSERT_EQ(plat::sock_bind(blocker, loopback(0)), 0);
    plat::sockaddr_v4 at{};
    ASSERT_EQ(plat::sock_local_address(blocker, &at), 0);
    SetWorkMode(WORK_MODE_BLOCKING);
    SetCustomIP(at.addr);
    EXPECT_EQ(start_gprs_server(nullptr, 0, plat::from_net16(at.port), nullptr), -1);
    plat::sock_close(blocker);
    EXPECT_EQ(plat::net_cleanup(), 0);  // the test's own startup
    expect_socket_layer_released();
    SetCustomIP(0);
}

TEST(ServiceState, ControlCommandsSendNothingWhileTheFlagIsClear) {
    ASSERT_EQ(plat::net_startup(), 0);
    plat::socket_t terminal = plat::sock_udp();
    ASSERT_EQ(plat::sock_bind(terminal, loopback(0)), 0);
    plat::sockaddr_v4 at{};
    ASSERT_EQ(plat::sock_local_address(terminal, &at), 0);
    // An open server socket, so that only the flag can stop the send.
    const plat::socket_t server = plat::sock_udp();
    server::g_service.server_socket.store(server);

    user_info u{};
    std::strcpy(u.user_id, "CTRL");
    u.addr = 0x7F000001u;
    u.port = plat::from_net16(at.port);
    ASSERT_EQ(AddOneUser(&u), 0);

    EXPECT_EQ(do_disconnect_ppp_link("CTRL", 0), -1);
    EXPECT_EQ(plat::sock_wait_readable(terminal, 100), 0);

    server::g_service.running.store(1);
    EXPECT_EQ(do_disconnect_ppp_link("CTRL", 0), -1);
    EXPECT_EQ(plat::sock_wait_readable(terminal, 5000), 1);
    server::g_service.running.store(0);

    server::g_service.server_socket.store(plat::NO_SOCKET);
    plat::sock_close(server);
    plat::sock_close(terminal);
    DeleteAllUser();
    plat::net_cleanup();
}

}  // namespace
