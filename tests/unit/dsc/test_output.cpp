// quarn-dsc's lines: a record's line built in one buffer (--json and the
// readable form) holds exactly the bytes that the formats (docs/json.md) and
// the lines before it gave; and the log's writes, kept and written once per
// flush, say a full disk in words and count what it lost.
// Mutations: the two hex digits of a \u00XX escape swapped fails the table;
// the log's close without its flush fails KeptLinesAreWritten...
#include "tools/quarn-dsc/log_file.h"
#include "tools/quarn-dsc/record_view.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

// Checks byte for byte what the output code makes of a record, and when kept log lines reach their
// file. build_record() turns a case of record_cases() into a data_record and a user_info; these
// are rendered as JSON and as readable text and compared with the entry of EXPECTED at the same
// index. The two tables therefore go in step, and a case added to one needs its partner at the
// same place in the other. Parameter values and an overlong length have tests of their own, with
// the expected text beside them. The log tests use mkstemp and /dev/full, so Windows builds leave
// them out.
struct record_case {
    const char* name;
    std::string id;    // up to 12 bytes, copied as they stand
    std::string time;  // up to 20 bytes
    unsigned type;
    std::string payload;  // copied into data
    int len;              // data_len; -1: the payload's length
    bool known;           // a table entry for the sender
};

// The name repeats that of the case, so that a row put in the wrong place is reported as such and
// not as a puzzling difference in the text. The readable form carries no line end.
struct expected_lines {
    const char* name;
    const char* json;
    const char* readable;
};
// Order matters, since EXPECTED is matched by index. Payloads with a NUL inside are built with an
// explicit length: "\x00\x7f..." given as a plain literal would end at its first byte and make an
// empty payload.
const std::vector<record_case>& record_cases() {
    static const std::vector<record_case> cases = {
        {"logon", "13900000001", "2026-12-25 10:00:00", 0x01, "", -1, true},
        {"plain data", "13900000001", "2026-12-25 10:00:01", 0x09, "hello", -1, true},
        {"bytes that are not UTF-8", "13900000002", "2026-12-25 10:00:02", 0x09,
         std::string("\x00\x7f\xff\xc3\xa9\"\\\n\x01", 9), -1, true},
        {"UTF-8 with controls", "13900000003", "2026-12-25 10:00:03", 0x09,
         "\xc3\xa9\t\"x\\\r\n\x01\x1f", -1, false},
        {"id of odd bytes",
         std::string("\x01\xff"
                     "a\"b",
                     5),
         "2026-12-25 10:00:04", 0x0B, "r", -1, false},
        {"unknown type, empty id", "", "2026-12-25 10:00:05", 0x42, "", -1, false},
        {"id and time without NUL", "ABCDEFGHIJKL", "2026-12-25 10:00:07xy", 0x02, "", -1, true},
        {"not online", "13900000005", "2026-12-25 10:00:08", RECORD_DATA_NOT_ONLINE, "zz", -1,
         false},
        {"data reply", "13900000006", "2026-12-25 10:00:09", 0x05, "ok", -1, true},
        {"every record type", "1", "2026-12-25 10:00:10", 0x13, "n", -1, true},
        {"overlong and surrogate forms", "x", "2026-12-25 10:00:11", 0x09,
         "\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80", -1, true},
        {"four-byte UTF-8 and DEL", "y", "2026-12-25 10:00:12", 0x09, "\xf0\x9f\x98\x80\x7f", -1,
         true},
        {"param update reply", "z", "2026-12-25 10:00:13", 0x0D, "", -1, true},
        {"invalid command", "w", "2026-12-25 10:00:14", 0x04, "", -1, false},
    };
    return cases;
}
// Fills both structs whether or not the sender is known; the caller decides by passing the user or
// a null pointer. The copies take their length from the case and check nothing, so a new case has
// to fit the fields of data_record itself.
void build_record(const record_case& c, data_record* rec, user_info* user) {
    // Zeroed first, so that an id shorter than its field is followed by NUL bytes. The rec of the
    // caller is an uninitialised local, and stale bytes would otherwise show in the line.
    std::memset(rec, 0, sizeof *rec);
    std::memcpy(rec->user_id, c.id.data(), c.id.size());
    std::memcpy(rec->recv_time, c.time.data(), c.time.size());
    std::memcpy(rec->data, c.payload.data(), c.payload.size());
    // A negative len means the true payload size; any other value is stored as given, which lets a
    // case claim more bytes than it has, such as 5000 for a payload of 1024.
    rec->data_len = static_cast<std::uint16_t>(c.len < 0 ? c.payload.size() : c.len);
    rec->type = static_cast<std::uint8_t>(c.type);
    std::memset(user, 0, sizeof *user);
    user->addr = 0x7F000001;
    user->port = 40123;
}

