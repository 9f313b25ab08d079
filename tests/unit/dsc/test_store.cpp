// The store on real SQLite files in a scratch folder: what it keeps, what it
// answers, and the files it refuses without touching them.
#include "store.h"
#include "store_schema.h"
#include "store_time.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

// Runs the store against real files and checks it from two sides: through its own calls and
// through a separate SQLite connection, sql(). The fixture makes a new scratch folder for a test
// and removes it afterwards, so tests share no file. Records given to add() are written later by a
// writer, so a test calls wait_written(), or closes the store, before it looks at the result.
// Closing a store and opening it again on the same path stands for a restart of the centre. The
// refusal tests compare the file's bytes before and after, and the time parser is tested without a
// file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed before the
// function returns and a read right after it sees all the bytes.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs SQL on the file through a connection of the test's own.
std::string sql(const std::string& path, const std::string& statement) {
    // Opens the path for one call, and creates the file if there is none, which the refusal cases
    // use to make foreign databases. Result codes are not looked at: a statement that fails adds
    // no rows, and the comparison with the expected text shows it.
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string out;
    // The callback is a plain function pointer and can capture nothing, so the output string
    // travels through the void pointer. One row becomes one line with its columns joined by "|": 3
    // and NULL give "3|NULL".
    sqlite3_exec(
        db, statement.c_str(),
        [](void* o, int n, char** v, char**) {
            auto* s = static_cast<std::string*>(o);
            for (int i = 0; i < n; ++i) *s += std::string(i ? "|" : "") + (v[i] ? v[i] : "NULL");
            *s += "\n";
            // Zero lets sqlite3_exec go on to the next row; any other value would abort the
            // statement.
            return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
}

// Gives each test a path in a folder of its own. Stores opened in a test body are closed when the
// body ends, before TearDown() removes the folder.
class StoreTest : public ::testing::Test {
protected:
    // Creates the folder but not the database, so the first open() of a test starts from a missing
    // file. mkdtemp() writes the name into the array, which must therefore be writable.
    void SetUp() override {
        char tmpl[] = "/tmp/quarn-store-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/centre.db";
    }
    // Removes the folder as a whole, because SQLite in WAL mode may keep -wal and -shm files
    // beside the database.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Fixed values that other tests look for: the transport and the port are stored with the
    // records, and the owner text is what a second centre is told.
    store::settings settings() const {
        store::settings s;
        s.path = path_;
        s.centre_port = 5001;
        s.tcp = true;
        s.owner = "quarn-dsc pid 4242, TCP port 5001";
        return s;
    }

    // Uses EXPECT because the fatal ASSERT macros cannot stand in a function that returns a value.
    // After a failed open the test still gets a null pointer, with the reason already reported.
    std::unique_ptr<store::db> open(const store::settings& s,
                                    store::db::commit_handler h = nullptr) {
        std::string err;
        auto d = store::db::open(s, std::move(h), &err);
        EXPECT_TRUE(d) << err;
        return d;
    }
    std::unique_ptr<store::db> open() { return open(settings()); }

    // The counterpart of open(): here success is the failure. Returns the error text, so that
    // callers can check why the file was refused.
    std::string refusal(const store::settings& s) {
        std::string err;
        auto d = store::db::open(s, nullptr, &err);
        EXPECT_FALSE(d);
        return err;
    }

    // The default time is taken anew at each call, not once. Type 9 is plain data; tests of
    // logons, logouts and parameter replies pass another type.
    static store::record data(const std::string& user, const std::string& payload,
                              std::int64_t utc = store::now_ms(), unsigned type = 9) {
        store::record r;
        r.utc_ms = utc;
        r.user = user;
        r.type = type;
        r.peer_addr = "127.0.0.1";
        r.peer_port = 40000;
        r.payload = payload;
        return r;
    }

    std::string dir_, path_;
};

// Mutation caught: the writer letting wait_written() go before it hands the
// commit to its handler (a sleep between the two fails it every time).
TEST_F(StoreTest, AcknowledgementsComeOnlyWithTheirCommitAndRecordsStayAcrossARestart) {
    std::mutex lock;
    // Declared before the store's scope, as the handler holds references to both. They must
    // outlive the store, whose closing may still write.
    std::vector<store::committed> commits;
    {
        auto d = open(settings(), [&](store::committed&& c) {
            // The handler is called by the writer while the test's own thread reads the same
            // vector, so both take the lock.
            std::lock_guard<std::mutex> hold(lock);
            commits.push_back(std::move(c));
        });
        // One ack is filled again for every record. The port check below holds only if add() has
        // taken its values by the time it returns.
        store::ack a;
        for (int i = 0; i < 300; ++i) {
            // Spreads 300 records over three users, 100 for each; the paging below counts on that
            // number. The ports, 40000 to 40299, mark the order of the adds.
            a.user = "1390000000" + std::to_string(i % 3);
            a.addr = 0x7F000001;
            a.port = static_cast<std::uint16_t>(40000 + i);
            d->add(data(a.user, "reading " + std::to_string(i)), &a);
        }
        d->wait_written();
        std::lock_guard<std::mutex> hold(lock);
        // Both counters run across all commits. How many records one commit takes is left open;
        // what must hold is that the total is 300 and that the ports come in the order of the
        // adds.
        std::size_t stored = 0, acks = 0;
        for (const auto& c : commits) {
            EXPECT_EQ(c.failed, 0u);
            // Every ack of a commit is one of its own records.
            EXPECT_EQ(c.acks.size(), c.stored);
            stored += c.stored;
            for (const auto& k : c.acks) EXPECT_EQ(k.port, 40000 + acks++);
        }
        EXPECT_EQ(stored, 300u);
    }
    // Read after the store is closed. The WAL mode is kept in the file itself, so another
    // connection finds it.
    EXPECT_EQ(sql(path_, "PRAGMA journal_mode"), "wal\n");
    EXPECT_EQ(sql(path_, "PRAGMA user_version"), std::to_string(store::current_version()) + "\n");
    // Equal counts show that no sequence number was used twice.
    EXPECT_EQ(sql(path_, "SELECT count(*), count(DISTINCT seq) FROM records"), "300|300\n");
    EXPECT_EQ(sql(path_, "SELECT transport, centre_port, payload FROM records WHERE seq = 1"),
              "tcp|5001|reading 0\n");

    auto d = open();
    store::history_query q;
    q.user = "13900000001";
    q.limit = 40;
    // Zero serves as both ends of the paging: as before it asks for the newest page, and as next
    // it says that no older page is left.
    std::int64_t next = 0;
    std::vector<std::int64_t> seqs;
    std::size_t pages = 0;
    do {
        q.before = next;
        auto page = d->history(q, &next);
        ++pages;
        for (const auto& r : page) {
            EXPECT_EQ(r.user, "13900000001");
            // back() on an empty vector is undefined, so the first record has nothing to be
            // compared with.
            if (!seqs.empty()) {
                EXPECT_LT(r.seq, seqs.back());  // newest first, no repeats
            }
            seqs.push_back(r.seq);
        }
    } while (next != 0);
    EXPECT_EQ(seqs.size(), 100u);
    EXPECT_EQ(pages, 3u);  // 40 + 40 + 20, and the last says there is no next
}

TEST_F(StoreTest, HistoryTakesTimeBounds) {
    auto d = open();
    std::int64_t t0 = 0;
    ASSERT_TRUE(store::parse_utc("2026-12-25T10:00:00.000Z", &t0));
    // One record a minute, with the minute as its payload, so the payloads tell which records a
    // range took.
    for (int i = 0; i < 10; ++i) d->add(data("a", std::to_string(i), t0 + i * 60000));
    d->wait_written();
    store::history_query q;
    q.user = "a";
    // The lower bound is included and the upper one is not: from minute 3 to minute 6 gives 3, 4
    // and 5, and as the newest comes first, page[0] is 5.
    q.since_ms = t0 + 3 * 60000;
    q.until_ms = t0 + 6 * 60000;
    std::int64_t next;
    auto page = d->history(q, &next);
    // Fatal, since page[0] and page[2] are read next.
    ASSERT_EQ(page.size(), 3u);
    EXPECT_EQ(page[0].payload, "5");
    EXPECT_EQ(page[2].payload, "3");
    EXPECT_EQ(store::utc_text(page[2].utc_ms), "2026-12-25T10:03:00.000Z");
    EXPECT_EQ(next, 0);
}

TEST_F(StoreTest, RefusesFilesItCannotUseAndLeavesThemAsTheyWere) {
    // make writes the unwanted file at the given path, and says is a part of the refusal that must
    // name the reason.
    struct file_case {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* says;
    };
    const file_case cases[] = {
        {"a text file",
         [](const std::string& p) { write_file(p, "meter readings, not a database\n"); },
         "is not an SQLite database"},
        {"another program's database",
         [](const std::string& p) {
             sql(p, "CREATE TABLE invoices (id INTEGER); INSERT INTO invoices VALUES (7)");
         },
         "another program's SQLite database"},
        {"a newer schema",
         [](const std::string& p) {
             // Carries the store's own application id, so that it is the version which gets it
             // refused and not its being another program's file.
             sql(p, "PRAGMA application_id = " + std::to_string(store::APPLICATION_ID) +
                        "; PRAGMA user_version = 99; CREATE TABLE records (seq INTEGER)");
         },
         "version 99, newer than version 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(path_.c_str());
        // The path is free at this point. Otherwise sql() would open the file of the case before
        // and not make a new one.
        c.make(path_);
        const std::string before = read_file(path_);
        EXPECT_NE(refusal(settings()).find(c.says), std::string::npos) << refusal(settings());
        // Compared inside EXPECT_TRUE, so that a failure does not print two binary files.
        EXPECT_TRUE(read_file(path_) == before) << "the file was changed";
    }
}

TEST_F(StoreTest, RefusesADamagedStoreUntouched) {
    {
        auto d = open();
        // 2000 payloads of 200 bytes are 400,000 bytes, about 97 pages of 4096, well over the 20
        // asked for below. Closing the store at the end of the scope has to write them all, as
        // there is no wait_written().
        for (int i = 0; i < 2000; ++i) d->add(data("a", std::string(200, char('a' + i % 26))));
    }
    // Moves everything from the WAL into the main file and empties the WAL. Pages left there would
    // be missing from the bytes read next, and could hide the garbage from a reader.
    sql(path_, "PRAGMA wal_checkpoint(TRUNCATE)");
    std::string bytes = read_file(path_);
    ASSERT_GT(bytes.size(), 20u * 4096);
    // Garbage over a page in the middle of the records' tree.
    for (std::size_t i = 10 * 4096; i < 11 * 4096; ++i) bytes[i] = char(i * 7);
    write_file(path_, bytes);
    EXPECT_NE(refusal(settings()).find("is damaged"), std::string::npos);
    EXPECT_TRUE(read_file(path_) == bytes) << "the file was changed";
}

TEST_F(StoreTest, ASecondCentreIsToldWhichOneHoldsTheFile) {
    auto first = open();
    store::settings s = settings();
    // A name unlike the holder's, so the text found in the refusal can only have come from the
    // first centre and not from the settings of the one refused.
    s.owner = "someone else";
    const std::string err = refusal(s);
    EXPECT_NE(err.find("in use by another running centre (quarn-dsc pid 4242, TCP port 5001)"),
              std::string::npos)
        << err;
    first.reset();
    EXPECT_TRUE(open(s));  // free again once the first has closed it
}

// Works on migrate() and a bare connection, without a store, so that the test can bring its own
// lists of versions.
TEST_F(StoreTest, MigratesAnOlderSchemaForwardKeepingItsRows) {
    const std::vector<store::migration> v1 = {{1, "CREATE TABLE t (a INTEGER)"}};
    // The longer list starts with the same first step, as a later program's would. Only steps 2
    // and 3 are then due; running step 1 again would fail, as table t exists.
    std::vector<store::migration> v3 = v1;
    v3.push_back({2, "ALTER TABLE t ADD COLUMN b TEXT DEFAULT 'two'"});
    v3.push_back({3, "CREATE TABLE u (c INTEGER)"});
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    std::string err;
    ASSERT_TRUE(store::migrate(db, v1, &err)) << err;
    // Put in between the two migrations: this is the row that has to come through.
    sqlite3_exec(db, "INSERT INTO t VALUES (41)", nullptr, nullptr, nullptr);
    ASSERT_TRUE(store::migrate(db, v3, &err)) << err;
    // Run again, nothing to do; and a program that knows only v1 refuses it.
    ASSERT_TRUE(store::migrate(db, v3, &err)) << err;
    EXPECT_FALSE(store::migrate(db, v1, &err));
    EXPECT_NE(err.find("version 3, newer than version 1"), std::string::npos);
    sqlite3_close(db);
    // The version is now 3, the old row has the new column's default, giving 41|two, and table u
    // is there but empty.
    EXPECT_EQ(sql(path_, "PRAGMA user_version; SELECT a, b FROM t; SELECT count(*) FROM u"),
              "3\n41|two\n0\n");
}

TEST_F(StoreTest, TheQueueKeepsOrderExpiresAndFinishesOnce) {
    // Declared outside the scope, as their numbers and times are used after the store has been
    // closed and opened again.
    store::queued a, b, c;
    std::string err;
    {
        auto d = open();
        ASSERT_TRUE(d->enqueue("t1", "send", "first", 0, &a, &err)) << err;
        ASSERT_TRUE(d->enqueue("t2", "cmd", "7", 0, &b, &err)) << err;
        // The lifetime is in seconds: 1 makes expires_ms exactly 1000 past created_ms. The data
        // spans two lines and must come back unchanged.
        ASSERT_TRUE(d->enqueue("t1", "setparam", "13=5\n2=pump station", 1, &c, &err)) << err;
        EXPECT_LT(a.n, c.n);
        EXPECT_EQ(c.expires_ms, c.created_ms + 1000);
    }
    auto d = open();  // the queue is kept across a restart
    // Asks for t1 only, so the command for t2 stays out. The real clock is used, so the reopening
    // has to be done within the third command's one second.
    auto due = d->due("t1", store::now_ms());
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].data, "first");
    EXPECT_EQ(due[1].data, "13=5\n2=pump station");
    // Past its time the third is due no more, and expire marks it once.
    auto later = c.expires_ms + 1;
    // The time is an argument, so the test steps past the expiry without sleeping. The first
    // command, queued with 0, is still due.
    EXPECT_EQ(d->due("t1", later).size(), 1u);
    auto gone = d->expire(later);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].n, c.n);
    EXPECT_EQ(gone[0].state, "expired");
    EXPECT_TRUE(d->expire(later).empty());

    store::queued out;
    ASSERT_TRUE(d->finish(a.n, "delivered", &out, &err)) << err;
    EXPECT_EQ(out.state, "delivered");
    // A finished command keeps its first outcome; the error names that state, not the one asked
    // for.
    EXPECT_FALSE(d->finish(a.n, "cancelled", &out, &err));
    EXPECT_NE(err.find("is delivered already"), std::string::npos) << err;
    EXPECT_FALSE(d->finish(999, "cancelled", &out, &err));
    EXPECT_NE(err.find("no queued command 999"), std::string::npos);
    ASSERT_TRUE(d->finish(b.n, "cancelled", &out, &err));
    // The first is delivered, the second cancelled and the third expired, so none is left waiting.
    EXPECT_TRUE(d->waiting("").empty());
}

