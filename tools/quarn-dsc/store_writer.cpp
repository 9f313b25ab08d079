// The writer: one thread, one connection, group commits. Each transaction
// takes every record and task handed over since the one before began, so a
// busy centre writes large transactions and a quiet one small ones, and
// acknowledgements wait for one commit at most besides their own. Retention
// prunes in small steps between transactions.
#include "store_sql.h"
#include "store_state.h"
#include "store_time.h"

#include <chrono>
#include <map>

namespace store {
namespace {

// Rows deleted by one step of retention: a few milliseconds of work.
constexpr int PRUNE_STEP = 2000;
// How often retention looks while nothing is over its bounds.
constexpr auto PRUNE_EVERY = std::chrono::seconds(1);

// The newest word on each terminal in one batch.
struct seen {
    std::int64_t first_ms = 0, last_ms = 0;
    std::string peer_addr;
    unsigned peer_port = 0;
    int online = -1;  // -1 unchanged
};

class batch_writer {
public:
    explicit batch_writer(db::state* s)
        : s_(s),
          insert_(s->writer,
                  "INSERT INTO records (utc, centre_port, transport, user_id, type, peer_addr, "
                  "peer_port, payload) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"),
          terminal_(s->writer,
                    "INSERT INTO terminals (user_id, first_seen, last_seen, peer_addr, peer_port, "
                    "online) VALUES (?1, ?2, ?3, ?4, ?5, max(?6, 0)) "
                    "ON CONFLICT (user_id) DO UPDATE SET "
                    " first_seen = coalesce(first_seen, excluded.first_seen),"
                    " last_seen = excluded.last_seen,"
                    " peer_addr = coalesce(excluded.peer_addr, peer_addr),"
                    " peer_port = coalesce(excluded.peer_port, peer_port),"
                    " online = CASE WHEN ?6 < 0 THEN online ELSE ?6 END"),
          param_(s->writer,
                 "INSERT INTO params (user_id, param_id, value, utc) VALUES (?1, ?2, ?3, ?4) "
                 "ON CONFLICT (user_id, param_id) DO UPDATE SET value = excluded.value, "
                 "utc = excluded.utc") {}

    bool ready() const { return insert_.ok() && terminal_.ok() && param_.ok(); }

    // One transaction; false with SQLite's words.
    bool write(const std::vector<db::state::pending_record>& records,
               std::vector<db::state::pending_task>& tasks, std::string* err) {
        if (!exec(s_->writer, "BEGIN IMMEDIATE", err)) return false;
        std::map<std::string, seen> terminals;
        const std::string transport = s_->cfg.tcp ? "tcp" : "udp";
        for (const auto& p : records) {
            const record& r = p.r;
            const std::string utc = utc_text(r.utc_ms);
            insert_.bind(1, utc).bind(2, s_->cfg.centre_port).bind(3, transport).bind(4, r.user);
            insert_.bind(5, r.type);
            if (r.peer_addr.empty())
                insert_.bind_null(6).bind_null(7);
            else
                insert_.bind(6, r.peer_addr).bind(7, r.peer_port);
            insert_.bind_blob(8, r.payload);
            const int rc = insert_.step();
            insert_.reset();
            if (rc != SQLITE_DONE) return fail(err);
            seen& t = terminals[r.user];
            if (t.first_ms == 0) t.first_ms = r.utc_ms;
            t.last_ms = r.utc_ms;
            if (!r.peer_addr.empty()) {
                t.peer_addr = r.peer_addr;
                t.peer_port = r.peer_port;
            }
            if (r.type == 0x01 && !r.logon_refused) t.online = 1;
            if (r.type == 0x02) t.online = 0;
            for (const auto& v : r.params) {
                param_.bind(1, r.user).bind(2, v.first).bind(3, v.second).bind(4, utc);
                const int prc = param_.step();
                param_.reset();
                if (prc != SQLITE_DONE) return fail(err);
            }
        }
        for (const auto& kv : terminals) {
            const seen& t = kv.second;
            terminal_.bind(1, kv.first).bind(2, utc_text(t.first_ms)).bind(3, utc_text(t.last_ms));
            if (t.peer_addr.empty())
                terminal_.bind_null(4).bind_null(5);
            else
                terminal_.bind(4, t.peer_addr).bind(5, t.peer_port);
            terminal_.bind(6, t.online);
            const int rc = terminal_.step();
            terminal_.reset();
            if (rc != SQLITE_DONE) return fail(err);
        }
        for (auto& t : tasks) {
            // A task that fails undoes only its own writes.
            std::string why;
            if (!exec(s_->writer, "SAVEPOINT task", err)) return fail(err);
            const bool done_ok = t.fn(s_->writer, &why);
            if (t.ok) *t.ok = done_ok;
            if (!done_ok) {
                if (t.err) *t.err = why;
                if (!exec(s_->writer, "ROLLBACK TO task", err)) return fail(err);
            }
            if (!exec(s_->writer, "RELEASE task", err)) return fail(err);
        }
        if (!exec(s_->writer, "COMMIT", err)) return fail(err);
        return true;
    }