// The lines as quarn-dsc wrote them before they were built in one buffer
// (each part a string of its own), byte for byte.
const expected_lines EXPECTED[] = {
    {"logon",
     "{\"event\":\"record\",\"time\":\"2026-12-25 "
     "10:00:00\",\"user\":\"13900000001\",\"type\":\"logon\",\"type_code\":1,\"peer\":\"127.0.0.1:"
     "40123\",\"len\":0,\"hex\":\"\",\"text\":\"\",\"utf8\":\"\"}",
     "2026-12-25 10:00:00  13900000001  logon  127.0.0.1:40123"},
    {"plain data",
     "{\"event\":\"record\",\"time\":\"2026-12-25 "
     "10:00:01\",\"user\":\"13900000001\",\"type\":\"data\",\"type_code\":9,\"peer\":\"127.0.0.1:"
     "40123\",\"len\":5,\"hex\":\"68 65 6C 6C 6F\",\"text\":\"hello\",\"utf8\":\"hello\"}",
     "2026-12-25 10:00:01  13900000001  data  127.0.0.1:40123  len=5  [68 65 6C 6C 6F]  \"hello\""},
    {"bytes that are not UTF-8",
     "{\"event\":\"record\",\"time\":\"2026-12-25 "
     "10:00:02\",\"user\":\"13900000002\",\"type\":\"data\",\"type_code\":9,\"peer\":\"127.0.0.1:"
     "40123\",\"len\":9,\"hex\":\"00 7F FF C3 A9 22 5C 0A "
     "01\",\"text\":\".....\\\"\\\\..\",\"utf8\":null}",
     "2026-12-25 10:00:02  13900000002  data  127.0.0.1:40123  len=9  [00 7F FF C3 A9 22 5C 0A 01] "
     " \".....\"\\..\""},
    {"UTF-8 with controls",
     "{\"event\":\"record\",\"time\":\"2026-12-25 "
     "10:00:03\",\"user\":\"13900000003\",\"type\":\"data\",\"type_code\":9,\"peer\":\"-\",\"len\":"
     "10,\"hex\":\"C3 A9 09 22 78 5C 0D 0A 01 1F\",\"text\":\"...\\\"x\\\\....\",\"utf8\":\"\xc3"
     "\xa9"
     "\\t\\\"x\\\\\\r\\n\\u0001\\u001f\"}",
     "2026-12-25 10:00:03  13900000003  data  -  len=10  [C3 A9 09 22 78 5C 0D 0A 01 1F]  "
     "\"...\"x\\....\""},
    {"id of odd bytes",
     "{\"event\":\"record\",\"time\":\"2026-12-25 "
     "10:00:04\",\"user\":\"..a\\\"b\",\"type\":\"param-reply\",\"type_code\":11,\"peer\":\"-\","
     "\"len\":1,\"hex\":\"72\",\"text\":\"r\",\"utf8\":\"r\"}",
     "2026-12-25 10:00:04  ..a\"b  param-reply  -"},
    {"unknown type, empty id",
     "{\"event\":\"record\",\"time\":\"2026-12-25 "
     "10:00:05\",\"user\":\"\",\"type\":\"type-66\",\"type_code\":66,\"peer\":\"-\",\"len\":0,"
     "\"hex\":\"\",\"text\":\"\",\"utf8\":\"\"}",
     "2026-12-25 10:00:05  -  type-66  -"},
    {"id and time without NUL",
     "{\"event\":\"record\",\"time\":\"2026-12-25 "
     "10:00:07x\",\"user\":\"ABCDEFGHIJKL\",\"type\":\"logout\",\"type_code\":2,\"peer\":\"127.0.0."
     "1:40123\",\"len\":0,\"hex\":\"\",\"text\":\"\",\"utf8\":\"\"}",
     "2026-12-25 10:00:07x  ABCDEFGHIJKL  logout  127.0.0.1:40123"},
    {"not online",
     "{\"event\":\"record\",\"time\":\"2026-12-25 "
     "10:00:08\",\"user\":\"13900000005\",\"type\":\"data-not-online\",\"type_code\":6,\"peer\":\"-"
     "\",\"len\":2,\"hex\":\"7A 7A\",\"text\":\"zz\",\"utf8\":\"zz\"}",
     "2026-12-25 10:00:08  13900000005  data-not-online  -"},
    {"data reply",
     "{\"event\":\"record\",\"time\":\"2026-12-25 "
     "10:00:09\",\"user\":\"13900000006\",\"type\":\"data-reply\",\"type_code\":5,\"peer\":\"127.0."
     "0.1:40123\",\"len\":2,\"hex\":\"6F 6B\",\"text\":\"ok\",\"utf8\":\"ok\"}",
     "2026-12-25 10:00:09  13900000006  data-reply  127.0.0.1:40123"},
    {"every record type",
     "{\"event\":\"record\",\"time\":\"2026-12-25 "
     "10:00:10\",\"user\":\"1\",\"type\":\"notice\",\"type_code\":19,\"peer\":\"127.0.0.1:40123\","
     "\"len\":1,\"hex\":\"6E\",\"text\":\"n\",\"utf8\":\"n\"}",
     "2026-12-25 10:00:10  1  notice  127.0.0.1:40123"},
    {"overlong and surrogate forms",
     "{\"event\":\"record\",\"time\":\"2026-12-25 "
     "10:00:11\",\"user\":\"x\",\"type\":\"data\",\"type_code\":9,\"peer\":\"127.0.0.1:40123\","
     "\"len\":9,\"hex\":\"C0 AF ED A0 80 F4 90 80 80\",\"text\":\".........\",\"utf8\":null}",
     "2026-12-25 10:00:11  x  data  127.0.0.1:40123  len=9  [C0 AF ED A0 80 F4 90 80 80]  "
     "\".........\""},
    {"four-byte UTF-8 and DEL",
     "{\"event\":\"record\",\"time\":\"2026-12-25 "
     "10:00:12\",\"user\":\"y\",\"type\":\"data\",\"type_code\":9,\"peer\":\"127.0.0.1:40123\","
     "\"len\":5,\"hex\":\"F0 9F 98 80 7F\",\"text\":\".....\",\"utf8\":\"\xf0"
     "\x9f"
     "\x98"
     "\x80"
     "\\u007f\"}",  // DEL escaped, as C0 and C1
     "2026-12-25 10:00:12  y  data  127.0.0.1:40123  len=5  [F0 9F 98 80 7F]  \".....\""},
    {"param update reply",
     "{\"event\":\"record\",\"time\":\"2026-12-25 "
     "10:00:13\",\"user\":\"z\",\"type\":\"param-update-reply\",\"type_code\":13,\"peer\":\"127.0."
     "0.1:40123\",\"len\":0,\"hex\":\"\",\"text\":\"\",\"utf8\":\"\"}",
     "2026-12-25 10:00:13  z  param-update-reply  127.0.0.1:40123"},
    {"invalid command",
     "{\"event\":\"record\",\"time\":\"2026-12-25 "
     "10:00:14\",\"user\":\"w\",\"type\":\"invalid-cmd\",\"type_code\":4,\"peer\":\"-\",\"len\":0,"
     "\"hex\":\"\",\"text\":\"\",\"utf8\":\"\"}",
     "2026-12-25 10:00:14  w  invalid-cmd  -"},
};

}  // namespace