TEST_F(StoreTest, TerminalsFollowTheirRecordsAndTheRegistryIsKept) {
    std::string err;
    // Starts as true, so the false expected after the first add must have been set by the call. It
    // tells whether the terminal was registered before.
    bool was = true;
    {
        auto d = open();
        ASSERT_TRUE(d->terminal_add("reg1", "pump 7", &was, &err)) << err;
        EXPECT_FALSE(was);
        ASSERT_TRUE(d->terminal_add("reg2", "", &was, &err));
        ASSERT_TRUE(d->terminal_remove("reg2", &was, &err));
        EXPECT_TRUE(was);
        ASSERT_TRUE(d->terminal_rename("reg1", "pump 8", &was, &err));
        EXPECT_TRUE(d->allowed("reg1"));
        EXPECT_FALSE(d->allowed("reg2"));

        // Small made-up times, so that first and last seen are easy to tell apart: the logon at
        // 1000 sets the first, the reply at 3000 the last.
        d->add(data("seen", "", 1000, 0x01));
        d->add(data("seen", "x", 2000));
        store::record reply = data("seen", "", 3000, 0x0B);
        // The parameters are kept with the time of the reply that brought them, which is why 3000
        // is expected for them below.
        reply.params = {{2, "pump"}, {7, "5001"}};
        d->add(reply);
        d->add(data("gone", "", 1500, 0x01));
        d->add(data("gone", "", 2500, 0x02));
        // A logon the full table refused: kept, and not online (with the
        // writer blind to the mark, "full" is online).
        store::record refused = data("full", "", 2600, 0x01);
        refused.logon_refused = true;
        d->add(refused);
        d->wait_written();
        store::terminal t;
        ASSERT_TRUE(d->find_terminal("seen", &t));
        EXPECT_TRUE(t.online);
        EXPECT_EQ(t.first_seen_ms, 1000);
        EXPECT_EQ(t.last_seen_ms, 3000);
        ASSERT_TRUE(d->find_terminal("gone", &t));
        EXPECT_FALSE(t.online);
        ASSERT_TRUE(d->find_terminal("full", &t));
        EXPECT_FALSE(t.online);
        EXPECT_EQ(t.last_seen_ms, 2600);
        // Goes through the writer as the records do, so it too needs the wait before the terminal
        // is read.
        d->set_offline({"seen"});
        d->wait_written();
        ASSERT_TRUE(d->find_terminal("seen", &t));
        EXPECT_FALSE(t.online);
        auto p = d->params("seen");
        ASSERT_EQ(p.size(), 2u);
        EXPECT_EQ(p[1].id, 7u);
        EXPECT_EQ(p[1].value, "5001");
        EXPECT_EQ(p[1].utc_ms, 3000);
        // Leaves the terminal online just before the close. Without this logon it would be offline
        // already, and the check after the reopening would prove nothing.
        d->add(data("seen", "", 9000, 0x01));
    }
    auto d = open();
    EXPECT_TRUE(d->allowed("reg1"));
    EXPECT_FALSE(d->allowed("reg2"));
    store::terminal t;
    ASSERT_TRUE(d->find_terminal("reg1", &t));
    EXPECT_EQ(t.name, "pump 8");
    // Registered but never heard from, so no time of a first record is set.
    EXPECT_EQ(t.first_seen_ms, 0);
    // A start finds nobody online: the user table is new.
    ASSERT_TRUE(d->find_terminal("seen", &t));
    EXPECT_FALSE(t.online);
    // The five are reg1, reg2, seen, gone and full: removing reg2 took away its permission, not
    // its entry.
    EXPECT_EQ(d->terminals().size(), 5u);
}