    // One step of retention, a transaction of its own. true when it found
    // more to prune than one step takes.
    bool prune() {
        const settings& c = s_->cfg;
        if (c.keep_days <= 0 && c.max_bytes <= 0) return false;
        bool more = false;
        std::string err;
        if (!exec(s_->writer, "BEGIN IMMEDIATE", &err)) return false;
        if (c.keep_days > 0) {
            const std::string cut = utc_text(now_ms() - std::int64_t(c.keep_days) * 86400000);
            statement d(s_->writer,
                        "DELETE FROM records WHERE seq IN (SELECT seq FROM records WHERE utc < ?1 "
                        "ORDER BY utc LIMIT ?2)");
            d.bind(1, cut).bind(2, PRUNE_STEP);
            if (d.step() == SQLITE_DONE) more = sqlite3_changes(s_->writer) == PRUNE_STEP;
            statement q(s_->writer, "DELETE FROM queue WHERE state != 'queued' AND done < ?1");
            q.bind(1, cut).step();
        }
        if (c.max_bytes > 0 && used_bytes() > c.max_bytes) {
            statement d(s_->writer,
                        "DELETE FROM records WHERE seq IN (SELECT seq FROM records ORDER BY seq "
                        "LIMIT ?1)");
            d.bind(1, PRUNE_STEP);
            if (d.step() == SQLITE_DONE && sqlite3_changes(s_->writer) > 0) more = true;
        }
        if (!exec(s_->writer, "COMMIT", &err)) {
            exec(s_->writer, "ROLLBACK", nullptr);
            return false;  // the disk is full, say: the next look tries again
        }
        return more;
    }

private:
    bool fail(std::string* err) {
        if (err->empty()) *err = error_of(s_->writer);
        // SQLite may have rolled back already (a full disk); this ends it otherwise.
        if (!sqlite3_get_autocommit(s_->writer)) exec(s_->writer, "ROLLBACK", nullptr);
        return false;
    }

    // The pages in use, not those free for reuse: what the records take.
    std::int64_t used_bytes() {
        statement pages(s_->writer, "PRAGMA page_count"),
            free_pages(s_->writer, "PRAGMA freelist_count"), size(s_->writer, "PRAGMA page_size");
        if (pages.step() != SQLITE_ROW || free_pages.step() != SQLITE_ROW ||
            size.step() != SQLITE_ROW)
            return 0;
        return (pages.integer(0) - free_pages.integer(0)) * size.integer(0);
    }

    db::state* s_;
    statement insert_, terminal_, param_;
};

}  // namespace

void db::state::write_loop() {
    batch_writer w(this);
    auto last_prune = std::chrono::steady_clock::now();
    bool prune_more = false;
    for (;;) {
        std::vector<pending_record> batch;
        std::vector<pending_task> jobs;
        std::uint64_t upto;
        {
            std::unique_lock<std::mutex> hold(lock);
            wake.wait_for(hold, PRUNE_EVERY,
                          [&] { return quit || !records.empty() || !tasks.empty() || prune_more; });
            if (quit && records.empty() && tasks.empty()) break;
            batch.swap(records);
            jobs.swap(tasks);
            upto = handed;
        }
        committed c;
        if (!batch.empty() || !jobs.empty()) {
            std::string err;
            bool ok = false;
            if (w.ready())
                ok = w.write(batch, jobs, &err);
            else
                err = "the store's statements could not be prepared: " + error_of(writer);
            if (ok) {
                c.stored = batch.size();
                for (auto& p : batch)
                    if (p.has_ack) c.acks.push_back(std::move(p.a));
            } else {
                c.failed = batch.size();
                c.error = err;
                for (auto& t : jobs) {
                    if (t.ok) *t.ok = false;
                    if (t.err) *t.err = err;
                }
            }
        }
        // The commit is handed on (its acknowledgements sent) before any
        // waiter is let go: wait_written() returns with every record read
        // so far both stored and acknowledged.
        if (!batch.empty() && on_commit) on_commit(std::move(c));
        {
            std::lock_guard<std::mutex> hold(lock);
            done = upto;
        }
        finished.notify_all();
        const auto now = std::chrono::steady_clock::now();
        if (prune_more || now - last_prune >= PRUNE_EVERY) {
            last_prune = now;
            prune_more = w.prune();
        }
    }
}

bool db::state::run(task fn, std::string* err) {
    bool ok = false;
    std::unique_lock<std::mutex> hold(lock);
    tasks.push_back({std::move(fn), &ok, err});
    const std::uint64_t ticket = ++handed;
    wake.notify_one();
    finished.wait(hold, [&] { return done >= ticket; });
    return ok;
}

void db::add(record r, const ack* a) {
    bool first;
    {
        std::lock_guard<std::mutex> hold(s_->lock);
        first = s_->records.empty() && s_->tasks.empty();
        s_->records.push_back({std::move(r), a != nullptr, a ? *a : ack()});
        ++s_->handed;
    }
    // The writer waits only while nothing is pending: one wake-up per batch.
    if (first) s_->wake.notify_one();
}

void db::wait_written() {
    std::unique_lock<std::mutex> hold(s_->lock);
    const std::uint64_t ticket = s_->handed;
    s_->finished.wait(hold, [&] { return s_->done >= ticket; });
}

}  // namespace store
