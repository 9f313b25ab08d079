// The user table: 500 entries of user_info, process-wide, owned by
// user_table.cpp. One lock keeps apart the host's threads that use it at
// once (a reader thread running the handlers, another sending): it is held
// for a lookup and a copy or a change, never across a send or a handler
// call, so a handler may call every export.
#pragma once

#include "quarn_dll.h"

#include <cstdint>
#include <mutex>

namespace users {

constexpr int USER_TABLE_SIZE = MAX_USER_AMOUNT;

// Holds the table's lock for its scope. Every function below that takes or
// returns an entry pointer needs it held; the pointer is good only while it
// is. The functions that copy take it themselves.
class table_hold {
public:
    table_hold();
    ~table_hold();
    table_hold(const table_hold&) = delete;
    table_hold& operator=(const table_hold&) = delete;

private:
    std::lock_guard<std::mutex> guard_;
};

// Lookups scan from index 0 and take the first entry that qualifies;
// null when none does. The lock is held.
user_info* find_online_user(const char* id);
user_info* find_user(const char* id);
user_info* find_free_entry();

// Copies of what the lookups find, under the lock: true when found.
bool copy_online_user(const char* id, user_info* out);
bool copy_user(const char* id, user_info* out);

// The first online user whose last frame (last_time, whole seconds) is more
// than timeout_s seconds older than now, so silent for at least timeout_s;
// an entry without a time (0) is never silent. Its copy and index, or false.
bool find_silent_user(std::uint32_t now, std::uint32_t timeout_s, user_info* out, int* index);
// Takes the entry at index offline if it still holds the user id with the
// same last_time (nothing new came from it meanwhile).
void take_offline_if_unchanged(int index, const char* id, const std::uint8_t last_time[20]);

// Clears user_id, logon_time, last_time and online of every entry; the
// addresses and reserved bytes stay. Takes the lock.
void reset_user_table();

// Each of these takes the lock for itself.
// A copy of the entry at index; false when index is outside the table.
bool copy_user_at(int index, user_info* out);
int count_online_users();
// Writes from into the first free entry and marks it online; false when the
// table is full.
bool add_online_user(const user_info& from);
// Zeroes the id of the online entry of id and marks it free; false when no
// online entry has it.
bool remove_online_user(const char* id);
// Every entry becomes all zeros.
void clear_user_table();

// The entry at index (0 to 499), to read; the lock is held.
const user_info& user_at(int index);
// The same to change; its user_id and online change only through the three
// calls below, which keep the lookups' index of ids up to date.
user_info* entry_at(int index);

// The whole entry becomes a copy of from.
void write_entry(user_info* entry, const user_info& from);
void set_online(user_info* entry, std::uint8_t online);
// Zeroes user_id and marks the entry free.
void clear_user(user_info* entry);

}  // namespace users
