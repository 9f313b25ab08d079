// What the store answers and the writes that the centre's commands make:
// history and export, the terminals and the registry, the queue, the
// parameter values. Reads run on the owner's connection; writes are tasks of
// the writer (store_writer.cpp).
#include "store_sql.h"
#include "store_state.h"
#include "store_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace store {
namespace {

// Turns rows of the store into the structs its callers use, and the centre's commands into
// statements for the writer. Reads step a statement on s_->reader, which belongs to one thread; an
// export opens a connection of its own so that it can run on another. Writes go through s_->run(),
// whose result the caller waits for, except set_offline(), which only leaves its task in the list.
// The ids allowed to log on are also kept in memory under registry_lock, and that set changes only
// after the write has succeeded.
const char RECORD_COLUMNS[] =
    "SELECT seq, utc, centre_port, transport, user_id, type, peer_addr, peer_port, payload "
    "FROM records ";

// The query's bounds as parameters ?1 to ?4, each NULL when not given.
const char RECORD_BOUNDS[] =
    "WHERE (?1 IS NULL OR user_id = ?1) AND (?2 IS NULL OR utc >= ?2) AND (?3 IS NULL OR utc < ?3) "
    "AND (?4 IS NULL OR seq < ?4) ";

// An empty user, a negative time or a before of 0 or less binds NULL, which makes its condition
// true for each row. A time of 0 is therefore a real bound. since_ms is inclusive and until_ms
// exclusive, so two adjoining ranges share no record. Times are compared as text, which needs
// utc_text() to give a form that sorts in time order.
void bind_bounds(statement& s, const history_query& q) {
    if (q.user.empty())
        s.bind_null(1);
    else
        s.bind(1, q.user);
    if (q.since_ms < 0)
        s.bind_null(2);
    else
        s.bind(2, utc_text(q.since_ms));
    if (q.until_ms < 0)
        s.bind_null(3);
    else
        s.bind(3, utc_text(q.until_ms));
    if (q.before <= 0)
        s.bind_null(4);
    else
        s.bind(4, q.before);
}

// NULL reads as 0, the same value that enqueue() uses for a command that never expires.
std::int64_t time_of(const statement& s, int col) {
    std::int64_t ms = 0;
    if (!s.is_null(col)) parse_utc(s.text(col), &ms);
    return ms;
}

// Reads by position in the order of RECORD_COLUMNS: a column added or moved there shifts the
// numbers here, and history() and export_records() both depend on them.
stored_record record_of(const statement& s) {
    stored_record r;
    r.seq = s.integer(0);
    r.utc_ms = time_of(s, 1);
    r.centre_port = static_cast<int>(s.integer(2));
    r.transport = s.text(3);
    r.user = s.text(4);
    r.type = static_cast<unsigned>(s.integer(5));
    r.peer_addr = s.is_null(6) ? "" : s.text(6);
    r.peer_port = static_cast<int>(s.integer(7));
    r.payload = s.blob(8);
    return r;
}

const char QUEUE_COLUMNS[] =
    "SELECT n, user_id, command, data, state, created, expires, done FROM queue ";

// Also reads the rows that expire() gets from RETURNING, so that list must name the same eight
// columns in the same order as QUEUE_COLUMNS.
queued queued_of(const statement& s) {
    queued q;
    q.n = s.integer(0);
    q.user = s.text(1);
    q.command = s.text(2);
    q.data = s.blob(3);
    q.state = s.text(4);
    q.created_ms = time_of(s, 5);
    q.expires_ms = time_of(s, 6);
    q.done_ms = time_of(s, 7);
    return q;
}

terminal terminal_of(const statement& s) {
    terminal t;
    t.user = s.text(0);
    t.name = s.text(1);
    t.allowed = s.integer(2) != 0;
    t.online = s.integer(3) != 0;
    t.first_seen_ms = time_of(s, 4);
    t.last_seen_ms = time_of(s, 5);
    t.peer_addr = s.text(6);
    t.peer_port = static_cast<int>(s.integer(7));
    return t;
}

const char TERMINAL_COLUMNS[] =
    "SELECT user_id, name, allowed, online, first_seen, last_seen, peer_addr, peer_port "
    "FROM terminals ";

// write() may take only a part: of 65,536 bytes it may accept 40,000, and the next round then asks
// for the remaining 25,536. A signal only repeats the call, and a result of 0 counts as failure,
// so the loop cannot spin. An empty string succeeds without a write.
bool write_all(int fd, const std::string& s) {
    std::size_t at = 0;
    while (at < s.size()) {
        ssize_t n = ::write(fd, s.data() + at, s.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// ---- history ----

std::vector<stored_record> db::history(const history_query& q, std::int64_t* next) {
    std::vector<stored_record> out;
    *next = 0;
    statement s(
        s_->reader,
        (std::string(RECORD_COLUMNS) + RECORD_BOUNDS + "ORDER BY seq DESC LIMIT ?5").c_str());
    bind_bounds(s, q);
    // One more than asked: whether another page follows.
    s.bind(5, q.limit + 1);
    while (s.step() == SQLITE_ROW) out.push_back(record_of(s));
    // With a limit of 2 and records 9, 8 and 7, three rows arrive, 7 is dropped and *next becomes
    // 8. The next call passes 8 as before, asks for seq < 8 and so begins with 7. With two rows or
    // fewer *next stays 0.
    if (out.size() > static_cast<std::size_t>(q.limit)) {
        out.pop_back();
        *next = out.back().seq;
    }
    return out;
}

// Can run while the centre works: the connection is its own, and in WAL mode a single SELECT reads
// the store as it stood when it began, without holding up the writer.
bool db::export_records(const std::string& path, const history_query& q,
                        const std::function<std::string(const stored_record&)>& line,
                        std::int64_t* count, std::string* err) {
    *count = 0;
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2(s_->cfg.path.c_str(), &conn, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        *err = "cannot read the store: " + error_of(conn);
        // SQLite usually gives a handle even when opening fails; it carries the error text and
        // must still be closed.
        sqlite3_close(conn);
        return false;
    }
    sqlite3_busy_timeout(conn, 5000);
    // A new file only: an export never overwrites what is there.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *err = errno == EEXIST ? path + " exists already; export writes a new file only"
                               : "cannot make " + path + ": " + std::strerror(errno);
        sqlite3_close(conn);
        return false;
    }
    // From here on a failure falls through to the close and the unlink below instead of returning.
    // The file removed is one this call made, since O_EXCL refuses an existing one.
    bool ok = true;
    {
        // The block ends the statement's life before sqlite3_close(), which refuses a connection
        // that still has statements open. The order is oldest first, the reverse of history().
        statement s(conn, (std::string(RECORD_COLUMNS) + RECORD_BOUNDS + "ORDER BY seq").c_str());
        bind_bounds(s, q);
        std::string chunk;
        int rc;
        while (ok && (rc = s.step()) == SQLITE_ROW) {
            chunk += line(record_of(s));
            // Counts records formatted, not records known to be on the disk, so the number means
            // something only when the export succeeds.
            ++*count;
            // Collects 65,536 bytes or a little more before each write, which spares a system call
            // per record and keeps memory bounded however long the export is.
            if (chunk.size() >= 1 << 16) {
                ok = write_all(fd, chunk);
                chunk.clear();
            }
        }
        // The loop ends on a failed write, a failed read or the last row. ok is tested first to
        // tell the first case from the others, and only after a clean end is the remaining partial
        // chunk written.
        if (ok && rc != SQLITE_DONE) {
            *err = "reading the store failed: " + error_of(conn);
            ok = false;
        } else if (ok && !write_all(fd, chunk)) {
            ok = false;
        }
        // A failed read has already set its reason; an empty *err means that a write failed. The
        // caller must therefore pass *err in empty.
        if (!ok && err->empty()) *err = "cannot write " + path + ": " + std::strerror(errno);
    }
    // close() comes first in the condition so that it runs after a failure too. Its own result
    // counts because some file systems report a failed write only here.
    if (::close(fd) != 0 && ok) {
        *err = "cannot write " + path + ": " + std::strerror(errno);
        ok = false;
    }
    // No half an export left behind to be taken for a whole one.
    if (!ok) ::unlink(path.c_str());
    sqlite3_close(conn);
    return ok;
}

// ---- the terminals and the registry ----

bool db::allowed(const std::string& user) const {
    // Asks the set in memory and not the reader connection, so a logon handled on another thread
    // can call it and needs no query.
    std::lock_guard<std::mutex> hold(s_->registry_lock);
    return s_->registry.count(user) != 0;
}

bool db::find_terminal(const std::string& user, terminal* t) {
    statement s(s_->reader, (std::string(TERMINAL_COLUMNS) + "WHERE user_id = ?1").c_str());
    s.bind(1, user);
    if (s.step() != SQLITE_ROW) return false;
    *t = terminal_of(s);
    return true;
}

std::vector<terminal> db::terminals() {
    std::vector<terminal> out;
    statement s(s_->reader, (std::string(TERMINAL_COLUMNS) + "ORDER BY user_id").c_str());
    while (s.step() == SQLITE_ROW) out.push_back(terminal_of(s));
    return out;
}

namespace {

// A task of one statement about a terminal: the id as ?1 and, when the
// statement has one, the name as ?2 (NULL when empty).
task terminal_statement(const char* sql, const std::string& user, const std::string& name) {
    // Copies the id and the name, because the task runs on the writer's thread, but keeps only the
    // pointer to the SQL: pass a string literal.
    return [sql, user, name](sqlite3* w, std::string* why) {
        statement s(w, sql);
        s.bind(1, user);
        // A statement with ?1 alone, such as the one in terminal_remove(), has no second parameter
        // to bind.
        if (sqlite3_bind_parameter_count(s.handle()) > 1) {
            if (name.empty())
                s.bind_null(2);
            else
                s.bind(2, name);
        }
        if (s.step() == SQLITE_DONE) return true;
        *why = error_of(w);
        return false;
    };
}

}  // namespace

bool db::terminal_add(const std::string& user, const std::string& name, bool* was,
                      std::string* err) {
    *was = allowed(user);
    // A row may exist already, for a terminal removed earlier for example. Then only the flag is
    // set, and coalesce keeps the old name when none is given.
    if (!s_->run(
            terminal_statement("INSERT INTO terminals (user_id, name, allowed) VALUES (?1, ?2, 1) "
                               "ON CONFLICT (user_id) DO UPDATE SET allowed = 1, "
                               "name = coalesce(excluded.name, name)",
                               user, name),
            err))
        return false;
    // Taken after the write, not around it: a logon asking allowed() does not wait for the disk,
    // and a failed write leaves the set as it was.
    std::lock_guard<std::mutex> hold(s_->registry_lock);
    s_->registry.insert(user);
    return true;
}

bool db::terminal_remove(const std::string& user, bool* was, std::string* err) {
    *was = allowed(user);
    // Only clears the flag, so the row stays with its name and terminals() still lists it. An
    // unknown id changes no row and still succeeds; *was tells the caller.
    if (!s_->run(
            terminal_statement("UPDATE terminals SET allowed = 0 WHERE user_id = ?1", user, ""),
            err))
        return false;
    std::lock_guard<std::mutex> hold(s_->registry_lock);
    s_->registry.erase(user);
    return true;
}

bool db::terminal_rename(const std::string& user, const std::string& name, bool* was,
                         std::string* err) {
    // Here *was says whether the terminal has a row, not whether it is allowed. An unknown id gets
    // a row without touching the registry, and an empty name is stored as NULL, which clears the
    // old one.
    terminal t;
    *was = find_terminal(user, &t);
    return s_->run(terminal_statement("INSERT INTO terminals (user_id, name) VALUES (?1, ?2) "
                                      "ON CONFLICT (user_id) DO UPDATE SET name = excluded.name",
                                      user, name),
                   err);
}

std::vector<std::string> db::online() {
    std::vector<std::string> out;
    statement s(s_->reader, "SELECT user_id FROM terminals WHERE online = 1");
    while (s.step() == SQLITE_ROW) out.push_back(s.text(0));
    return out;
}

void db::set_offline(const std::vector<std::string>& users) {
    if (users.empty()) return;
    std::lock_guard<std::mutex> hold(s_->lock);
    // Nobody waits for this one: the writer takes it with its next batch.
    s_->tasks.push_back({[users](sqlite3* w, std::string*) {
                             statement s(w, "UPDATE terminals SET online = 0 WHERE user_id = ?1");
                             for (const std::string& u : users) {
                                 s.bind(1, u);
                                 if (s.step() != SQLITE_DONE) return false;
                                 s.reset();
                             }
                             return true;
                         },
                         nullptr, nullptr});
    // Raised under the same lock as the push, so the writer never sees one without the other.
    ++s_->handed;
    s_->wake.notify_one();
}

// ---- the queue ----

bool db::enqueue(const std::string& user, const std::string& command, const std::string& data,
                 std::int64_t ttl_s, queued* out, std::string* err) {
    queued q;
    q.user = user;
    q.command = command;
    q.data = data;
    q.state = "queued";
    q.created_ms = now_ms();
    // A ttl_s of 60 gives created_ms + 60,000; 0 or less gives 0, which is stored as NULL and
    // means no expiry.
    q.expires_ms = ttl_s > 0 ? q.created_ms + ttl_s * 1000 : 0;
    const bool ok = s_->run(
        [&](sqlite3* w, std::string* why) {
            // The INSERT names no state and relies on the column's default being the "queued" that
            // q.state says and that waiting() and due() look for.
            statement s(w, "INSERT INTO queue (user_id, command, data, created, expires) "
                           "VALUES (?1, ?2, ?3, ?4, ?5)");
            s.bind(1, user).bind(2, command).bind_blob(3, data).bind(4, utc_text(q.created_ms));
            if (q.expires_ms)
                s.bind(5, utc_text(q.expires_ms));
            else
                s.bind_null(5);
            if (s.step() != SQLITE_DONE) {
                *why = error_of(w);
                return false;
            }
            // Read inside the task, before another insert on the writer's connection can replace
            // it. Writing into q by reference works because run() returns only once the task is
            // done.
            q.n = sqlite3_last_insert_rowid(w);
            return true;
        },
        err);
    if (ok) *out = q;
    return ok;
}

// Looks at the state alone, so a command past its expiry is listed until expire() has taken it;
// due() leaves it out.
std::vector<queued> db::waiting(const std::string& user) {
    std::vector<queued> out;
    statement s(s_->reader, (std::string(QUEUE_COLUMNS) +
                             "WHERE state = 'queued' AND (?1 IS NULL OR user_id = ?1) ORDER BY n")
                                .c_str());
    if (user.empty())
        s.bind_null(1);
    else
        s.bind(1, user);
    while (s.step() == SQLITE_ROW) out.push_back(queued_of(s));
    return out;
}

// The test is expires > now where expire() has expires <= now, so a command whose time is exactly
// now is expired and not delivered.
std::vector<queued> db::due(const std::string& user, std::int64_t now) {
    std::vector<queued> out;
    statement s(s_->reader,
                (std::string(QUEUE_COLUMNS) + "WHERE state = 'queued' AND user_id = ?1 AND "
                                              "(expires IS NULL OR expires > ?2) ORDER BY n")
                    .c_str());
    s.bind(1, user).bind(2, utc_text(now));
    while (s.step() == SQLITE_ROW) out.push_back(queued_of(s));
    return out;
}

bool db::find_queued(std::int64_t n, queued* out) {
    statement s(s_->reader, (std::string(QUEUE_COLUMNS) + "WHERE n = ?1").c_str());
    s.bind(1, n);
    if (s.step() != SQLITE_ROW) return false;
    *out = queued_of(s);
    return true;
}

bool db::finish(std::int64_t n, const std::string& to, queued* out, std::string* err) {
    const std::int64_t at = now_ms();
    bool changed = false;
    const bool ok = s_->run(
        [&](sqlite3* w, std::string* why) {
            // The condition on the state lets only the first change win. If expire() has already
            // taken command 7, no row matches, changed stays false, and the caller reads that
            // command 7 is expired already, not queued.
            statement s(w,
                        "UPDATE queue SET state = ?1, done = ?2 WHERE n = ?3 AND state = 'queued'");
            s.bind(1, to).bind(2, utc_text(at)).bind(3, n);
            if (s.step() != SQLITE_DONE) {
                *why = error_of(w);
                return false;
            }
            changed = sqlite3_changes(w) == 1;
            return true;
        },
        err);
    if (!ok) return false;
    // Looks the command up whatever its state, which tells a number that never existed from one
    // already finished. In the second case *out is filled although the result is false.
    if (!find_queued(n, out)) {
        *err = "no queued command " + std::to_string(n);
        return false;
    }
    if (!changed) {
        *err = "command " + std::to_string(n) + " is " + out->state + " already, not queued";
        return false;
    }
    return true;
}

std::vector<queued> db::expire(std::int64_t now) {
    std::vector<queued> out;
    const std::string t = utc_text(now);
    {
        // A look first: most seconds nothing runs out, and a look writes nothing.
        statement s(s_->reader,
                    "SELECT 1 FROM queue WHERE state = 'queued' AND expires <= ?1 LIMIT 1");
        // A NULL expiry never satisfies the comparison, so commands without one are left alone
        // here and in the update.
        s.bind(1, t);
        if (s.step() != SQLITE_ROW) return out;
    }
    std::string err;
    const bool ok = s_->run(
        [&](sqlite3* w, std::string* why) {
            statement s(w, "UPDATE queue SET state = 'expired', done = ?1 WHERE state = 'queued' "
                           "AND expires <= ?1 RETURNING n, user_id, command, data, state, created, "
                           "expires, done");
            s.bind(1, t);
            // RETURNING gives the values after the update, so each entry already says expired and
            // carries its done time. The statement has succeeded only when stepping reaches
            // SQLITE_DONE.
            int rc;
            while ((rc = s.step()) == SQLITE_ROW) out.push_back(queued_of(s));
            if (rc == SQLITE_DONE) return true;
            out.clear();
            *why = error_of(w);
            return false;
        },
        &err);
    // Not committed (a full disk): they stay queued, and the next look tries again.
    if (!ok) out.clear();
    return out;
}

// ---- parameter values ----

std::vector<param_value> db::params(const std::string& user) {
    // A terminal with no stored values gives an empty list, and so does an unknown id.
    std::vector<param_value> out;
    statement s(s_->reader,
                "SELECT param_id, value, utc FROM params WHERE user_id = ?1 ORDER BY param_id");
    s.bind(1, user);
    while (s.step() == SQLITE_ROW) {
        param_value v;
        v.id = static_cast<unsigned>(s.integer(0));
        v.value = s.text(1);
        v.utc_ms = time_of(s, 2);
        out.push_back(v);
    }
    return out;
}

}  // namespace store
