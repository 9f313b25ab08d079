// The centre's store (docs/store.md): one SQLite file in WAL mode that keeps
// every record read, the terminals seen or registered, the commands queued
// for terminals and the last parameter values each terminal reported.
//
// One object owns it all. Records are written by a writer thread of its own,
// in group commits: each transaction takes every record that came while the
// one before was being written, so the reader never waits for the disk. The
// acknowledgements that a record waited for are handed back only once its
// transaction is committed. Every other write goes through the same thread
// as a task in the next transaction; the caller's own connection only reads.
// A build without SQLite (Windows) refuses to open a store, in words.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace store {

struct settings {
    std::string path;
    int centre_port = 0;
    bool tcp = false;
    int keep_days = 0;           // records older than this are pruned; 0 keeps them
    std::int64_t max_bytes = 0;  // the oldest records are pruned above this; 0 no bound
    std::string owner;           // who holds the file, for another centre's refusal
};

// One record as the centre read it.
struct record {
    std::int64_t utc_ms = 0;
    std::string user;       // the id's bytes up to its first NUL
    unsigned type = 0;      // the record type code
    std::string peer_addr;  // dotted; empty when the user table had no entry
    unsigned peer_port = 0;
    std::string payload;
    // A logon the user table did not take (it was full): kept as read, but
    // the terminal is not online.
    bool logon_refused = false;
    // A parameter reply's values: id and value text.
    std::vector<std::pair<unsigned, std::string>> params;
};

// An acknowledgement due once its record is committed (host byte order).
struct ack {
    std::string user;
    std::uint32_t addr = 0;
    std::uint16_t port = 0;
};

// What one transaction of records did, reported from the writer's thread.
struct committed {
    std::size_t stored = 0;
    std::size_t failed = 0;  // records that could not be stored (not acknowledged)
    std::string error;       // why, when failed
    std::vector<ack> acks;   // the acknowledgements now due, in the order read
};

struct stored_record {
    std::int64_t seq = 0;
    std::int64_t utc_ms = 0;
    int centre_port = 0;
    std::string transport;
    std::string user;
    unsigned type = 0;
    std::string peer_addr;  // empty for none
    int peer_port = 0;
    std::string payload;
};

struct history_query {
    std::string user;            // empty: every terminal
    std::int64_t since_ms = -1;  // from this time on; -1 no bound
    std::int64_t until_ms = -1;  // before this time; -1 no bound
    std::int64_t before = 0;     // records with a seq below this; 0 no bound
    int limit = 100;
};

struct queued {
    std::int64_t n = 0;
    std::string user;
    std::string command;  // "send", "cmd", "setparam"
    std::string data;     // send: the bytes; cmd: the code; setparam: N=VALUE lines
    std::string state;    // queued, delivered, expired, cancelled
    std::int64_t created_ms = 0;
    std::int64_t expires_ms = 0;  // 0 never
    std::int64_t done_ms = 0;     // when it left the queue; 0 while queued
};

struct terminal {
    std::string user;
    std::string name;
    bool allowed = false;
    bool online = false;
    std::int64_t first_seen_ms = 0;  // 0 never seen
    std::int64_t last_seen_ms = 0;
    std::string peer_addr;
    int peer_port = 0;
};

struct param_value {
    unsigned id = 0;
    std::string value;
    std::int64_t utc_ms = 0;
};

class db {
public:
    using commit_handler = std::function<void(committed&&)>;

    // Opens the file (a new one is made), checks it, takes it for this
    // centre and starts the writer. null with the reason in err: not a
    // database, corrupt, another program's database, held by another running
    // centre (named), a newer schema. A refused file is left untouched.
    // on_commit runs on the writer's thread after each transaction of records.
    static std::unique_ptr<db> open(const settings& cfg, commit_handler on_commit,
                                    std::string* err);
    // What is pending is written, the writer ends, the file is closed.
    ~db();
    db(const db&) = delete;
    db& operator=(const db&) = delete;

    const std::string& path() const;

    // ---- records (from the thread that reads, one at a time) ----
    // Kept in the next transaction; a given ack is handed back once it is
    // committed.
    void add(record r, const ack* a = nullptr);
    // Returns once everything added before is committed or has failed, and
    // its commit handed to the commit handler.
    void wait_written();

    // ---- history ----
    // Newest first; *next is the before value of the next page, 0 for none.
    std::vector<stored_record> history(const history_query& q, std::int64_t* next);
    // Every record of the query's times, oldest first, one line each from
    // line(), into a new file at path (an existing file is refused). Any
    // thread: it reads through a connection of its own.
    bool export_records(const std::string& path, const history_query& q,
                        const std::function<std::string(const stored_record&)>& line,
                        std::int64_t* count, std::string* err);

    // ---- the terminals and the registry ----
    bool allowed(const std::string& user) const;
    // false with the reason when nothing could be written. *was tells what
    // the terminal was before (allowed for add, known for the others).
    bool terminal_add(const std::string& user, const std::string& name, bool* was,
                      std::string* err);
    bool terminal_remove(const std::string& user, bool* was, std::string* err);
    bool terminal_rename(const std::string& user, const std::string& name, bool* was,
                         std::string* err);
    std::vector<terminal> terminals();
    bool find_terminal(const std::string& user, terminal* t);
    // The terminals the store counts online.
    std::vector<std::string> online();
    // Terminals that left the user table without a logout record.
    void set_offline(const std::vector<std::string>& users);

    // ---- the queue ----
    bool enqueue(const std::string& user, const std::string& command, const std::string& data,
                 std::int64_t ttl_s, queued* out, std::string* err);
    // The commands still queued, of one terminal or (user empty) of all.
    std::vector<queued> waiting(const std::string& user);
    // The commands due for a terminal now, in order.
    std::vector<queued> due(const std::string& user, std::int64_t now_ms);
    // queued -> delivered or cancelled; false (with the reason) when the
    // command is not queued any more or nothing could be written.
    bool finish(std::int64_t n, const std::string& to, queued* out, std::string* err);
    // Marks every command whose time ran out; returns them.
    std::vector<queued> expire(std::int64_t now_ms);
    bool find_queued(std::int64_t n, queued* out);

    // ---- parameter values ----
    std::vector<param_value> params(const std::string& user);

    struct state;

private:
    explicit db(std::unique_ptr<state> s);
    std::unique_ptr<state> s_;
};

// Whether this build has a store.
bool available();

}  // namespace store
