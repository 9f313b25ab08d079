// The user table: 500 entries, their lookups and their changes.
#include "users/user_table.h"

#include "frames/id_fold.h"
#include "frames/user_id.h"

#include <cassert>
#include <cstring>

namespace users {
namespace {

user_info g_users[USER_TABLE_SIZE];  // all zero at load

// Constant-initialised: ready at load without running code.
std::mutex g_lock;

// Each entry's id folded into one number, in index order: a lookup reads
// this small array and looks at an entry only when its number matches. An
// empty id folds to 0, so the zeros at load are true.
std::uint64_t g_id_fold[USER_TABLE_SIZE];

std::uint32_t last_frame_time(const user_info& u) {
    std::uint32_t t;
    std::memcpy(&t, u.last_time, sizeof t);  // native order, as the host reads it
    return t;
}

void refold(const user_info* entry) {
    g_id_fold[entry - g_users] = frames::id_fold(entry->user_id);
}

// Checked builds make sure that no change of an id went round the index.
void check_index() {
#ifndef NDEBUG
    for (int i = 0; i < USER_TABLE_SIZE; ++i)
        assert(g_id_fold[i] == frames::id_fold(g_users[i].user_id));
#endif
}

}  // namespace

table_hold::table_hold() : guard_(g_lock) {}
table_hold::~table_hold() = default;

user_info* find_online_user(const char* id) {
    check_index();
    const std::uint64_t f = frames::id_fold(id);
    for (int i = 0; i < USER_TABLE_SIZE; ++i) {
        user_info& u = g_users[i];
        if (g_id_fold[i] == f && u.online == 1 && frames::same_id(u.user_id, id)) return &u;
    }
    return nullptr;
}

user_info* find_user(const char* id) {
    check_index();
    const std::uint64_t f = frames::id_fold(id);
    for (int i = 0; i < USER_TABLE_SIZE; ++i)
        if (g_id_fold[i] == f && frames::same_id(g_users[i].user_id, id)) return &g_users[i];
    return nullptr;
}

user_info* find_free_entry() {
    for (user_info& u : g_users)
        if (u.online == 0) return &u;
    return nullptr;
}

bool copy_online_user(const char* id, user_info* out) {
    table_hold hold;
    const user_info* u = find_online_user(id);
    if (u) *out = *u;
    return u != nullptr;
}

bool copy_user(const char* id, user_info* out) {
    table_hold hold;
    const user_info* u = find_user(id);
    if (u) *out = *u;
    return u != nullptr;
}

bool find_silent_user(std::uint32_t now, std::uint32_t timeout_s, user_info* out, int* index) {
    table_hold hold;
    for (int i = 0; i < USER_TABLE_SIZE; ++i) {
        const user_info& u = g_users[i];
        const std::uint32_t t = last_frame_time(u);
        // Whole seconds: more than the timeout apart is silent for at least
        // the timeout. A time ahead of now (the clock was set back) is not.
        if (u.online != 1 || t == 0 || t > now || now - t <= timeout_s) continue;
        *out = u;
        *index = i;
        return true;
    }
    return false;
}

void take_offline_if_unchanged(int index, const char* id, const std::uint8_t last_time[20]) {
    table_hold hold;
    user_info& u = g_users[index];
    if (u.online == 1 && frames::same_id(u.user_id, id) &&
        std::memcmp(u.last_time, last_time, sizeof u.last_time) == 0)
        set_online(&u, 0);
}

void reset_user_table() {
    table_hold hold;
    for (user_info& u : g_users) {
        std::memset(u.user_id, 0, sizeof u.user_id);
        std::memset(u.logon_time, 0, sizeof u.logon_time);
        std::memset(u.last_time, 0, sizeof u.last_time);
        u.online = 0;
        refold(&u);
    }
}

const user_info& user_at(int index) { return g_users[index]; }

user_info* entry_at(int index) { return &g_users[index]; }

void write_entry(user_info* entry, const user_info& from) {
    std::memcpy(entry, &from, sizeof *entry);
    refold(entry);
}

void set_online(user_info* entry, std::uint8_t online) { entry->online = online; }

bool copy_user_at(int index, user_info* out) {
    if (index < 0 || index >= USER_TABLE_SIZE) return false;
    table_hold hold;
    *out = g_users[index];
    return true;
}

int count_online_users() {
    table_hold hold;
    int n = 0;
    for (const user_info& u : g_users)
        if (u.online == 1) ++n;
    return n;
}

bool add_online_user(const user_info& from) {
    table_hold hold;
    user_info* entry = find_free_entry();
    if (!entry) return false;
    write_entry(entry, from);
    set_online(entry, 1);
    return true;
}

bool remove_online_user(const char* id) {
    table_hold hold;
    user_info* entry = find_online_user(id);
    if (!entry) return false;
    clear_user(entry);
    return true;
}

void clear_user_table() {
    const user_info empty{};
    table_hold hold;
    for (user_info& u : g_users) write_entry(&u, empty);
}

void clear_user(user_info* entry) {
    std::memset(entry->user_id, 0, sizeof entry->user_id);
    entry->online = 0;
    refold(entry);
}

}  // namespace users
