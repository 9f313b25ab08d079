// Inside the store: the state that db owns, shared by its files.
#pragma once

#include "store.h"

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace store {

// A write other than a record, run by the writer inside its next
// transaction (within a savepoint of its own). false with the reason.
using task = std::function<bool(sqlite3* db, std::string* err)>;

struct db::state {
    settings cfg;
    commit_handler on_commit;
    sqlite3* reader = nullptr;  // the owner's thread: reads only
    sqlite3* writer = nullptr;  // the writer thread's
    int lock_fd = -1;           // holds the file for this centre

    // Handed to the writer under lock; tickets count what was handed over
    // and what is finished, so that a caller can wait for its own.
    struct pending_record {
        record r;
        bool has_ack;
        ack a;
    };
    struct pending_task {
        task fn;
        bool* ok;  // the caller's (or null), filled before done passes its ticket
        std::string* err;
    };
    std::mutex lock;
    std::condition_variable wake;      // the writer waits for work on it
    std::condition_variable finished;  // callers wait for their ticket on it
    std::vector<pending_record> records;
    std::vector<pending_task> tasks;
    std::uint64_t handed = 0;
    std::uint64_t done = 0;
    bool quit = false;
    std::thread thread;

    // The ids marked allowed: asked at every logon, so kept in memory.
    mutable std::mutex registry_lock;
    std::set<std::string> registry;

    // Runs fn in the writer's next transaction and waits for its commit.
    bool run(task fn, std::string* err);
    // The writer thread.
    void write_loop();
};

}  // namespace store
