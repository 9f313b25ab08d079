// The user table's internal lookups, its reset, and delete_one_user while
// the service runs.
#include "frames/frame_layout.h"
#include "loopback.h"
#include "quarn_dll.h"
#include "users/user_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>

namespace {

class UserLookups : public ::testing::Test {
protected:
    void SetUp() override { DeleteAllUser(); }
    void TearDown() override { stop_gprs_server(nullptr); }

    // The next entry, online, in index order on a table whose entries are
    // all online (an entry goes into the first one that is not). A user's
    // logout then takes the first of its id offline, its id kept.
    static user_info put(int index, const char* id, user_info u = {}) {
        std::snprintf(u.user_id, sizeof u.user_id, "%s", id);
        u.addr = 1000u + index;
        u.port = static_cast<uint16_t>(index);
        EXPECT_TRUE(users::add_online(u));
        user_info now{};
        EXPECT_TRUE(users::copy_at(index, &now));
        EXPECT_STREQ(now.user_id, id) << "put in order";
        return now;
    }

    static int index_of(const std::optional<users::found>& f) { return f ? f->index : -1; }
};

TEST_F(UserLookups, ScansTakeTheFirstQualifyingEntry) {
    put(0, "ONLINE");
    put(1, "GONE");
    put(2, "GONE");  // the same id online later in the table
    put(3, "ONLINE");
    ASSERT_TRUE(users::logout("GONE"));  // 1 logged out: free, id still present

    EXPECT_EQ(index_of(users::find_online("ONLINE")), 0);
    EXPECT_EQ(index_of(users::find_online("GONE")), 2);
    EXPECT_EQ(index_of(users::find("GONE")), 1);
    // The first free entry takes a new user.
    user_info record{};
    std::snprintf(record.user_id, sizeof record.user_id, "NEW");
    users::time_text now = "2026-01-01 00:00:00";
    ASSERT_TRUE(users::logon(record, now));
    EXPECT_EQ(index_of(users::find("NEW")), 1);
    EXPECT_EQ(users::find_online("NOBODY"), std::nullopt);
    EXPECT_EQ(users::find("NOBODY"), std::nullopt);

    for (int i = 4; i < users::USER_TABLE_SIZE; ++i) put(i, "FILL");
    std::snprintf(record.user_id, sizeof record.user_id, "ONE MORE");
    EXPECT_EQ(users::logon(record, now), std::nullopt) << "no free entry";
}

// The changes keep the table and its index of ids true: after each, the
// lookups find what the table holds (an index left behind by a change of
// an id would miss it or find the old one).
TEST_F(UserLookups, EachChangeKeepsTheLookupsTrue) {
    users::time_text first = "2026-01-01 00:00:00", later = "2026-01-01 00:09:00";
    user_info a{};
    std::snprintf(a.user_id, sizeof a.user_id, "A");
    a.addr = 1;
    ASSERT_TRUE(users::logon(a, first));
    a.addr = 2;
    const auto again = users::logon(a, later);  // a repeated logon
    ASSERT_TRUE(again);
    EXPECT_STREQ(again->logon_time, first) << "the first logon's time stays";
    EXPECT_EQ(again->addr, 2u);
    EXPECT_EQ(index_of(users::find_online("A")), 0);

    a.addr = 3;
    std::memset(a.last_time, 7, 4);
    const auto heard = users::refresh(a);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->addr, 3u);
    EXPECT_EQ(heard->last_time[0], 7);

    ASSERT_TRUE(users::logout("A"));
    EXPECT_EQ(users::find_online("A"), std::nullopt);
    EXPECT_EQ(index_of(users::find("A")), 0) << "offline, id kept";
    EXPECT_EQ(users::refresh(a), std::nullopt);

    user_info twelve{};
    std::memset(twelve.user_id, 'T', sizeof twelve.user_id);  // a host's id without its NUL
    ASSERT_TRUE(users::add_online(twelve));
    const auto off = users::take_off("TTTTTTTTTTT");
    ASSERT_TRUE(off);
    EXPECT_STREQ(off->user_id, "TTTTTTTTTTT");
    EXPECT_EQ(users::find("TTTTTTTTTTT"), std::nullopt);

