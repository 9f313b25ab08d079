// The user table: 500 entries of user_info, process-wide, owned by
// user_table.cpp. No lock: it is used only on the host's calling threads
// (the exported functions and the event handlers that the read call runs).
#pragma once

#include "quarn_dll.h"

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

// The entry at index (0 to 499).
user_info& user_at(int index);

}  // namespace users
