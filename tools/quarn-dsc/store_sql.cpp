/*
 * Wraps prepared statements and plain SQL execution for the store. A statement is prepared once,
 * then bound, stepped and reset for each run, and finalized with its object. A failed prepare
 * leaves a null handle, which ok() and step() report.
 */
#include "store_sql.h"

namespace store {

statement::statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s_);
        s_ = nullptr;
    }
}

statement::~statement() { sqlite3_finalize(s_); }

statement& statement::bind(int i, std::int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
}

statement& statement::bind(int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a temporary string may be
    // bound.
    sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

statement& statement::bind_blob(int i, const std::string& bytes) {
    // A zero-length blob, not NULL, for an empty payload.
    sqlite3_bind_blob(s_, i, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
    return *this;
}

statement& statement::bind_null(int i) {
    sqlite3_bind_null(s_, i);
    return *this;
}

int statement::step() { return s_ ? sqlite3_step(s_) : SQLITE_MISUSE; }

void statement::reset() {
    sqlite3_reset(s_);
    // sqlite3_reset() alone keeps the bindings; once cleared, a parameter left unbound in the next
    // run is NULL, not the last run's value.
    sqlite3_clear_bindings(s_);
}

std::int64_t statement::integer(int col) const { return sqlite3_column_int64(s_, col); }

std::string statement::text(int col) const {
    const unsigned char* p = sqlite3_column_text(s_, col);
    // The length is asked for after the text, since fetching the text may convert the value and
    // change its size. NULL gives an empty string; is_null() tells the two apart.
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(s_, col)))
             : std::string();
}

std::string statement::blob(int col) const {
    const void* p = sqlite3_column_blob(s_, col);
    return p ? std::string(static_cast<const char*>(p),
                           static_cast<std::size_t>(sqlite3_column_bytes(s_, col)))
             : std::string();
}

bool statement::is_null(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }

bool exec(sqlite3* db, const char* sql, std::string* err) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    if (err) *err = msg ? msg : error_of(db);
    // The message is SQLite's allocation, copied into err before it is freed here.
    sqlite3_free(msg);
    return false;
}

std::string error_of(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

}  // namespace store
