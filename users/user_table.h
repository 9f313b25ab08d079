// The user table: 500 entries of user_info, process-wide, owned by
// user_table.cpp. No lock: it is used only on the host's calling threads
// (the exported functions and the event handlers that the read call runs).
#pragma once

#include "quarn_dll.h"

#include <cstdint>

namespace users {

constexpr int USER_TABLE_SIZE = MAX_USER_AMOUNT;

// Ids are compared over at most 11 characters, stopping at the first NUL.
bool same_id(const char* a, const char* b);

// Lookups scan from index 0 and take the first entry that qualifies;
// null when none does.
user_info* find_online_user(const char* id);
user_info* find_user(const char* id);
user_info* find_free_entry();

// Clears user_id, logon_time, last_time and online of every entry; the
// addresses and reserved bytes stay. Returns 0.
int reset_user_table();

// The entry at index (0 to 499), to read.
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
