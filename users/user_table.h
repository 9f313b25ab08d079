// The user table: 500 entries of user_info, process-wide, owned by
// user_table.cpp. Nothing outside it holds an entry: every call hands out
// copies and makes its change itself, under the table's one lock, which
// keeps apart the host's threads that use it at once (a reader thread
// running the handlers, another sending). The lock is never held across a
// send or a handler call, so a handler may call every export.
//
// Lookups scan from index 0 and take the first entry that qualifies; ids
// compare as frames::same_id.
#pragma once

#include "quarn_dll.h"

#include <cstdint>
#include <optional>

namespace users {

constexpr int USER_TABLE_SIZE = MAX_USER_AMOUNT;

// A time as the entries hold it in text ("%Y-%m-%d %H:%M:%S" and its NUL).
using time_text = char[sizeof(user_info::logon_time)];
// The last frame's time as the entries hold it (4 bytes of seconds, zeros).
using frame_time = std::uint8_t[sizeof(user_info::last_time)];

// A copy of an entry and where it stands.
struct found {
    int index;
    user_info entry;
};

// The first entry with the id, online or not.
std::optional<found> find(const char* id);
// The first online entry with the id.
std::optional<found> find_online(const char* id);
// A copy of the entry at index; false when index is outside the table.
bool copy_at(int index, user_info* out);
int count_online();

// ---- What the default handlers and the commands do to a user -------------

// A logon of the user the record names (its id, addresses, port and time):
// its online entry takes the record, keeping the time of its first logon;
// else the first free entry becomes the record, with logon_time. Either way
// it is online.
// The entry as it is now; nothing when the table is full.
std::optional<user_info> logon(const user_info& record, const time_text& logon_time);
// The online user the record names was heard from: its address, port and
// last time become the record's. The entry as it is now, or nothing when it
// is not online.
std::optional<user_info> refresh(const user_info& record);
// The online user goes offline, its id kept: the entry, or nothing.
std::optional<user_info> logout(const char* id);
// The online user leaves the table (id cleared, offline): the entry as it
// was, its id terminated; nothing when no online entry has the id.
std::optional<user_info> take_off(const char* id);
// The same for the entry at index when it is an online user other than
// the reserved id (RESERVED_USER_ID).
std::optional<user_info> take_off_at(int index);

// ---- What the host does --------------------------------------------------

// Copies from into the first free entry and sets it online; false when
// the table is full. No check for the same id.
bool add_online(const user_info& from);
// Every entry becomes all zeros.
void clear();
// Clears user_id, logon_time, last_time and online of every entry; the
// addresses and reserved bytes stay.
void reset();

// ---- The idle timeout over UDP --------------------------------------------

// The first online user whose last frame (last_time, whole seconds) is more
// than timeout_s seconds older than now, so silent for at least timeout_s;
// an entry without a time (0) is never silent.
std::optional<found> find_silent(std::uint32_t now, std::uint32_t timeout_s);
// Takes the entry at index offline if it still holds the user id with the
// same last_time (nothing new came from it meanwhile).
void take_offline_if_unchanged(int index, const char* id, const frame_time& last_time);

}  // namespace users
