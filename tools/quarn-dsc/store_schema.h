// The store's schema (docs/store.md: a public interface) and its forward
// migrations. PRAGMA user_version holds the version of a store; each step
// brings it from the version before to its own, inside one transaction.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace store {

// PRAGMA application_id of every store: tells a store from another
// program's SQLite file.
constexpr int APPLICATION_ID = 0x51445343;  // "QDSC"

struct migration {
    int version;      // user_version once the step has run
    const char* sql;  // the statements of the step
};

// Every step, from the first version on, in order.
const std::vector<migration>& migrations();
// The version this program writes: the last step's.
int current_version();

// The refusal of a store of a newer schema than this program knows.
std::string newer_schema(int have, int known);

// Brings the database from its user_version to the last of steps. A store
// of a newer version than the last step is refused with both versions
// named; nothing is changed then.
bool migrate(sqlite3* db, const std::vector<migration>& steps, std::string* err);

}  // namespace store
