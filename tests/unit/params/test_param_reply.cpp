// The walk of a parameter reply into the store, and GetParam reading it back.
#include "params/param_store.h"
#include "quarn_dll.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;
using values = std::map<std::uint32_t, bytes>;  // id -> what GetParam yields

// Eleven characters, so it fills bytes 4 to 14 of a reply with no NUL after it.
const char SENDER[] = "12345678901";
// Buffers are filled with this before a call; a byte that still holds it was not written.
constexpr std::uint8_t UNTOUCHED = 0xEE;

// Every id GetParam answers, with its smallest buffer; texts are zero-filled
// to the capacity.
constexpr bool TEXT = true;
// For a text the smallest buffer is its longest value plus a NUL: 8 characters of parameter 1 need
// 9. Two rows differ: parameter 18 needs room for the text it is turned into, so its tests work
// out the size themselves, and parameter 38 is plain bytes, always needing 128.
const struct {
    std::uint32_t id;
    std::int32_t smallest;
    bool text;
} PARAMS[] = {
    {1, 9, TEXT},    {2, 31, TEXT},    {3, 21, TEXT},   {4, 25, TEXT},   {5, 9, TEXT},
    {6, 12, TEXT},   {7, 2, false},    {8, 2, false},   {9, 2, false},   {10, 2, false},
    {11, 1, false},  {12, 2, false},   {13, 4, false},  {14, 129, TEXT}, {15, 2, false},
    {16, 2, false},  {17, 4, false},   {18, 7, TEXT},   {19, 1, false},  {20, 1, false},
    {21, 2, false},  {22, 2, false},   {23, 12, TEXT},  {24, 1, false},  {25, 1, false},
    {32, 4, false},  {33, 2, false},   {34, 2, false},  {35, 1, false},  {36, 2, false},
    {37, 1, false},  {38, 128, false}, {112, 25, TEXT}, {113, 14, TEXT}, {114, 25, TEXT},
    {115, 25, TEXT}, {116, 21, TEXT},  {117, 11, TEXT},
};

// The left side is a copy, so shared constants such as E7 can be joined without changing them.
bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// n value bytes 'a', 'b', ...
bytes chars(std::size_t n) {
    // After 'z' the letters start again. No byte is 0, so a text made here never ends early and
    // its full length shows when read back.
    bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>('a' + i % 26);
    return b;
}

bytes entry(std::uint8_t tag, const bytes& value) {
    // The length byte counts the tag and itself: two value bytes give 4, and 125 give 127, the
    // largest length a signed byte can hold.
    bytes e{tag, static_cast<std::uint8_t>(value.size() + 2)};
    e.insert(e.end(), value.begin(), value.end());
    return e;
}

// High byte first: 1040 is 0x0410 and is stored as 04 10.
void set_length(bytes& frame, std::uint32_t length) {
    frame[2] = static_cast<std::uint8_t>(length >> 8);
    frame[3] = static_cast<std::uint8_t>(length);
}

// A reply: header, the entries (raw bytes, so malformed ones fit), end byte.
bytes reply(const std::vector<bytes>& entries) {
    // The header is 7B, 0B, two length bytes and the 11 id bytes, so the first entry starts at
    // byte 15.
    bytes f(15);
    f[0] = 0x7B;
    f[1] = 0x0B;
    std::memcpy(f.data() + 4, SENDER, 11);
    for (const bytes& e : entries) f = f + e;
    f.push_back(0x7B);
    // Set last, because the length counts the end byte too: a reply without entries is 16 bytes
    // long.
    set_length(f, static_cast<std::uint32_t>(f.size()));
    return f;
}

// Gives a copy whose length field no longer matches its real size, for the tests of the two limits
// of the walk.
bytes with_length(bytes frame, std::uint32_t length) {
    set_length(frame, length);
    return frame;
}

// The first received bytes of the frame on the heap, followed by the single
// zero byte that the read call's buffer always has after them (at most 1040
// bytes in 1041): AddressSanitizer reports any read further on.
void walk(const bytes& frame, std::size_t received) {
    ASSERT_LE(received, frame.size());
    std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[received + 1]());
    std::memcpy(buf.get(), frame.data(), received);
    // The length comes from the frame's own bytes 2 and 3 while the received count is passed
    // separately, so a test can make the two disagree.
    params::walk_param_reply(buf.get(), (std::uint32_t{frame[2]} << 8) | frame[3],
                             static_cast<std::uint32_t>(received));
}

