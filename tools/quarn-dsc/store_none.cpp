// The build without a store: Debian carries SQLite for Linux only, not for
// the Windows cross build (docs/decisions.md). Opening one is refused in
// words; nothing else is ever reached, since no db is ever made.
#include "store.h"

namespace store {

// Defines the members of db with no SQLite behind them, so that code written against the store
// still links. available() lets a caller ask beforehand, and open() answers null with the reason
// in *err. The queries give empty lists and the writes give false or do nothing. The state holds
// the settings alone, because path() returns a reference into it.
struct db::state {
    settings cfg;
};

bool available() { return false; }

std::unique_ptr<db> db::open(const settings&, commit_handler, std::string* err) {
    *err = "this quarn-dsc has no store, so --store cannot be used: the store is built on "
           "SQLite, which the Windows build does not include. Run the Linux quarn-dsc for "
           "--store (see docs/store.md)";
    return nullptr;
}

// Constructor and destructor stand below the definition of state, since deleting it through a
// unique_ptr needs the complete type.
db::db(std::unique_ptr<state> s) : s_(std::move(s)) {}
db::~db() = default;
const std::string& db::path() const { return s_->cfg.path; }
void db::add(record, const ack*) {}
void db::wait_written() {}
// A *next of 0 means that no further page follows, so a caller that pages through the history
// stops at once.
std::vector<stored_record> db::history(const history_query&, std::int64_t* next) {
    *next = 0;
    return {};
}
bool db::export_records(const std::string&, const history_query&,
                        const std::function<std::string(const stored_record&)>&, std::int64_t*,
                        std::string*) {
    return false;
}
bool db::allowed(const std::string&) const { return false; }
bool db::terminal_add(const std::string&, const std::string&, bool*, std::string*) { return false; }
bool db::terminal_remove(const std::string&, bool*, std::string*) { return false; }
bool db::terminal_rename(const std::string&, const std::string&, bool*, std::string*) {
    return false;
}
std::vector<terminal> db::terminals() { return {}; }
bool db::find_terminal(const std::string&, terminal*) { return false; }
std::vector<std::string> db::online() { return {}; }
void db::set_offline(const std::vector<std::string>&) {}
// Returns false without touching *err or the queued command; in this file only open() puts a
// reason into words.
bool db::enqueue(const std::string&, const std::string&, const std::string&, std::int64_t, queued*,
                 std::string*) {
    return false;
}
std::vector<queued> db::waiting(const std::string&) { return {}; }
std::vector<queued> db::due(const std::string&, std::int64_t) { return {}; }
bool db::finish(std::int64_t, const std::string&, queued*, std::string*) { return false; }
std::vector<queued> db::expire(std::int64_t) { return {}; }
bool db::find_queued(std::int64_t, queued*) { return false; }
std::vector<param_value> db::params(const std::string&) { return {}; }

}  // namespace store
