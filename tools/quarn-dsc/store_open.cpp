// Opening a store: the checks that refuse a file without touching it, the
// lock that keeps a second centre out, the schema brought forward.
#include "store_schema.h"
#include "store_sql.h"
#include "store_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace store {
namespace {

const char SQLITE_MAGIC[] = "SQLite format 3";  // and its NUL: the first 16 bytes

std::string sys_error() { return std::strerror(errno); }

// An existing file that is not an SQLite database is refused before SQLite
// sees it. false with the reason; *fresh when there is no file or it is empty.
bool check_file(const std::string& path, bool* fresh, std::string* err) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            *err = "cannot read " + path + ": " + sys_error();
            return false;
        }
        *fresh = true;
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        *err = path + " is not a regular file";
        return false;
    }
    *fresh = st.st_size == 0;
    if (*fresh) return true;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char head[16] = {};
    ssize_t n = fd >= 0 ? ::read(fd, head, sizeof head) : -1;
    if (fd < 0) *err = "cannot read " + path + ": " + sys_error();
    if (fd >= 0) ::close(fd);
    if (fd < 0) return false;
    if (n != 16 || std::memcmp(head, SQLITE_MAGIC, sizeof SQLITE_MAGIC) != 0) {
        *err = path + " is not an SQLite database (its first bytes are not SQLite's); it is left "
                      "as it is: give --store a new file or a store of quarn-dsc's";
        return false;
    }
    return true;
}

// The lock is a file beside the store, held with flock while the centre
// runs and released by the system when it ends, however it ends; it holds
// the owner's description for the refusal of the next one.
bool take_lock(const std::string& path, const std::string& owner, int* fd, std::string* err) {
    const std::string lock_path = path + ".lock";
    *fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (*fd < 0) {
        *err = "cannot make the lock file " + lock_path + ": " + sys_error();
        return false;
    }
    if (flock(*fd, LOCK_EX | LOCK_NB) != 0) {
        char who[512] = {};
        ssize_t n = pread(*fd, who, sizeof who - 1, 0);
        std::string w = n > 0 ? std::string(who, static_cast<std::size_t>(n)) : "";
        while (!w.empty() && (w.back() == '\n' || w.back() == '\r')) w.pop_back();
        *err = path + " is in use by another running centre" +
               (w.empty() ? std::string() : " (" + w + ")") +
               "; each store serves one centre: stop that one or give --store another file";
        ::close(*fd);
        *fd = -1;
        return false;
    }
    if (ftruncate(*fd, 0) != 0 || pwrite(*fd, owner.data(), owner.size(), 0) < 0) {
        // The lock holds all the same; only the next refusal names nobody.
    }
    return true;
}

int pragma_int(sqlite3* db, const char* sql) {
    statement s(db, sql);
    return s.step() == SQLITE_ROW ? static_cast<int>(s.integer(0)) : -1;
}

// The checks of a file that holds a database, before anything is written:
// readable throughout, this program's, of a schema it knows.
bool check_database(sqlite3* db, const std::string& path, std::string* err) {
    statement tables(db, "SELECT count(*) FROM sqlite_master");
    if (!tables.ok() || tables.step() != SQLITE_ROW) {
        *err = path + " cannot be read as a database (" + error_of(db) + "); it is left as it is";
        return false;
    }
    const bool empty = tables.integer(0) == 0;
    const int app = pragma_int(db, "PRAGMA application_id");
    if (!empty && app != APPLICATION_ID) {
        *err = path + " is another program's SQLite database, not a store of quarn-dsc's; it is "
                      "left as it is: give --store a new file";
        return false;
    }
    // Before anything is written: the switch to WAL alone changes the header.
    const int version = pragma_int(db, "PRAGMA user_version");
    if (version > current_version()) {
        *err = path + ": " + newer_schema(version, current_version()) + "; it is left as it is";
        return false;
    }
    statement check(db, "PRAGMA quick_check");
    int r = check.step();
    if (r != SQLITE_ROW || check.text(0) != "ok") {
        *err = path + " is damaged (" + (r == SQLITE_ROW ? check.text(0) : error_of(db)) +
               "); it is left as it is. Keep a copy, and start with a new file or recover it "
               "with sqlite3's .recover (docs/store.md)";
        return false;
    }
    return true;
}