void walk(const bytes& frame) { walk(frame, frame.size()); }

// As the read call hands a reply over: the walk, then the sender's id.
void deliver(const bytes& frame, const char* sender = SENDER) {
    walk(frame);
    char id[12] = {};
    // At most 11 characters are copied into 12 zeroed bytes, so the id ends in a NUL even when the
    // sender fills all 11.
    for (std::size_t i = 0; i < 11 && sender[i] != '\0'; ++i) id[i] = sender[i];
    params::store_reply_user(id);
}

// GetParam with a roomy buffer: the bytes it reports.
bytes get(std::uint32_t id) {
    std::uint8_t buf[256];
    std::memset(buf, UNTOUCHED, sizeof buf);
    // The size goes in as the capacity and comes back as the length of the value. 256 is above
    // every smallest buffer in PARAMS, so a refusal here is never for lack of room.
    std::int32_t size = sizeof buf;
    EXPECT_EQ(GetParam(id, buf, &size), 0) << "id " << id;
    return bytes(buf, buf + size);
}

// Every parameter reads as expected, all others as empty or 0 (id 6, the
// sender, only when listed).
void expect_store(const values& expected, const std::string& what) {
    for (const auto& p : PARAMS) {
        const auto it = expected.find(p.id);
        // A walk alone does not set the sender, so an unlisted parameter 6 is not compared.
        if (it == expected.end() && p.id == 6) continue;
        const bytes got = get(p.id);
        if (it != expected.end()) {
            EXPECT_EQ(got, it->second) << what << ", id " << p.id;
        } else if (p.id == 18) {
            // Zero bytes still make a text: the data bits are stored less 5 and a stop code of 0
            // means 1, hence 0-5-1-0-0.
            EXPECT_EQ(got, text("0-5-1-0-0")) << what << ": all-zero line settings";
        } else {
            // Compares with as many zeros as were reported: none for an empty text, two for
            // parameter 7. Parameter 38 reports as many bytes as parameter 37 says, so it may be a
            // run of zeros.
            EXPECT_EQ(got, bytes(got.size(), 0)) << what << ", id " << p.id << " not empty";
        }
    }
}

