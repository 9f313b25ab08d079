// Service settings: the state at load, the two setters, the message table.
#include "quarn_dll.h"
#include "server/service.h"
#include "server/settings.h"
#include "server/texts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Runs first in this binary: nothing has been called yet.
TEST(Settings, StateAtLoad) {
    // These are values nothing has set yet, so a case that ran earlier and called a setter would
    // spoil the check.
    EXPECT_EQ(server::work_mode(), WORK_MODE_MESSAGE);
    EXPECT_EQ(server::protocol(), PROTOCOL_UDP);
    EXPECT_EQ(server::notify_window(), nullptr);
    EXPECT_EQ(server::notify_message(), 0u);
    EXPECT_EQ(server::service_socket(), plat::NO_SOCKET);
    EXPECT_FALSE(server::is_running());
    EXPECT_EQ(GetCurrentIP(), 0u);
}

TEST(Settings, SelectProtocolStoresZeroOrOneAndReturnsItsArgument) {
    // The order matters: 5 moves the protocol off its UDP default before 0 has to bring it back,
    // and the closing 0 leaves UDP set. 256 has a zero low byte, so narrowing it to uint8_t before
    // the nonzero test would store 0 instead of TCP.
    struct {
        int32_t arg;
        uint8_t stored;
    } cases[] = {{5, PROTOCOL_TCP},  {0, PROTOCOL_UDP},   {1, PROTOCOL_TCP},
                 {-1, PROTOCOL_TCP}, {256, PROTOCOL_TCP}, {0, PROTOCOL_UDP}};
    for (const auto& c : cases) {
        EXPECT_EQ(SelectProtocol(c.arg), c.arg);
        EXPECT_EQ(server::protocol(), c.stored) << c.arg;
    }
}

// 7 and -3 show that no range check applies; the list ends on the mode found at load, which
// restores it.
TEST(Settings, SetWorkModeStoresAnyValue) {
    for (int32_t mode : {7, -3, WORK_MODE_BLOCKING, WORK_MODE_NONBLOCKING, WORK_MODE_MESSAGE}) {
        EXPECT_EQ(SetWorkMode(mode), mode);
        EXPECT_EQ(server::work_mode(), mode);
    }
}

TEST(Settings, MessageTableIsGbk) {
    // GBK bytes of the Chinese texts (code page 936).
    EXPECT_EQ(std::string(server::TEXT_STARTED),
              "*****\xce\xde\xcf\xdf\xca\xfd\xbe\xdd\xb7\xfe\xce\xf1\xd6\xd0\xd0\xc4"
              "\xd2\xd1\xc6\xf4\xb6\xaf\xb6\xcb\xbf\xda");
    // Five asterisks plus 13 two-byte characters: 5 + 26 = 31, with no line end, unlike the
    // stopped text.
    EXPECT_EQ(std::strlen(server::TEXT_STARTED), 31u);
    EXPECT_EQ(std::string(server::TEXT_STOPPED),
              "*****\xce\xde\xcf\xdf\xca\xfd\xbe\xdd\xb7\xfe\xce\xf1\xd6\xd0\xd0\xc4"
              "\xd2\xd1\xcd\xa3\xd6\xb9\r\n");
    EXPECT_EQ(std::string(server::TEXT_EXIT), "\xcd\xcb\xb3\xf6");
}

}  // namespace