// Puts each case through the three ways to get a line: append_record(), record_object() and
// describe(). They have to agree, so a change of format made in just one of them fails here.
TEST(RecordLines, HoldTheBytesOfTheFormats) {
    // Fatal on purpose: the loop runs over the cases and indexes EXPECTED with the same i, so a
    // shorter EXPECTED would be read past its end.
    ASSERT_EQ(record_cases().size(), sizeof EXPECTED / sizeof EXPECTED[0]);
    for (std::size_t i = 0; i < record_cases().size(); ++i) {
        const record_case& c = record_cases()[i];
        SCOPED_TRACE(c.name);
        // Stops at the first pair out of step, before the texts of two unrelated records are
        // compared.
        ASSERT_STREQ(c.name, EXPECTED[i].name);
        data_record rec;
        user_info user;
        build_record(c, &rec, &user);
        // The JSON buffer starts with text in it, so a function that clears or overwrites its
        // target loses "kept " and fails. The readable buffer starts empty and shows the line
        // alone.
        std::string json = "kept ", readable;
        output::append_record(&json, rec, c.known ? &user : nullptr, nullptr, true);
        output::append_record(&readable, rec, c.known ? &user : nullptr, nullptr, false);
        EXPECT_EQ(json, std::string("kept ") + EXPECTED[i].json);  // appended, not replaced
        EXPECT_EQ(readable, EXPECTED[i].readable);
        // The object comes back as a string of its own, so it is compared without the "kept "
        // prefix.
        EXPECT_EQ(output::record_object(rec, c.known ? &user : nullptr), EXPECTED[i].json);
        // describe() gives the time apart from the rest; joined by two spaces they must make the
        // very line that append_record() writes.
        const output::record_event e = output::describe(rec, c.known ? &user : nullptr);
        EXPECT_EQ(e.time + "  " + e.readable, EXPECTED[i].readable);
    }
}

