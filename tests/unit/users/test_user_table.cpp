// The user table through the exported functions, as a host uses it.
#include "quarn_dll.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

// Zeroing the whole record first gives every field a known value, since the tests here compare
// entries byte for byte. snprintf cuts a longer id so that its NUL still fits.
user_info make_user(const char* id, uint32_t addr, uint16_t port, uint8_t online = 1) {
    user_info u;
    std::memset(&u, 0, sizeof u);
    std::snprintf(u.user_id, sizeof u.user_id, "%s", id);
    u.addr = addr;
    u.port = port;
    u.online = online;
    return u;
}

bool all_zero(const user_info& u) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&u);
    for (size_t i = 0; i < sizeof u; ++i)
        if (p[i] != 0) return false;
    return true;
}

// First in this binary, before any fixture clears it: the table as loaded.
TEST(UserTableAtLoad, EveryEntryIsZero) {
    EXPECT_EQ(get_online_user_amount(), 0);
    user_info u;
    // The 0xAA fill makes the check mean something: zeros found afterwards were written by
    // get_user_at, not left over in the local record.
    std::memset(&u, 0xAA, sizeof u);
    ASSERT_EQ(get_user_at(0, &u), 0);
    EXPECT_TRUE(all_zero(u));
    ASSERT_EQ(get_user_at(499, &u), 0);
    EXPECT_TRUE(all_zero(u));
}

class UserTable : public ::testing::Test {
protected:
    // The table is shared by the whole process, so each case must empty it or it would find
    // entries of the one before. A failed assertion here also keeps the test body from running.
    void SetUp() override { ASSERT_EQ(DeleteAllUser(), 0); }
};

TEST_F(UserTable, MaxAmountAndIndexBounds) {
    user_info u;
    EXPECT_EQ(get_max_user_amount(), 500);
    EXPECT_EQ(get_user_at(499, &u), 0);
    EXPECT_EQ(get_user_at(500, &u), -1);
    // 0xFFFFFFFF is -1 when read as a signed 32-bit index, and would then slip under a check
    // against 500 alone.
    EXPECT_EQ(get_user_at(0xFFFFFFFFu, &u), -1);
    EXPECT_EQ(get_user_at(0, nullptr), -1);
}

TEST_F(UserTable, AddedRecordIsCopiedWholeAndMarkedOnline) {
    // The caller's online value must not matter: 0, 1 and 7 are all stored as 1. The table is
    // emptied on each round so that the record lands at index 0 again.
    for (uint8_t online : {0, 1, 7}) {
        ASSERT_EQ(DeleteAllUser(), 0);
        user_info in = make_user("13800000001", 0x7F000001u, 6000, online);
        in.logon_addr = 0x0A000005u;
        in.logon_port = 7000;
        std::snprintf(in.logon_time, sizeof in.logon_time, "2026-12-22 10:00:00");
        in.reserved1 = 0xBEEF;
        in.reserved2 = 0x5A;
        const uint32_t t = 1766400000u;
        std::memcpy(in.last_time, &t, 4);
        ASSERT_EQ(AddOneUser(&in), 0);

        user_info out;
        ASSERT_EQ(get_user_at(0, &out), 0);
        // Expected is the input with only online changed, so the memcmp below catches any other
        // field that was lost or altered on the way.
        user_info expected = in;
        expected.online = 1;
        EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0) << "online " << int(online);
        EXPECT_EQ(get_online_user_amount(), 1);
    }
}

TEST_F(UserTable, BothNamesAddAndDeleteAlike) {
    user_info a = make_user("A", 1, 1);
    ASSERT_EQ(AddOneUser(&a), 0);
    // The same record through the other name takes a second entry in the same table, hence the
    // count of 2.
    ASSERT_EQ(add_one_user(&a), 0);
    EXPECT_EQ(get_online_user_amount(), 2);
    EXPECT_EQ(add_one_user(nullptr), -1);
    EXPECT_EQ(AddOneUser(nullptr), -1);
    ASSERT_EQ(delete_all_user(), 0);
    EXPECT_EQ(get_online_user_amount(), 0);
}

TEST_F(UserTable, FullTableRefusesTheNextAddAndChangesNothing) {
    char id[12];
    for (int i = 0; i < 500; ++i) {
        std::snprintf(id, sizeof id, "U%d", i);
        // Id and address both follow from the index (entry 499 holds U499 and 599), so the second
        // loop can tell an overwritten or moved entry from an untouched one.
        user_info u = make_user(id, 100u + i, 1);
        ASSERT_EQ(AddOneUser(&u), 0) << i;
    }
    EXPECT_EQ(get_online_user_amount(), 500);
    user_info extra = make_user("EXTRA", 9, 9);
    EXPECT_EQ(AddOneUser(&extra), -1);
    user_info out;
    EXPECT_EQ(get_user_info("EXTRA", &out), -1);
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(get_user_at(i, &out), 0);
        std::snprintf(id, sizeof id, "U%d", i);
        ASSERT_STREQ(out.user_id, id);
        ASSERT_EQ(out.addr, 100u + i);
    }
}

