// The user table's internal lookups, its reset, and delete_one_user while
// the service runs.
#include "quarn_dll.h"
#include "loopback.h"
#include "users/user_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

class UserLookups : public ::testing::Test {
protected:
    void SetUp() override { DeleteAllUser(); }
    void TearDown() override { stop_gprs_server(nullptr); }

    static user_info& put(int index, const char* id, uint8_t online) {
        user_info u{};
        std::snprintf(u.user_id, sizeof u.user_id, "%s", id);
        u.online = online;
        u.addr = 1000u + index;
        u.port = static_cast<uint16_t>(index);
        users::write_entry(users::entry_at(index), u);
        return *users::entry_at(index);
    }
};

TEST_F(UserLookups, ScansTakeTheFirstQualifyingEntry) {
    put(0, "ONLINE", 1);
    put(1, "GONE", 0);    // logged out: free, id still present
    put(2, "GONE", 1);    // the same id online later in the table
    put(3, "ONLINE", 1);

    EXPECT_EQ(users::find_online_user("ONLINE"), &users::user_at(0));
    EXPECT_EQ(users::find_online_user("GONE"), &users::user_at(2));
    EXPECT_EQ(users::find_user("GONE"), &users::user_at(1));
    EXPECT_EQ(users::find_free_entry(), &users::user_at(1));
    EXPECT_EQ(users::find_online_user("NOBODY"), nullptr);
    EXPECT_EQ(users::find_user("NOBODY"), nullptr);

    for (int i = 0; i < users::USER_TABLE_SIZE; ++i) users::set_online(users::entry_at(i), 1);
    EXPECT_EQ(users::find_free_entry(), nullptr);
}

TEST_F(UserLookups, LoggedOutUserIsFoundByGetUserInfoButNotCounted) {
    put(0, "OUT", 0);
    put(1, "IN", 1);
    user_info out;
    ASSERT_EQ(get_user_info("OUT", &out), 0);
    EXPECT_EQ(out.online, 0);
    EXPECT_EQ(get_online_user_amount(), 1);
}

TEST_F(UserLookups, ResetKeepsAddressesAndClearsTheRest) {
    user_info& u = put(7, "KEEPADDR", 1);
    u.logon_addr = 77;
    u.logon_port = 78;
    u.reserved1 = 79;
    u.reserved2 = 80;
    std::memset(u.logon_time, 'T', sizeof u.logon_time);
    std::memset(u.last_time, 0xEE, sizeof u.last_time);
    users::reset_user_table();

    user_info out;
    ASSERT_EQ(get_user_at(7, &out), 0);
    user_info expected;
    std::memset(&expected, 0, sizeof expected);
    expected.addr = 1007;
    expected.port = 7;
    expected.logon_addr = 77;
    expected.logon_port = 78;
    expected.reserved1 = 79;
    expected.reserved2 = 80;
    EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0);
    EXPECT_EQ(get_online_user_amount(), 0);
}

TEST_F(UserLookups, DeleteOneUserWhileRunning) {
    // A real service, bound to a free loopback port; its start empties the
    // table, so the entries come afterwards.
    SetWorkMode(WORK_MODE_BLOCKING);
    SelectProtocol(PROTOCOL_UDP);
    SetCustomIP(plat::to_net32(0x7F000001u));
    ASSERT_EQ(start_gprs_server(nullptr, 0, free_loopback_port(plat::sock_udp), nullptr), 0);
    SetCustomIP(0);
    put(0, "GONE", 0);
    user_info& online = put(1, "USER", 1);
    online.logon_addr = 5;
    std::memset(online.logon_time, 'T', 19);

    EXPECT_EQ(delete_one_user("GONE", 0), -1);  // not online
    EXPECT_EQ(delete_one_user("NOBODY", 0), -1);
    ASSERT_EQ(delete_one_user("USER", 123), 0);

    const user_info& after = users::user_at(1);
    EXPECT_EQ(after.online, 0);
    for (char c : after.user_id) EXPECT_EQ(c, 0);
    EXPECT_EQ(after.addr, 1001u);        // other fields stay
    EXPECT_EQ(after.logon_addr, 5u);
    EXPECT_EQ(after.logon_time[0], 'T');
    EXPECT_EQ(delete_one_user("USER", 0), -1);  // already gone
}

}  // namespace
