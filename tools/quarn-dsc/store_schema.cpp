/*
 * Brings a store's SQLite tables up to date by running numbered steps in order. migrate() compares
 * the user_version kept in the database with the last step it is given, refuses a newer store, and
 * otherwise runs the steps above that version. Each step shares a transaction with the update of
 * user_version, so the number tells which steps are complete.
 */
#include "store_schema.h"

#include "store_sql.h"

namespace store {

const std::vector<migration>& migrations() {
    // A store at a step's version skips that step from then on, so a schema change belongs in a
    // new step at the end with a higher version, not in an edit to an old one.
    static const std::vector<migration> steps = {
        {1,
         // Every record read, in the order read. seq is never reused, so a
         // reader can page by it; utc sorts in time order.
         "CREATE TABLE records ("
         " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
         " utc TEXT NOT NULL,"
         " centre_port INTEGER NOT NULL,"
         " transport TEXT NOT NULL,"
         " user_id TEXT NOT NULL,"
         " type INTEGER NOT NULL,"
         " peer_addr TEXT,"
         " peer_port INTEGER,"
         " payload BLOB NOT NULL);"
         "CREATE INDEX records_by_user ON records(user_id, seq);"
         "CREATE INDEX records_by_utc ON records(utc);"
         // Every terminal seen or registered.
         "CREATE TABLE terminals ("
         " user_id TEXT PRIMARY KEY,"
         " name TEXT,"
         " allowed INTEGER NOT NULL DEFAULT 0,"
         " online INTEGER NOT NULL DEFAULT 0,"
         " first_seen TEXT,"
         " last_seen TEXT,"
         " peer_addr TEXT,"
         " peer_port INTEGER) WITHOUT ROWID;"
         // Commands left for terminals, in the order given.
         "CREATE TABLE queue ("
         " n INTEGER PRIMARY KEY AUTOINCREMENT,"
         " user_id TEXT NOT NULL,"
         " command TEXT NOT NULL,"
         " data BLOB NOT NULL,"
         " state TEXT NOT NULL DEFAULT 'queued',"
         " created TEXT NOT NULL,"
         " expires TEXT,"
         " done TEXT);"
         "CREATE INDEX queue_waiting ON queue(user_id, n) WHERE state = 'queued';"
         // The last value of each parameter a terminal reported.
         "CREATE TABLE params ("
         " user_id TEXT NOT NULL,"
         " param_id INTEGER NOT NULL,"
         " value TEXT NOT NULL,"
         " utc TEXT NOT NULL,"
         " PRIMARY KEY (user_id, param_id)) WITHOUT ROWID;"},
    };
    return steps;
}

int current_version() { return migrations().back().version; }

namespace {

// -1 stands for a failed read, apart from 0, which SQLite reports for a new database.
int pragma_int(sqlite3* db, const char* sql) {
    statement s(db, sql);
    return s.step() == SQLITE_ROW ? static_cast<int>(s.integer(0)) : -1;
}

}  // namespace

std::string newer_schema(int have, int known) {
    return "its schema is version " + std::to_string(have) + ", newer than version " +
           std::to_string(known) +
           " that this quarn-dsc knows: a newer quarn-dsc wrote it, and "
           "only a quarn-dsc of that version or later can use it";
}

bool migrate(sqlite3* db, const std::vector<migration>& steps, std::string* err) {
    const int have = pragma_int(db, "PRAGMA user_version");
    const int last = steps.empty() ? 0 : steps.back().version;
    if (have < 0) {
        *err = "cannot read its schema version: " + error_of(db);
        return false;
    }
    if (have > last) {
        *err = newer_schema(have, last);
        return false;
    }
    // A store at 0 runs every step, one at 1 only those from 2 on. Each step commits by itself: if
    // a later one fails, the earlier ones stay and the next call goes on after them.
    for (const migration& m : steps) {
        if (m.version <= have) continue;
        if (!exec(db, "BEGIN IMMEDIATE", err)) return false;
        // user_version takes no bound parameter; the number is our own.
        const std::string set = "PRAGMA user_version = " + std::to_string(m.version);
        std::string why;
        // The chain stops at the first failure and keeps its words in why. The rollback gets
        // nullptr for its own error, so it cannot replace them.
        if (!exec(db, m.sql, &why) || !exec(db, set.c_str(), &why) || !exec(db, "COMMIT", &why)) {
            exec(db, "ROLLBACK", nullptr);
            *err = "cannot bring its schema to version " + std::to_string(m.version) + ": " + why;
            return false;
        }
    }
    return true;
}

}  // namespace store
