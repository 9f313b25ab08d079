// The user table: its entries, its index of ids, and every change to them.
#include "users/user_table.h"

#include "frames/id_fold.h"
#include "frames/user_id.h"

#include <cstring>
#include <mutex>

namespace users {
namespace {

// Lookups by id walk a chain: the entries whose folded ids hash alike, in
// index order, so the first that qualifies is the table's first, and a
// lookup looks at one or two entries instead of passing over all that lie
// ahead. Entries with an empty id are in no chain (the empty id, a free
// entry's, is looked up by a scan). Links are 1 + an index, 0 for none, so
// the zeros at load are an index with no chains.
constexpr int CHAINS = 1024;  // a power of two, about twice the table

struct id_chains {
    std::uint16_t head[CHAINS];           // the chain's first entry
    std::uint16_t next[USER_TABLE_SIZE];  // the next entry of its chain
    std::uint16_t in[USER_TABLE_SIZE];    // 1 + the chain it is in, 0: none
};

struct table_state {
    user_info users[USER_TABLE_SIZE];
    // Each entry's id folded into one number: a lookup compares an entry
    // in full only when its number matches. An empty id folds to 0, so the
    // zeros at load are true.
    std::uint64_t id_fold[USER_TABLE_SIZE];
    id_chains chains;
    // Every entry below it is online, so the search for a free entry starts
    // there: entries filled in order cost one step each.
    int free_from;
    // Constant-initialised: ready at load without running code.
    std::mutex lock;
};
table_state g_table;  // all zero at load

// Held for every look and change: one at a time.
using hold = std::lock_guard<std::mutex>;

std::uint32_t last_frame_time(const user_info& u) {
    std::uint32_t t;
    std::memcpy(&t, u.last_time, sizeof t);  // native order, as the host reads it
    return t;
}

int chain_of(std::uint64_t fold) {
    return static_cast<int>((fold * 0x9E3779B97F4A7C15ull) >> 54);  // the top 10 bits
}

void unlink(int index) {
    id_chains& c = g_table.chains;
    if (c.in[index] == 0) return;
    std::uint16_t* p = &c.head[c.in[index] - 1];
    while (*p != index + 1) p = &c.next[*p - 1];
    *p = c.next[index];
    c.next[index] = 0;
    c.in[index] = 0;
}

// The entry at index has its id and number set: into the chain of its
// number, in index order (an empty id into none).
void rechain(int index) {
    id_chains& c = g_table.chains;
    const int chain =
        g_table.users[index].user_id[0] == '\0' ? -1 : chain_of(g_table.id_fold[index]);
    if (c.in[index] == chain + 1) return;  // where it was: the order is by index alone
    unlink(index);
    if (chain < 0) return;
    std::uint16_t* p = &c.head[chain];
    while (*p != 0 && *p - 1 < index) p = &c.next[*p - 1];
    c.next[index] = *p;
    *p = static_cast<std::uint16_t>(index + 1);
    c.in[index] = static_cast<std::uint16_t>(chain + 1);
}

// Every change of an id or of the online byte goes through these three, so
// the index of ids and the start of the free search are always true.

void went_offline(int index) {
    if (index < g_table.free_from) g_table.free_from = index;
}

// The entry at index becomes u; its id's number follows it.
void write(int index, const user_info& u) {
    g_table.users[index] = u;
    g_table.id_fold[index] = frames::id_fold(u.user_id);
    rechain(index);
    if (u.online == 0) went_offline(index);
}

void set_offline(int index) {
    g_table.users[index].online = 0;
    went_offline(index);
}

void clear_id(int index) {
    std::memset(g_table.users[index].user_id, 0, sizeof g_table.users[index].user_id);
    g_table.id_fold[index] = frames::id_fold("");
    unlink(index);
    set_offline(index);
}

bool qualifies(int index, const char* id, std::uint64_t fold, bool online_only) {
    const user_info& u = g_table.users[index];
    return g_table.id_fold[index] == fold && (!online_only || u.online == 1) &&
           frames::same_id(u.user_id, id);
}

// The first entry with the id, online only when asked: its index or -1.
int index_of(const char* id, bool online_only) {
    const std::uint64_t f = frames::id_fold(id);
    if (id[0] == '\0') {
        for (int i = 0; i < USER_TABLE_SIZE; ++i)
            if (qualifies(i, id, f, online_only)) return i;
        return -1;
    }
    const id_chains& c = g_table.chains;
    for (int link = c.head[chain_of(f)]; link != 0; link = c.next[link - 1])
        if (qualifies(link - 1, id, f, online_only)) return link - 1;
    return -1;
}

int first_free() {
    int i = g_table.free_from;
    while (i < USER_TABLE_SIZE && g_table.users[i].online != 0) ++i;
    g_table.free_from = i;
    return i < USER_TABLE_SIZE ? i : -1;
}

// The entry as taken off the table: its id terminated, as a host may have
// added one of 12 characters.
user_info taken(const user_info& u) {
    user_info out = u;
    out.user_id[frames::ID_CHARS] = '\0';
    return out;
}

}  // namespace

std::optional<found> find(const char* id) {
    hold h(g_table.lock);
    const int i = index_of(id, false);
    if (i < 0) return std::nullopt;
    return found{i, g_table.users[i]};
}

std::optional<found> find_online(const char* id) {
    hold h(g_table.lock);
    const int i = index_of(id, true);
    if (i < 0) return std::nullopt;
    return found{i, g_table.users[i]};
}

bool copy_at(int index, user_info* out) {
    if (index < 0 || index >= USER_TABLE_SIZE) return false;
    hold h(g_table.lock);
    *out = g_table.users[index];
    return true;
}

int count_online() {
    hold h(g_table.lock);
    int n = 0;
    for (const user_info& u : g_table.users)
        if (u.online == 1) ++n;
    return n;
}

int count_online_from(std::uint32_t addr, const char* id) {
    hold h(g_table.lock);
    int n = 0;
    for (const user_info& u : g_table.users)
        if (u.online == 1 && u.addr == addr && !frames::same_id(u.user_id, id)) ++n;
    return n;
}

std::optional<user_info> logon(const user_info& record, const time_text& logon_time) {
    hold h(g_table.lock);
    int i = index_of(record.user_id, true);
    user_info u = record;
    u.online = 1;
    if (i >= 0) {
        // A repeated logon: new addresses and time, the first logon's time
        // kept (as a text, zero after its end).
        const char* first = g_table.users[i].logon_time;
        std::memset(u.logon_time, 0, sizeof u.logon_time);
        std::memcpy(u.logon_time, first, strnlen(first, sizeof u.logon_time - 1));
    } else {
        i = first_free();
        if (i < 0) return std::nullopt;  // 500 users online: the logon is dropped
        std::memcpy(u.logon_time, logon_time, sizeof u.logon_time);
    }
    write(i, u);
    return g_table.users[i];
}

std::optional<user_info> refresh(const user_info& record) {
    hold h(g_table.lock);
    const int i = index_of(record.user_id, true);
    if (i < 0) return std::nullopt;
    user_info& u = g_table.users[i];
    u.addr = record.addr;
    u.port = record.port;
    std::memcpy(u.last_time, record.last_time, sizeof u.last_time);
    return u;
}

std::optional<user_info> logout(const char* id) {
    hold h(g_table.lock);
    const int i = index_of(id, true);
    if (i < 0) return std::nullopt;
    set_offline(i);
    return g_table.users[i];
}

std::optional<user_info> take_off(const char* id) {
    hold h(g_table.lock);
    const int i = index_of(id, true);
    if (i < 0) return std::nullopt;
    const user_info out = taken(g_table.users[i]);
    clear_id(i);
    return out;
}

std::optional<user_info> take_off_at(int index) {
    if (index < 0 || index >= USER_TABLE_SIZE) return std::nullopt;
    hold h(g_table.lock);
    const user_info& u = g_table.users[index];
    if (u.online != 1 || frames::same_id(u.user_id, RESERVED_USER_ID)) return std::nullopt;
    const user_info out = taken(u);
    clear_id(index);
    return out;
}

bool add_online(const user_info& from) {
    hold h(g_table.lock);
    const int i = first_free();
    if (i < 0) return false;
    user_info u = from;
    u.online = 1;
    write(i, u);
    return true;
}

void clear() {
    const user_info empty{};
    hold h(g_table.lock);
    for (int i = 0; i < USER_TABLE_SIZE; ++i) write(i, empty);
}

void reset() {
    hold h(g_table.lock);
    for (int i = 0; i < USER_TABLE_SIZE; ++i) {
        user_info& u = g_table.users[i];
        std::memset(u.logon_time, 0, sizeof u.logon_time);
        std::memset(u.last_time, 0, sizeof u.last_time);
        clear_id(i);
    }
}

std::optional<found> find_silent(std::uint32_t now, std::uint32_t timeout_s) {
    hold h(g_table.lock);
    for (int i = 0; i < USER_TABLE_SIZE; ++i) {
        const user_info& u = g_table.users[i];
        const std::uint32_t t = last_frame_time(u);
        // Whole seconds: more than the timeout apart is silent for at least
        // the timeout. A time ahead of now (the clock was set back) is not.
        if (u.online != 1 || t == 0 || t > now || now - t <= timeout_s) continue;
        return found{i, u};
    }
    return std::nullopt;
}

void take_offline_if_unchanged(int index, const char* id, const frame_time& last_time) {
    hold h(g_table.lock);
    user_info& u = g_table.users[index];
    if (u.online == 1 && frames::same_id(u.user_id, id) &&
        std::memcmp(u.last_time, last_time, sizeof u.last_time) == 0)
        set_offline(index);
}

}  // namespace users