TEST_F(StoreTest, RetentionPrunesOldRecordsAndKeepsTheSizeBound) {
    store::settings s = settings();
    s.keep_days = 2;
    {
        auto d = open(s);
        const std::int64_t now = store::now_ms();
        // 86400000 is the number of milliseconds in a day, so these are three days old against a
        // limit of two. The ten that follow are of today and must stay.
        for (int i = 0; i < 5000; ++i) d->add(data("a", "old", now - 3 * 86400000LL));
        for (int i = 0; i < 10; ++i) d->add(data("a", "new", now));
        d->wait_written();
        // Pruned in steps of its own, between the writer's transactions.
        for (int i = 0; i < 100 && sql(path_, "SELECT count(*) FROM records") != "10\n"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(sql(path_, "SELECT count(*), min(payload) FROM records"), "10|new\n");

    s.keep_days = 0;
    // 1 MiB, while the 20,000 payloads of 200 bytes come to 4,000,000 bytes, so most of them have
    // to go.
    s.max_bytes = 1 << 20;
    auto d = open(s);
    for (int i = 0; i < 20000; ++i) d->add(data("b", std::string(200, 'z')));
    d->wait_written();
    // Counts the pages in use, without the free list. Deleted rows give their pages to that list
    // and need not shrink the file, so the file's size would not show the pruning.
    auto used = [&] {
        std::string r = sql(path_, "SELECT (page_count - freelist_count) * page_size FROM "
                                   "pragma_page_count, pragma_freelist_count, pragma_page_size");
        return std::atoll(r.c_str());
    };
    // The pruning may come after wait_written() returns, so the test looks again every 100 ms, for
    // about 10 seconds at most.
    for (int i = 0; i < 100 && used() > s.max_bytes; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(used(), s.max_bytes);
    // The newest are the ones kept (seq goes on from the 5,010 of the first part).
    EXPECT_EQ(sql(path_, "SELECT max(seq) FROM records"), "25010\n");
}

TEST_F(StoreTest, ExportWritesANewFileOnly) {
    auto d = open();
    for (int i = 0; i < 5; ++i) d->add(data("a", std::to_string(i), 1000 + i));
    d->wait_written();
    store::history_query q;
    // The records have the times 1000 to 1004, so this takes the last three, with the payloads 2,
    // 3 and 4.
    q.since_ms = 1002;
    std::int64_t count = 0;
    std::string err;
    // The caller shapes the whole line, its end included; the export adds nothing of its own.
    auto line = [](const store::stored_record& r) {
        return std::to_string(r.seq) + "," + r.payload + "\n";
    };
    const std::string out = dir_ + "/out.csv";
    ASSERT_TRUE(d->export_records(out, q, line, &count, &err)) << err;
    EXPECT_EQ(count, 3);
    // Oldest first, with seq 3 before 5, the other way round from history().
    EXPECT_EQ(read_file(out), "3,2\n4,3\n5,4\n");
    EXPECT_FALSE(d->export_records(out, q, line, &count, &err));
    EXPECT_NE(err.find("exists already"), std::string::npos);
    // A refusal must leave the earlier export as it was, not cut it to nothing first.
    EXPECT_EQ(read_file(out), "3,2\n4,3\n5,4\n");
}

TEST(StoreTime, ParsesTheFormsAnOperatorTypes) {
    // The refused forms sit close to accepted ones: 29 February counts in 2028 but not in 2027, a
    // fraction has three digits and not two, hour 24 is out, and nothing may follow the date but a
    // time.
    const struct {
        const char* in;
        const char* utc;  // null: refused
    } cases[] = {
        {"2026-12-25", "2026-12-25T00:00:00.000Z"},
        {"2026-12-25T10:07", "2026-12-25T10:07:00.000Z"},
        {"2026-12-25 10:07:09", "2026-12-25T10:07:09.000Z"},
        {"2026-12-25T10:07:09.123Z", "2026-12-25T10:07:09.123Z"},
        {"2028-02-29", "2028-02-29T00:00:00.000Z"},
        {"1970-01-01", "1970-01-01T00:00:00.000Z"},
        {"2027-02-29", nullptr},
        {"2026-13-01", nullptr},
        {"2026-12-25T24:00", nullptr},
        {"2026-12-25T10:07:09.12", nullptr},
        {"2026-12-25x", nullptr},
        {"yesterday", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::int64_t ms = -1;
        EXPECT_EQ(store::parse_utc(c.in, &ms), c.utc != nullptr);
        if (c.utc) {
            // The way back through utc_text() gives the full form with milliseconds, so a short
            // input such as "2026-12-25T10:07" is compared as "2026-12-25T10:07:00.000Z".
            EXPECT_EQ(store::utc_text(ms), c.utc);
        }
    }
}

}  // namespace
