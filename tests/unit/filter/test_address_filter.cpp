// The address filter list and the custom bind address, through the exports.
#include "quarn_dll.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

// An address in network byte order: the first octet first in memory.
uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t octets[4] = {a, b, c, d};
    uint32_t v;
    std::memcpy(&v, octets, sizeof v);
    return v;
}

// The list is process-wide: every test starts with it empty.
class AddressFilter : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }

    static void clear() {
        for (int32_t i = 0; i < 4; ++i)
            if (GetIP(i) != 0) DelFilterIP(GetIP(i));
        DelFilterIP(0);  // entry 0, also when it holds a 0.0.x.x address
        SetCustomIP(0);
        ASSERT_EQ(GetFilterIPCount(), 0);
    }
};

TEST_F(AddressFilter, AnEntryMatchesItsSixteenBitPrefix) {
    ASSERT_EQ(AddFilterIP(ip(192, 168, 1, 10)), 0);
    EXPECT_EQ(GetIP(0), ip(192, 168, 1, 10));  // kept whole, as given

    EXPECT_EQ(FindFilterIP(ip(192, 168, 1, 10)), 0);
    EXPECT_EQ(FindFilterIP(ip(192, 168, 200, 3)), 0);
    EXPECT_EQ(FindFilterIP(ip(192, 169, 1, 10)), -1);
    EXPECT_EQ(FindFilterIP(ip(193, 168, 1, 10)), -1);
    EXPECT_EQ(FindFilterIP(ip(1, 10, 192, 168)), -1);

    EXPECT_EQ(AddFilterIP(ip(192, 168, 5, 5)), -1);
    EXPECT_EQ(GetFilterIPCount(), 1);

    // Deleting by any address of the prefix empties the entry.
    EXPECT_EQ(DelFilterIP(ip(10, 0, 0, 1)), -1);
    EXPECT_EQ(DelFilterIP(ip(192, 168, 9, 9)), 0);
    EXPECT_EQ(GetIP(0), 0u);
    EXPECT_EQ(FindFilterIP(ip(192, 168, 1, 10)), -1);
}

TEST_F(AddressFilter, FourEntriesThatNeverMoveAndEmptiedOnesAreReusedFirst) {
    const uint32_t addrs[4] = {ip(10, 1, 0, 1), ip(10, 2, 0, 1), ip(172, 16, 0, 1),
                               ip(192, 168, 0, 1)};
    EXPECT_EQ(FindFilterIP(0), 0);
    for (uint32_t a : addrs) EXPECT_EQ(AddFilterIP(a), 0);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(GetIP(i), addrs[i]);
    EXPECT_EQ(GetFilterIPCount(), 4);
    EXPECT_EQ(FindFilterIP(0), -1);
    EXPECT_EQ(AddFilterIP(ip(8, 8, 8, 8)), -1);

    EXPECT_EQ(DelFilterIP(addrs[1]), 0);
    EXPECT_EQ(GetFilterIPCount(), 3);
    EXPECT_EQ(GetIP(1), 0u);
    EXPECT_EQ(GetIP(2), addrs[2]);
    EXPECT_EQ(FindFilterIP(0), 1);

    EXPECT_EQ(AddFilterIP(ip(8, 8, 8, 8)), 0);
    EXPECT_EQ(GetIP(1), ip(8, 8, 8, 8));
    EXPECT_EQ(GetFilterIPCount(), 4);
}

TEST_F(AddressFilter, AddingZeroIsRefusedAndChangesNothing) {
    EXPECT_EQ(AddFilterIP(0), -1);
    EXPECT_EQ(GetFilterIPCount(), 0);
    for (uint8_t b = 1; b <= 4; ++b) ASSERT_EQ(AddFilterIP(ip(10, b, 0, 0)), 0);
    EXPECT_EQ(AddFilterIP(0), -1);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(GetIP(i), ip(10, static_cast<uint8_t>(i + 1), 0, 0));
}

TEST_F(AddressFilter, DeletingZeroEmptiesEntryZeroOnly) {
    ASSERT_EQ(AddFilterIP(ip(10, 1, 0, 1)), 0);
    ASSERT_EQ(AddFilterIP(ip(10, 2, 0, 1)), 0);
    ASSERT_EQ(AddFilterIP(ip(10, 3, 0, 1)), 0);

    EXPECT_EQ(DelFilterIP(0), 0);
    EXPECT_EQ(GetIP(0), 0u);
    EXPECT_EQ(GetIP(1), ip(10, 2, 0, 1));
    EXPECT_EQ(GetIP(2), ip(10, 3, 0, 1));
    EXPECT_EQ(GetFilterIPCount(), 2);

    EXPECT_EQ(DelFilterIP(0), 0);  // already empty
    EXPECT_EQ(GetFilterIPCount(), 2);
}

TEST_F(AddressFilter, ZeroPrefixEntriesCountButNeverMatch) {
    ASSERT_EQ(AddFilterIP(ip(0, 0, 1, 2)), 0);
    EXPECT_EQ(GetFilterIPCount(), 1);
    EXPECT_EQ(GetIP(0), ip(0, 0, 1, 2));
    EXPECT_EQ(FindFilterIP(ip(0, 0, 1, 2)), -1);
    EXPECT_EQ(FindFilterIP(ip(0, 0, 9, 9)), -1);
    EXPECT_EQ(FindFilterIP(0), 1);  // the entry is not empty
    EXPECT_EQ(DelFilterIP(ip(0, 0, 1, 2)), -1);

    // One zero octet is not a zero prefix.
    ASSERT_EQ(AddFilterIP(ip(0, 5, 1, 2)), 0);
    EXPECT_EQ(FindFilterIP(ip(0, 5, 7, 7)), 1);
    ASSERT_EQ(AddFilterIP(ip(5, 0, 1, 2)), 0);
    EXPECT_EQ(FindFilterIP(ip(5, 0, 7, 7)), 2);
}

TEST_F(AddressFilter, GetIPOutsideTheListIsZero) {
    for (uint8_t b = 1; b <= 4; ++b) ASSERT_EQ(AddFilterIP(ip(10, b, 0, 0)), 0);
    EXPECT_EQ(GetIP(3), ip(10, 4, 0, 0));
    for (int32_t index : {4, 5, 100, -1, INT_MIN, INT_MAX}) EXPECT_EQ(GetIP(index), 0u) << index;
}

// No start in this binary: nothing has bound yet, and setting the custom
// bind address does not change the address bound to.
TEST_F(AddressFilter, CurrentAddressIsZeroBeforeAnyStart) {
    EXPECT_EQ(GetCurrentIP(), 0u);
    SetCustomIP(ip(127, 0, 0, 1));
    EXPECT_EQ(GetCurrentIP(), 0u);
}

}  // namespace