// A parameter reply's values follow its fields, as the lines gave them
// before they were built in one buffer.
TEST(RecordLines, AParameterReplyCarriesItsValues) {
    record_case c{"param reply",
                  "13900000007",
                  "2026-12-25 10:00:15",
                  0x0B,
                  std::string("\x01\x02\x03", 3),
                  -1,
                  true};
    data_record rec;
    user_info user;
    build_record(c, &rec, &user);
    user.addr = 0x0A000001;
    user.port = 5001;
    // One plain value, one with a quote, a backslash and a control byte, and one of 100 bytes.
    // JSON escapes the second and keeps the third whole. The readable line leaves the quote and
    // the backslash as they are and puts U+FFFD (EF BF BD) in place of the byte 0x01.
    const output::param_values v = {
        {1, "alpha"}, {38, "0A \"q\\\x01"}, {112, std::string(100, 'z')}};
    // The readable form cuts a long value after 80 bytes and then states its full size: 80 z's,
    // then "... (100 bytes)". The JSON line carries all 100.
    const std::string z100(100, 'z'), z80(80, 'z');
    std::string json, readable;
    output::append_record(&json, rec, &user, &v, true);
    output::append_record(&readable, rec, &user, &v, false);
    EXPECT_EQ(json,
              "{\"event\":\"record\",\"time\":\"2026-12-25 10:00:15\",\"user\":\"13900000007\","
              "\"type\":\"param-reply\",\"type_code\":11,\"peer\":\"10.0.0.1:5001\",\"len\":3,"
              "\"hex\":\"01 02 03\",\"text\":\"...\",\"utf8\":\"\\u0001\\u0002\\u0003\","
              "\"params\":{\"1\":\"alpha\",\"38\":\"0A \\\"q\\\\\\u0001\",\"112\":\"" +
                  z100 + "\"}}");
    // Only the parameters follow the peer here. The three payload bytes show neither as len= nor
    // as hex, unlike in a data record's line.
    EXPECT_EQ(readable, "2026-12-25 10:00:15  13900000007  param-reply  10.0.0.1:5001  1=alpha  "
                        "38=0A \"q\\\xef\xbf\xbd  112=" +
                            z80 + "... (100 bytes)");
    EXPECT_EQ(output::record_object(rec, &user, &v), json);
}

