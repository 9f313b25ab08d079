// The number an id folds to must be the same for ids that compare equal
// (over 11 characters, stopping at the first NUL), whatever follows the NUL;
// the lookups by id rely on it to pass over every other id.
#include "frames/id_fold.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

bool same(const char* a, const char* b) { return std::strncmp(a, b, 11) == 0; }

TEST(IdFold, EqualIdsFoldAlikeAndOthersApart) {
    struct row {
        const char stored[12];
        const char* id;
        bool equal;
    };
    const row rows[] = {
        {"13912345678", "13912345678", true},
        {"13912345678", "13912345679", false},  // the last character
        {"13912345678", "23912345678", false},  // the first
        {"AB\0xyzxyzxy", "AB", true},           // bytes after the NUL do not count
        {"AB\0xyzxyzxy", "ABx", false},
        {"ABC", "AB", false},
        {"", "", true},
        {"", "A", false},
        {"1391234567", "13912345678", false},   // shorter by one
        {"13912345678", "139123456789", true},  // only 11 characters count
        {"1234567\0abc", "1234567", true},      // the NUL inside the first word
        {"12345678\0bc", "12345678", true},     // the NUL in the second word
    };
    for (const row& r : rows) {
        ASSERT_EQ(same(r.stored, r.id), r.equal) << r.id;  // the table itself
        EXPECT_EQ(frames::id_fold(r.stored) == frames::id_fold(r.id), r.equal)
            << r.stored << " / " << r.id;
    }
}

// Random ids over a small alphabet with NULs, so that equal ids with
// different bytes after their NUL come up often.
TEST(IdFold, AgreesWithTheFullComparison) {
    std::mt19937 rng(7);
    const char alphabet[] = {'a', 'b', '\0'};
    int equal = 0;
    int unequal_alike = 0;
    for (int n = 0; n < 200000; ++n) {
        char a[12], b[13];
        for (char& c : a) c = alphabet[rng() % 3];
        for (char& c : b) c = alphabet[rng() % 3];
        b[12] = '\0';
        const bool eq = same(a, b);
        const bool alike = frames::id_fold(a) == frames::id_fold(b);
        equal += eq;
        if (eq) {
            ASSERT_TRUE(alike) << n;
        }
        unequal_alike += !eq && alike;
    }
    EXPECT_GT(equal, 1000);
    EXPECT_EQ(unequal_alike, 0);  // different ids that fold alike: none here
}

}  // namespace