    user_info reserved{};
    std::snprintf(reserved.user_id, sizeof reserved.user_id, "%s", RESERVED_USER_ID);
    ASSERT_TRUE(users::add_online(reserved));  // into A's entry, the first free one
    EXPECT_EQ(users::find("A"), std::nullopt);
    EXPECT_EQ(users::take_off_at(0), std::nullopt) << "the reserved id stays";
    EXPECT_EQ(users::take_off_at(1), std::nullopt) << "a free entry stays";
    EXPECT_EQ(index_of(users::find_online(RESERVED_USER_ID)), 0);
    ASSERT_TRUE(users::add_online(a));
    const auto closed = users::take_off_at(1);
    ASSERT_TRUE(closed);
    EXPECT_STREQ(closed->user_id, "A");
    EXPECT_EQ(users::find("A"), std::nullopt);
    users::reset();
    EXPECT_EQ(users::find(RESERVED_USER_ID), std::nullopt);
    EXPECT_EQ(users::find("A"), std::nullopt);
}

// The lookups go by an index of the ids; the table's definition is a scan
// in index order. Random verbs over a few ids (so that one id is in several
// entries, online and not) and a full table, each lookup after each verb
// checked against a scan of the entries themselves. An index that kept an
// entry under its old id, or lost the index order of one id's entries,
// fails here.
TEST_F(UserLookups, LookupsAgreeWithAScanAfterEveryChange) {
    const std::string ids[] = {"A", "B", "C", "13900000001", "13900000002", "", "X"};
    auto scan = [](const std::string& id, bool online_only) {
        for (int i = 0; i < users::USER_TABLE_SIZE; ++i) {
            user_info u{};
            users::copy_at(i, &u);
            if ((!online_only || u.online == 1) &&
                std::strncmp(u.user_id, id.c_str(), frames::ID_CHARS) == 0)
                return i;
        }
        return -1;
    };
    std::mt19937 rng(28);
    for (int i = 0; i < 450; ++i) put(i, ("F" + std::to_string(i)).c_str());  // others ahead
    users::time_text now = "2026-01-01 00:00:00";
    for (int step = 0; step < 4000; ++step) {
        const std::string& id = ids[rng() % 7];
        user_info u{};
        std::snprintf(u.user_id, sizeof u.user_id, "%s", id.c_str());
        switch (rng() % 6) {
            case 0: users::logon(u, now); break;
            case 1: users::add_online(u); break;  // the same id again, further on
            case 2: users::logout(id.c_str()); break;
            case 3: users::take_off(id.c_str()); break;
            case 4: users::take_off_at(static_cast<int>(rng() % users::USER_TABLE_SIZE)); break;
            case 5:
                if (rng() % 50 == 0) users::reset();
                break;
        }
        for (const std::string& look : ids) {
            ASSERT_EQ(index_of(users::find(look.c_str())), scan(look, false))
                << "step " << step << ", find " << look;
            ASSERT_EQ(index_of(users::find_online(look.c_str())), scan(look, true))
                << "step " << step << ", find_online " << look;
        }
    }
}

TEST_F(UserLookups, LoggedOutUserIsFoundByGetUserInfoButNotCounted) {
    put(0, "OUT");
    put(1, "IN");
    ASSERT_TRUE(users::logout("OUT"));
    user_info out;
    ASSERT_EQ(get_user_info("OUT", &out), 0);
    EXPECT_EQ(out.online, 0);
    EXPECT_EQ(get_online_user_amount(), 1);
}

TEST_F(UserLookups, ResetKeepsAddressesAndClearsTheRest) {
    for (int i = 0; i < 7; ++i) put(i, "BEFORE");
    user_info u{};
    u.logon_addr = 77;
    u.logon_port = 78;
    u.reserved1 = 79;
    u.reserved2 = 80;
    std::memset(u.logon_time, 'T', sizeof u.logon_time);
    std::memset(u.last_time, 0xEE, sizeof u.last_time);
    put(7, "KEEPADDR", u);
    users::reset();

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
    put(0, "GONE");
    user_info online{};
    online.logon_addr = 5;
    std::memset(online.logon_time, 'T', 19);
    put(1, "USER", online);
    ASSERT_TRUE(users::logout("GONE"));

    EXPECT_EQ(delete_one_user("GONE", 0), -1);  // not online
    EXPECT_EQ(delete_one_user("NOBODY", 0), -1);
    ASSERT_EQ(delete_one_user("USER", 123), 0);

    user_info after;
    ASSERT_TRUE(users::copy_at(1, &after));
    EXPECT_EQ(after.online, 0);
    for (char c : after.user_id) EXPECT_EQ(c, 0);
    EXPECT_EQ(after.addr, 1001u);  // other fields stay
    EXPECT_EQ(after.logon_addr, 5u);
    EXPECT_EQ(after.logon_time[0], 'T');
    EXPECT_EQ(delete_one_user("USER", 0), -1);  // already gone
}

}  // namespace