// data_len comes from the record and may exceed what the data holds. The line must then report
// 1024 in len, hex, text and utf8 alike, not the 5000 claimed.
TEST(RecordLines, ALengthBeyondTheDataShowsTheDataOnly) {
    record_case c{"long", "13900000004", "2026-12-25 10:00:06", 0x09, std::string(1024, 'A'),
                  5000,   true};
    data_record rec;
    user_info user;
    build_record(c, &rec, &user);
    std::string hex;
    // The separator goes before every byte but the first, so there is no space at either end: 1024
    // bytes give 1024 * 2 + 1023 = 3071 characters.
    for (int i = 0; i < 1024; ++i) hex += i ? " 41" : "41";
    std::string line;
    output::append_record(&line, rec, &user, nullptr, true);
    EXPECT_EQ(line,
              "{\"event\":\"record\",\"time\":\"2026-12-25 10:00:06\",\"user\":\"13900000004\","
              "\"type\":\"data\",\"type_code\":9,\"peer\":\"127.0.0.1:40123\",\"len\":1024,"
              "\"hex\":\"" +
                  hex + "\",\"text\":\"" + std::string(1024, 'A') + "\",\"utf8\":\"" +
                  std::string(1024, 'A') + "\"}");
}

#ifndef _WIN32
// /dev/full fails every write with ENOSPC, as a full disk does.
TEST(LogFile, AFullDiskIsSaidOnceAndItsLostLinesCounted) {
    output::log_file log;
    std::string err;
    // Opening the device succeeds, as only writes to it fail; the error can therefore show no
    // earlier than the flush.
    ASSERT_TRUE(log.open("/dev/full", {}, &err)) << err;
    // Both lines are just kept at this point, which is why write() has no result to check and the
    // failure belongs to flush().
    log.write("one");
    log.write("two");
    EXPECT_FALSE(log.flush(&err));
    EXPECT_NE(err.find("cannot write the log /dev/full: " + std::string(std::strerror(ENOSPC))),
              std::string::npos)
        << err;
    // The state outlasts the call that reported it, so a caller can still ask after the message
    // has been given.
    EXPECT_TRUE(log.failing());
    // Said once: the next failures add to the count without a word.
    err.clear();
    log.write("three");
    // True does not mean that "three" was written, as the device still refuses every write. It
    // means there is nothing new to tell, and err stays as it was; failing() is the one to ask
    // about the state.
    EXPECT_TRUE(log.flush(&err));
    EXPECT_EQ(err, "");
}

// Kept lines reach the file at the flush, and at the close.
TEST(LogFile, KeptLinesAreWrittenAtTheFlushAndAtTheClose) {
    // A writable array and not a pointer to a literal, because mkstemp() puts the chosen name over
    // the six X's.
    char path[] = "/tmp/quarn-dsc-log-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the name is wanted. The file now exists and is empty, and the log opens it by path.
    close(fd);
    // Opens the file anew at each call, so it sees what has really reached the file and nothing
    // that the log still keeps in memory.
    auto content = [&] {
        std::string s;
        std::FILE* f = std::fopen(path, "rb");
        char buf[256];
        std::size_t n;
        while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        if (f) std::fclose(f);
        return s;
    };
    {
        // The inner scope is the point: its end destroys the log, and that is the close under
        // test.
        output::log_file log;
        std::string err;
        ASSERT_TRUE(log.open(path, {}, &err)) << err;
        log.write("first");
        // Nothing may be in the file before the flush, or lines would be written one by one.
        EXPECT_EQ(content(), "");
        EXPECT_TRUE(log.flush(&err));
        EXPECT_EQ(content(), "first\n");
        // No flush follows, so only the destructor can bring this line to the file.
        log.write("second");
    }
    EXPECT_EQ(content(), "first\nsecond\n");
    std::remove(path);
}
#endif