// Declared first: it runs before any test delivers a reply.
TEST(ParamStore, EmptyAtLoad) {
    std::uint8_t buf[10];
    std::memset(buf, UNTOUCHED, sizeof buf);
    // One less than the buffer, so that its tenth byte shows a write past the capacity.
    std::int32_t size = 9;
    ASSERT_EQ(GetParam(1, buf, &size), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(bytes(buf, buf + 9), bytes(9, 0));
    EXPECT_EQ(buf[9], UNTOUCHED) << "zeroed past the capacity";

    std::memset(buf, UNTOUCHED, sizeof buf);
    // Refused although the text is empty: the room needed follows from the longest text the
    // parameter can hold, not from the one it holds now.
    size = 8;
    EXPECT_EQ(GetParam(1, buf, &size), -1);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(bytes(buf, buf + 10), bytes(10, UNTOUCHED));

    // Read on its own, because expect_store passes over parameter 6 when it is not listed.
    EXPECT_EQ(get(6), bytes{});
    expect_store({}, "at load");
}

// expected names only the parameters that must hold something; all the others are checked to be
// empty, so a value left over from the case before makes the next one fail.
struct walk_case {
    std::string what;
    bytes frame;
    values expected;
    std::size_t received = 0;  // 0: the whole frame
};

void run(const std::vector<walk_case>& cases) {
    for (const walk_case& c : cases) {
        // Only walks and does not store a sender, so the result shows what the entries alone did.
        walk(c.frame, c.received ? c.received : c.frame.size());
        expect_store(c.expected, c.what);
    }
}

// Three valid entries with different values. Placed after a broken entry, they show whether the
// walk went on: it must not have stored them.
const bytes E7 = entry(7, {0x00, 0x50});
const bytes E8 = entry(8, {0x00, 0x51});
const bytes E9 = entry(9, {0x00, 0x52});

TEST(ParamReply, WalkStopsAtTheFirstBrokenRule) {
    std::vector<bytes> thirty_six;
    // The values run from 1 to 35 under one tag, so parameter 7 ends up holding the number of
    // entries taken. The 36th has another tag and would show in parameter 8. The frame is only 160
    // bytes, so it is the count of entries that ends the walk, not the size.
    for (std::uint8_t i = 1; i <= 35; ++i) thirty_six.push_back(entry(7, {0x00, i}));
    thirty_six.push_back(E8);

    // A broken entry ends the walk but does not undo what came before it: with tag 26 in fourth
    // place, parameters 7, 8 and 9 stay and 10 is not reached. Lengths 0 and 1 are less than the
    // two bytes of tag and length themselves, so a walk that stepped on by them would stand still
    // or land inside the entry.
    std::vector<walk_case> cases = {
        {"empty parameter 1",
         reply({E7, entry(1, {}), entry(2, text("abc"))}),
         {{7, {0x00, 0x50}}}},
        {"parameter 2 before the empty 1",
         reply({E7, entry(2, text("abc")), entry(1, {})}),
         {{7, {0x00, 0x50}}, {2, text("abc")}}},
        {"tag 26 as the fourth entry",
         reply({E7, E8, E9, entry(26, {1}), entry(10, {0, 3})}),
         {{7, {0x00, 0x50}}, {8, {0x00, 0x51}}, {9, {0x00, 0x52}}}},
        {"three value bytes for parameter 7", reply({entry(7, {0x00, 0x50, 0x00}), E8}), {}},
        {"entry length 0", reply({{0x07, 0x00}, E8}), {}},
        {"entry length 1", reply({{0x07, 0x01, 0x00}, E8}), {}},
        // Read unsigned, these would be a 126- and a 128-character parameter 14.
        {"entry length 0x80", reply({bytes{0x0E, 0x80} + chars(126), E7}), {}},
        {"entry length 0x82", reply({bytes{0x0E, 0x82} + chars(128), E7}), {}},
        {"no entries", reply({}), {}},
        {"35 entries taken of 36", reply(thirty_six), {{7, {0x00, 35}}}},
    };

    // An unknown tag is not skipped by its length: E7 behind it must stay out of the store. 0x80
    // and 0xFF would turn negative if the tag were read as a signed byte.
    for (int tag : {0, 26, 31, 39, 111, 118, 0x2B, 0x3B, 0x4B, 0x5B, 0x7F, 0x80, 0xFF}) {
        cases.push_back({"tag " + std::to_string(tag),
                         reply({entry(static_cast<std::uint8_t>(tag), {0x00, 0x01}), E7}),
                         {}});
    }
    run(cases);
}

// What a refused value leaves behind depends on its kind: a number keeps what an earlier entry
// gave it, a text is emptied. Either way the walk ends there.
TEST(ParamReply, RepeatedTagsAndRefusedValues) {
    // In the case for parameter 38, five bytes are stored, then AA BB replaces the first two and
    // the empty entry none. With parameter 37 at 5, the value reads AA BB 33 44 55. Parameter 37
    // itself is kept up to 128; 0xC8 is 200 and reads 0.
    run({
        {"later entry wins",
         reply({entry(7, {0x00, 0x01}), entry(7, {0x12, 0x34})}),
         {{7, {0x12, 0x34}}}},
        {"shorter parameter 38 keeps the tail, empty changes nothing",
         reply({entry(37, {5}), entry(38, {0x11, 0x22, 0x33, 0x44, 0x55}), entry(38, {0xAA, 0xBB}),
                entry(38, {})}),
         {{37, {5}}, {38, {0xAA, 0xBB, 0x33, 0x44, 0x55}}}},
        {"refused number keeps its value",
         reply({entry(7, {0x12, 0x34}), entry(7, {0x56}), E8}),
         {{7, {0x12, 0x34}}}},
        {"refused text is emptied", reply({entry(2, text("abc")), entry(2, chars(31)), E7}), {}},
        {"empty parameter 1 empties it", reply({entry(1, text("abc")), entry(1, {}), E7}), {}},
        {"refused parameter 14 is emptied",
         reply({entry(14, chars(7)), entry(14, chars(5)), E7}),
         {}},
        {"switch 11", reply({entry(11, {0x05})}), {{11, {1}}}},
        {"37 above 128 reads 0", reply({entry(37, {0xC8})}), {}},
        {"37 at 128", reply({entry(37, {0x80})}), {{37, {0x80}}, {38, bytes(128, 0)}}},
        {"largest entry: 125 bytes of parameter 38",
         reply({entry(37, {125}), entry(38, chars(125)), E7}),
         {{37, {125}}, {38, chars(125)}, {7, {0x00, 0x50}}}},
        {"line settings",
         reply({entry(18, {0x00, 0x25, 0x80, 0x03, 0x00, 0x00, 0x01})}),
         {{18, text("9600-8-1-0-1")}}},
        {"line settings of 6 bytes",
         reply({entry(18, {0x00, 0x25, 0x80, 0x03, 0x00, 0x00}), E7}),
         {}},
    });
}

// Each tag takes exactly the sizes of its rule; any other ends the walk (the
// entry after it is not taken).
TEST(ParamReply, ValueSizesPerTag) {
    // Sizes are taken at the edges of each rule. Tags 18 and 38 are not in the table; other tests
    // cover them, since what they read back is not simply the bytes sent.
    struct rule {
        std::uint8_t tag;
        std::vector<std::size_t> accepted;
        std::vector<std::size_t> refused;
    };
    // Parameter 14 takes nothing or at least 7 bytes, and 125 is the most an entry can carry.
    // Parameter 1 is the text here that may not be empty.
    std::vector<rule> rules = {
        {1, {1, 8}, {0, 9}},       {2, {0, 30}, {31}},   {3, {0, 20}, {21}},
        {4, {0, 24}, {25}},        {5, {0, 8}, {9}},     {6, {11}, {0, 10, 12}},
        {14, {0, 7, 125}, {1, 6}}, {23, {0, 11}, {12}},  {112, {0, 24}, {25}},
        {113, {0, 13}, {14}},      {114, {0, 24}, {25}}, {115, {0, 24}, {25}},
        {116, {0, 20}, {21}},      {117, {0, 10}, {11}},
    };
    for (std::uint8_t tag : {7, 8, 9, 10, 12, 15, 16, 21, 22, 33, 34, 36})
        rules.push_back({tag, {2}, {0, 1, 3}});
    for (std::uint8_t tag : {13, 17, 32}) rules.push_back({tag, {4}, {0, 3, 5}});
    for (std::uint8_t tag : {11, 19, 20, 24, 25, 35, 37}) rules.push_back({tag, {1}, {0, 2}});

    for (const rule& r : rules) {
        // The entry behind the one under test needs a tag of its own; with 7 after 7 it would
        // overwrite the value being checked.
        const std::uint8_t next = r.tag == 7 ? 8 : 7;
        const bytes next_entry = entry(next, {0x00, 0x01});
        const std::string what = "tag " + std::to_string(r.tag) + ", size ";
        for (std::size_t n : r.accepted) {
            walk(reply({entry(r.tag, chars(n)), next_entry}));
            // chars(1) is 'a', 0x61. Parameter 11 is a switch and keeps any such value as 1, while
            // parameter 37 keeps 97 because that is not above 128.
            const bytes stored = r.tag == 11 ? bytes{1} : chars(n);
            expect_store({{r.tag, stored}, {next, {0x00, 0x01}}}, what + std::to_string(n));
        }
        for (std::size_t n : r.refused) {
            walk(reply({entry(r.tag, chars(n)), next_entry}));
            // An empty store proves two things at once: the value was not kept, and the valid
            // entry after it was not taken.
            expect_store({}, what + std::to_string(n) + " (refused)");
        }
    }
}

TEST(ParamReply, NumbersAreHeldInHostOrder) {
    walk(reply(
        {entry(7, {0x00, 0x50}), entry(13, {0x01, 0x02, 0x03, 0x04}), entry(15, {0xAB, 0xCD})}));
    // Read from the store itself: GetParam gives the bytes back in frame order, so it would not
    // show a number held the wrong way round.
    const params::param_store& s = params::store();
    EXPECT_EQ(s.param7, 0x0050u);
    EXPECT_EQ(s.param13, 0x01020304u);
    EXPECT_EQ(s.param15, 0xABCDu);
}

// The walk reads nothing beyond the bytes received or the length field,
// whichever ends first; an entry that runs past either is not taken, not
// even its part inside.
TEST(ParamReply, WalkStaysInsideTheBytesReceivedAndTheFrame) {
    // Parameter 7 starts at byte 15, 8 at 19 and 2 at 23. Cut to 26 bytes, the text has its tag,
    // its length and one character, and none of it may be stored. Cut to 20, the second entry has
    // its tag but no length byte.
    const bytes three = reply({E7, E8, entry(2, text("abcdef"))});
    // The largest datagram, entries up to its last byte and no end byte.
    std::vector<bytes> entries = {entry(37, {125})};
    // 15 header bytes, 3 for parameter 37, 8 times 127 and a last entry of 6 make 1040. That last
    // entry rewrites the first four letters with the same letters, so parameter 38 still reads
    // chars(125).
    for (int i = 0; i < 8; ++i) entries.push_back(entry(38, chars(125)));
    entries.push_back(entry(38, chars(4)));
    // With FFFF in the length field only the received count can stop the walk. The end byte is
    // dropped, so the last entry ends exactly where the received bytes do.
    bytes largest = with_length(reply(entries), 0xFFFF);
    largest.pop_back();
    ASSERT_EQ(largest.size(), 1040u);
    // An entry may end exactly at the length field: 23 still takes E8, while 25 cuts E9 in half
    // and leaves it out. A length field of 15 covers the header alone, so nothing is taken.
    run({
        {"entry runs past the received bytes",
         three,
         {{7, {0x00, 0x50}}, {8, {0x00, 0x51}}},
         15 + 4 + 4 + 3},
        {"received bytes end inside the tag and length", three, {{7, {0x00, 0x50}}}, 15 + 4 + 1},
        {"length field beyond the received bytes",
         with_length(reply({E7, E8}), 200),
         {{7, {0x00, 0x50}}, {8, {0x00, 0x51}}}},
        {"entry runs past the length field",
         with_length(reply({E7, E8, E9}), 15 + 4 + 4 + 2),
         {{7, {0x00, 0x50}}, {8, {0x00, 0x51}}}},
        {"entry ends at the length field",
         with_length(reply({E7, E8, E9}), 15 + 4 + 4),
         {{7, {0x00, 0x50}}, {8, {0x00, 0x51}}}},
        {"length field 15", with_length(reply({E7}), 15), {}},
        {"1040 entry bytes, length field FFFF", largest, {{37, {125}}, {38, chars(125)}}},
    });
}

TEST(ParamReply, EveryReplyReplacesTheStore) {
    deliver(reply({entry(2, text("abc")), E7, entry(37, {3}), entry(38, {1, 2, 3}),
                   entry(18, {0x00, 0x25, 0x80, 0x03, 0x00, 0x00, 0x01})}));
    expect_store({{2, text("abc")},
                  {7, {0x00, 0x50}},
                  {37, {3}},
                  {38, {1, 2, 3}},
                  {18, text("9600-8-1-0-1")},
                  {6, text(SENDER)}},
                 "first reply");

    // One entry and a shorter sender: anything left of the first reply, be it a text, the line
    // settings or the tail of the 11-character id, would show below.
    deliver(reply({E8}), "ABC");
    expect_store({{8, {0x00, 0x51}}, {6, text("ABC")}}, "second reply");
}

TEST(ParamReply, Parameter6IsTheSenderWhateverTheReplyCarried) {
    // The walk accepts this entry, as it has exactly 11 bytes; the sender's id stored after it
    // must replace it.
    deliver(reply({entry(6, text("99999999999"))}));
    std::uint8_t buf[12];
    std::int32_t size = sizeof buf;
    ASSERT_EQ(GetParam(6, buf, &size), 0);
    EXPECT_EQ(size, 11);
    EXPECT_STREQ(reinterpret_cast<const char*>(buf), SENDER);
}

// ---- GetParam ----------------------------------------------------------------

// With every text at its longest: a capacity one below the smallest buffer
// is refused without a write; at the smallest (and above) a text fills the
// capacity with zeros, a number touches only its own bytes.
TEST(GetParam, SmallestBuffers) {
    // Parameter 37 is 125, so parameter 38 reports 125 bytes, three fewer than the 128 of room it
    // asks for; those three must stay untouched.
    deliver(reply({entry(1, chars(8)), entry(2, chars(30)), entry(3, chars(20)),
                   entry(4, chars(24)), entry(5, chars(8)), entry(14, chars(125)),
                   entry(23, chars(11)), entry(112, chars(24)), entry(113, chars(13)),
                   entry(114, chars(24)), entry(115, chars(24)), entry(116, chars(20)),
                   entry(117, chars(10)), entry(7, {0x12, 0x34}), entry(13, {1, 2, 3, 4}),
                   entry(11, {1}), entry(37, {125}), entry(38, chars(125))}));
    for (const auto& p : PARAMS) {
        if (p.id == 18) continue;  // its text decides (below)
        // The negative capacities must be refused too; read as unsigned they would pass for huge
        // buffers.
        for (std::int32_t capacity : {p.smallest - 1, std::int32_t{-1}, std::int32_t{-200}}) {
            std::uint8_t buf[300];
            std::memset(buf, UNTOUCHED, sizeof buf);
            std::int32_t size = capacity;
            EXPECT_EQ(GetParam(p.id, buf, &size), -1) << "id " << p.id << " cap " << capacity;
            EXPECT_EQ(size, capacity) << "id " << p.id;
            EXPECT_EQ(bytes(buf, buf + sizeof buf), bytes(sizeof buf, UNTOUCHED)) << "id " << p.id;
        }
        // The value as read with plenty of room, to compare with what the tighter buffers yield.
        const bytes value = get(p.id);
        for (std::int32_t capacity : {p.smallest, p.smallest + 8}) {
            std::uint8_t buf[300];
            std::memset(buf, UNTOUCHED, sizeof buf);
            std::int32_t size = capacity;
            ASSERT_EQ(GetParam(p.id, buf, &size), 0) << "id " << p.id << " cap " << capacity;
            ASSERT_EQ(size, static_cast<std::int32_t>(value.size())) << "id " << p.id;
            EXPECT_EQ(bytes(buf, buf + size), value) << "id " << p.id;
            // With 17 bytes of room, parameter 1 writes its 8 characters and zeros up to byte 17.
            // With 10 bytes of room, parameter 7 writes 2 and leaves the other 8 alone.
            const std::int32_t zeroed = p.text ? capacity : size;
            EXPECT_EQ(bytes(buf + size, buf + zeroed), bytes(zeroed - size, 0)) << "id " << p.id;
            EXPECT_EQ(bytes(buf + zeroed, buf + sizeof buf), bytes(sizeof buf - zeroed, UNTOUCHED))
                << "id " << p.id << " cap " << capacity;
        }
    }
    // The loop compares GetParam only with itself; these two compare it with what the reply
    // carried.
    EXPECT_EQ(get(13), (bytes{1, 2, 3, 4}));
    EXPECT_EQ(get(14), chars(125));
}

TEST(GetParam, SerialLineSettingsText) {
    // Three bytes of baud, then data bits less 5, stop bits, parity and the last number as it is:
    // 01 C2 00 is 115200. Different codes can read alike: stop codes 01 and 04 both give 2, parity
    // codes 10 and 18 both give 2. Data bits FF plus 5 is 260, which wraps to 4.
    struct {
        bytes stored;
        std::string text;
    } cases[] = {
        {{0x00, 0x25, 0x80, 0x03, 0x00, 0x00, 0x01}, "9600-8-1-0-1"},
        {{0x00, 0x25, 0x80, 0x03, 0x04, 0x18, 0x02}, "9600-8-2-2-2"},
        {{0x00, 0x25, 0x80, 0x03, 0x04, 0x08, 0x02}, "9600-8-2-1-2"},
        {{0x01, 0xC2, 0x00, 0x00, 0x01, 0x10, 0x00}, "115200-5-2-2-0"},
        // Data bits wrap at 256; the longest text there is.
        {{0xFF, 0xFF, 0xFF, 0xFA, 0x04, 0x18, 0xFF}, "16777215-255-2-2-255"},
        {{0x00, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x03}, "1-4-1-0-3"},
    };
    for (const auto& c : cases) {
        deliver(reply({entry(18, c.stored)}));
        const std::int32_t len = static_cast<std::int32_t>(c.text.size());
        // The room needed follows from the text now stored: its length and a NUL.
        for (std::int32_t capacity : {len + 1, len + 8}) {
            std::uint8_t buf[40];
            std::memset(buf, UNTOUCHED, sizeof buf);
            std::int32_t size = capacity;
            ASSERT_EQ(GetParam(18, buf, &size), 0) << c.text;
            EXPECT_EQ(size, len);
            EXPECT_EQ(bytes(buf, buf + len), text(c.text));
            EXPECT_EQ(bytes(buf + len, buf + capacity), bytes(capacity - len, 0)) << c.text;
            EXPECT_EQ(buf[capacity], UNTOUCHED) << c.text;
        }
        // A capacity of len has no room for the NUL, and 6 is even less than the 7 bytes stored.
        for (std::int32_t capacity : {len, 6}) {
            std::uint8_t buf[40];
            std::memset(buf, UNTOUCHED, sizeof buf);
            std::int32_t size = capacity;
            EXPECT_EQ(GetParam(18, buf, &size), -1) << c.text << " cap " << capacity;
            EXPECT_EQ(size, capacity);
            EXPECT_EQ(bytes(buf, buf + sizeof buf), bytes(sizeof buf, UNTOUCHED));
        }
    }
    deliver(reply({entry(18, {0x00, 0x25, 0x80, 0x03, 0x00, 0x00, 0x01})}));
    std::uint8_t buf[16];
    // More than the 7 bytes stored, yet still too little for the text.
    std::int32_t size = 10;
    EXPECT_EQ(GetParam(18, buf, &size), -1) << "9600-8-1-0-1 needs 13 bytes";
}

TEST(GetParam, Parameter38CountsByParameter37) {
    const bytes twelve = chars(12);
    // Parameter 37 sets how many bytes are reported, not how many arrived: with 10 announced and 3
    // sent, seven zeros follow. A stored 200 counts as 0. The capacity must be 128 in every case,
    // even when nothing would be written.
    struct {
        std::string what;
        std::vector<bytes> entries;
        std::int32_t capacity;
        std::int32_t result;
        bytes value;
    } cases[] = {
        {"37 at 10", {entry(37, {10}), entry(38, twelve)}, 128, 0, chars(10)},
        {"37 at 10, 38 shorter",
         {entry(37, {10}), entry(38, {1, 2, 3})},
         128,
         0,
         {1, 2, 3, 0, 0, 0, 0, 0, 0, 0}},
        {"37 at 0", {entry(37, {0}), entry(38, twelve)}, 128, 0, {}},
        {"37 above 128", {entry(37, {200}), entry(38, twelve)}, 128, 0, {}},
        {"37 at 128", {entry(37, {128}), entry(38, chars(125))}, 128, 0, chars(125) + bytes(3, 0)},
        {"capacity 127", {entry(37, {10}), entry(38, twelve)}, 127, -1, {}},
        {"capacity 127, 37 at 0", {entry(37, {0})}, 127, -1, {}},
    };
    for (const auto& c : cases) {
        deliver(reply(c.entries));
        std::uint8_t buf[200];
        std::memset(buf, UNTOUCHED, sizeof buf);
        std::int32_t size = c.capacity;
        ASSERT_EQ(GetParam(38, buf, &size), c.result) << c.what;
        // After a refusal nothing may be written, so the whole buffer is compared with the fill
        // byte.
        const std::int32_t written = c.result == 0 ? static_cast<std::int32_t>(c.value.size()) : 0;
        EXPECT_EQ(size, c.result == 0 ? written : c.capacity) << c.what;
        EXPECT_EQ(bytes(buf, buf + written), c.value) << c.what;
        EXPECT_EQ(bytes(buf + written, buf + sizeof buf), bytes(sizeof buf - written, UNTOUCHED))
            << c.what << ": only n bytes are written";
    }
}

TEST(GetParam, RefusesIdsWithoutAParameterAndNullPointers) {
    deliver(reply({entry(1, text("abc"))}));
    // 0x101 has the low byte 1, and parameter 1 was filled above: an id cut down to 8 bits would
    // be answered instead of refused.
    for (std::uint32_t id : {0u, 26u, 27u, 31u, 39u, 111u, 118u, 0x101u, 0xFFFFFFFFu}) {
        std::uint8_t buf[256];
        std::memset(buf, UNTOUCHED, sizeof buf);
        std::int32_t size = sizeof buf;
        EXPECT_EQ(GetParam(id, buf, &size), -1) << "id " << id;
        EXPECT_EQ(size, 256);
        EXPECT_EQ(bytes(buf, buf + sizeof buf), bytes(sizeof buf, UNTOUCHED)) << "id " << id;
    }
    std::uint8_t buf[16];
    std::int32_t size = sizeof buf;
    // A null buffer leaves the size as it was, and a null size is refused as well.
    EXPECT_EQ(GetParam(1, nullptr, &size), -1);
    EXPECT_EQ(size, 16);
    EXPECT_EQ(GetParam(1, buf, nullptr), -1);
}

}  // namespace