TEST_F(UserTable, DuplicateIdsMakeTwoEntriesAndLookupsFindTheLowerIndex) {
    user_info first = make_user("SAME", 1, 10);
    user_info second = make_user("SAME", 2, 20);
    ASSERT_EQ(AddOneUser(&first), 0);
    // An id already online is not refused or merged. The lookup must return address 1 from entry
    // 0, not 2 from entry 1.
    ASSERT_EQ(AddOneUser(&second), 0);
    EXPECT_EQ(get_online_user_amount(), 2);
    user_info out;
    ASSERT_EQ(get_user_info("SAME", &out), 0);
    EXPECT_EQ(out.addr, 1u);
}

TEST_F(UserTable, GetUserInfoComparesAtMostElevenCharacters) {
    user_info u = make_user("12345678901", 42, 1);
    ASSERT_EQ(AddOneUser(&u), 0);
    user_info short_id = make_user("ABCDE", 43, 1);
    ASSERT_EQ(AddOneUser(&short_id), 0);

    struct {
        const char* id;
        int32_t result;
        uint32_t addr;
    } cases[] = {
        {"12345678901", 0, 42},
        {"12345678901XYZ", 0, 42},  // longer id: its first 11 characters
                                    // count
        {"1234567890", -1, 0},      // a prefix is another id
        {"ABCDE", 0, 43},
        {"ABCDEF", -1, 0},
        {"ABCD", -1, 0},
    };
    // A match needs the first 11 characters to agree, with a shorter id's NUL counting as one.
    // 12345678901XYZ is cut to the stored id, while 1234567890 ends where the stored id still has
    // a 1.
    for (const auto& c : cases) {
        user_info out;
        std::memset(&out, 0, sizeof out);
        EXPECT_EQ(get_user_info(c.id, &out), c.result) << c.id;
        // A refused lookup is checked by its result alone, so the 0 address in those rows is only
        // a filler.
        if (c.result == 0) {
            EXPECT_EQ(out.addr, c.addr) << c.id;
        }
    }
    user_info out;
    EXPECT_EQ(get_user_info(nullptr, &out), -1);
    EXPECT_EQ(get_user_info("ABCDE", nullptr), -1);
}

TEST_F(UserTable, EmptyIdFindsTheFirstFreeEntry) {
    user_info out;
    // An empty id is compared like any other and equals the zeroed id of entry 0, so the call
    // succeeds with a record that is not a user.
    ASSERT_EQ(get_user_info("", &out), 0);  // every entry is empty
    EXPECT_TRUE(all_zero(out));

    char id[12];
    for (int i = 0; i < 500; ++i) {
        std::snprintf(id, sizeof id, "U%d", i);
        user_info u = make_user(id, 1, 1);
        ASSERT_EQ(AddOneUser(&u), 0);
    }
    EXPECT_EQ(get_user_info("", &out), -1);  // no entry has an empty id
}

TEST_F(UserTable, DeleteOneUserRefusesWhileTheServiceIsStopped) {
    user_info u = make_user("ONLINE", 5, 5);
    ASSERT_EQ(AddOneUser(&u), 0);
    // The id is online, so the refusal comes from the stopped service and not from a failed
    // lookup. The entry must then still be there and online.
    EXPECT_EQ(delete_one_user("ONLINE", 0), -1);
    EXPECT_EQ(delete_one_user(nullptr, 0), -1);
    user_info out;
    ASSERT_EQ(get_user_info("ONLINE", &out), 0);
    EXPECT_EQ(out.online, 1);
    EXPECT_EQ(get_online_user_amount(), 1);
}

TEST_F(UserTable, DeleteAllUserZeroesEveryByte) {
    // Nonzero values go into the address, port, logon time and reserved fields because
    // users::reset keeps some of those, whereas this call must clear them all.
    user_info u = make_user("X", 0xFFFFFFFFu, 0xFFFF);
    std::memset(u.logon_time, 'x', sizeof u.logon_time);
    u.reserved1 = 1;
    u.reserved2 = 1;
    ASSERT_EQ(AddOneUser(&u), 0);
    ASSERT_EQ(DeleteAllUser(), 0);
    for (uint32_t i = 0; i < 500; ++i) {
        user_info out;
        ASSERT_EQ(get_user_at(i, &out), 0);
        ASSERT_TRUE(all_zero(out)) << i;
    }
}

}  // namespace
