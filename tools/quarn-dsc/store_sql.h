// Thin RAII over the SQLite C API for the store: a connection and a prepared
// statement. Every value reaches SQL through a bound parameter, never
// through the text of a statement.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace store {

class statement {
public:
    statement(sqlite3* db, const char* sql);
    ~statement();
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;

    bool ok() const { return s_ != nullptr; }
    sqlite3_stmt* handle() const { return s_; }
    // Parameters count from 1, as in SQLite.
    statement& bind(int i, std::int64_t v);
    statement& bind(int i, const std::string& text);
    statement& bind_blob(int i, const std::string& bytes);
    statement& bind_null(int i);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    // Ready for the next run, the bindings cleared.
    void reset();

    std::int64_t integer(int col) const;
    std::string text(int col) const;
    std::string blob(int col) const;
    bool is_null(int col) const;

private:
    sqlite3_stmt* s_ = nullptr;
};

// Runs statements without parameters; false with SQLite's words in err.
bool exec(sqlite3* db, const char* sql, std::string* err);
// SQLite's words for the last error of the connection.
std::string error_of(sqlite3* db);

}  // namespace store