bool open_connection(const std::string& path, int flags, sqlite3** db, std::string* err) {
    if (sqlite3_open_v2(path.c_str(), db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        *err = "cannot open " + path + ": " + error_of(*db);
        sqlite3_close(*db);
        *db = nullptr;
        return false;
    }
    sqlite3_extended_result_codes(*db, 1);
    // A reader of the file (sqlite3 at the console) may hold it a moment.
    sqlite3_busy_timeout(*db, 5000);
    return true;
}

bool load_registry(db::state* s, std::string* err) {
    statement q(s->reader, "SELECT user_id FROM terminals WHERE allowed = 1");
    if (!q.ok()) {
        *err = "cannot read the registry: " + error_of(s->reader);
        return false;
    }
    while (q.step() == SQLITE_ROW) s->registry.insert(q.text(0));
    return true;
}

}  // namespace

bool available() { return true; }

std::unique_ptr<db> db::open(const settings& cfg, commit_handler on_commit, std::string* err) {
    auto s = std::make_unique<state>();
    s->cfg = cfg;
    s->on_commit = std::move(on_commit);
    bool fresh = false;
    if (!check_file(cfg.path, &fresh, err)) return nullptr;
    if (!take_lock(cfg.path, cfg.owner, &s->lock_fd, err)) return nullptr;
    std::unique_ptr<db> d(new db(std::move(s)));
    state* st = d->s_.get();
    sqlite3* w = nullptr;
    if (!open_connection(cfg.path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &w, err))
        return nullptr;
    st->writer = w;
    if (!fresh && !check_database(w, cfg.path, err)) return nullptr;
    std::string why;
    {
        statement mode(w, "PRAGMA journal_mode = WAL");
        if (mode.step() != SQLITE_ROW || mode.text(0) != "wal") {
            *err = "cannot keep " + cfg.path + " in WAL mode (" + error_of(w) +
                   "): its file system may not allow it";
            return nullptr;
        }
    }
    // synchronous FULL: a commit is on the disk before any acknowledgement
    // goes out, so an acknowledged record survives a power cut too.
    // A cache that holds the indexes' working set of a busy centre, and
    // checkpoints every 8,000 pages rather than 1,000: fewer, larger copies.
    if (!exec(w,
              "PRAGMA synchronous = FULL; PRAGMA journal_size_limit = 67108864; "
              "PRAGMA cache_size = -65536; PRAGMA wal_autocheckpoint = 8000",
              &why) ||
        (fresh &&
         !exec(w, ("PRAGMA application_id = " + std::to_string(APPLICATION_ID)).c_str(), &why)) ||
        !migrate(w, migrations(), &why)) {
        *err = cfg.path + ": " + why;
        return nullptr;
    }
    // A restart resets the user table: nobody is online at the start.
    if (!exec(w, "UPDATE terminals SET online = 0 WHERE online != 0", &why)) {
        *err = cfg.path + ": cannot write to it: " + why;
        return nullptr;
    }
    if (!open_connection(cfg.path, SQLITE_OPEN_READWRITE, &st->reader, err) ||
        !exec(st->reader, "PRAGMA query_only = 1", err) || !load_registry(st, err))
        return nullptr;
    st->thread = std::thread([st] { st->write_loop(); });
    return d;
}

db::db(std::unique_ptr<state> s) : s_(std::move(s)) {}

db::~db() {
    if (s_->thread.joinable()) {
        {
            std::lock_guard<std::mutex> hold(s_->lock);
            s_->quit = true;
        }
        s_->wake.notify_one();
        s_->thread.join();
    }
    sqlite3_close(s_->reader);
    sqlite3_close(s_->writer);
    if (s_->lock_fd >= 0) {
        // Nobody holds the file now: the lock file says so.
        if (ftruncate(s_->lock_fd, 0) != 0) {
        }
        ::close(s_->lock_fd);
    }
}

const std::string& db::path() const { return s_->cfg.path; }

}  // namespace store
