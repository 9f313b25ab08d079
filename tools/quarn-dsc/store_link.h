// The store as the running centre uses it (docs/store.md): every record read
// kept, acknowledgements sent once their record is committed, commands
// queued for a terminal delivered right after its logon is answered, the
// registry asked at each logon (--registry), and the store's own events
// (queued, delivered, expired, cancelled, refused, a store that cannot
// write) on the console, in the log and on MQTT.
#pragma once

#include "options.h"
#include "quarn_dll.h"
#include "store.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dsc {

class store_link {
public:
    // Opens --store FILE (with --registry, sets the logon handler that asks
    // it). false with the reason; the centre then does not start.
    bool open(const options& opts, std::string* err);
    // What is pending is written, then the file is closed.
    void close();
    bool active() const { return db_ != nullptr; }
    store::db& db() { return *db_; }

    // ---- on the thread that reads, right after each read ----
    // false when the record is a logon that the registry refused: it is
    // neither shown nor kept (a refused event says so instead).
    bool take(const data_record& rec, const user_info* user);
    // A data record kept, and with ack its acknowledgement sent once committed.
    void keep(const data_record& rec, const user_info* user, bool ack);
    // After a logon record: the terminal's queued commands, in order.
    void deliver(const std::string& id);

    // ---- on the main thread, between reads ----
    // The writer's news (a store that cannot write, and its recovery); once
    // a second the queue's expiry and the terminals that left the table.
    void turn();

    // Queues a command (its words checked by the caller) and delivers it at
    // once when the terminal is online. false with the reason.
    bool enqueue(const std::string& id, const std::string& command, const std::string& data,
                 std::int64_t ttl_s, store::queued* q, std::string* err);
    // The console form of a queued command: "send hello", "cmd 7", ...
    static std::string describe(const store::queued& q);
    // The queue's events: queued, delivered, expired, cancelled.
    static void queue_event(const char* name, const store::queued& q, const std::string& text);

    // Called by the logon handler (a C callback without context).
    void logon(user_info* u);

    // Starts an export on a thread of its own (the store reads through a
    // connection of its own there); turn() reports its end. false while one
    // runs.
    bool start_export(const std::string& path, const store::history_query& q,
                      std::function<std::string(const store::stored_record&)> line);

private:
    void committed(store::committed&& c);
    void export_finished();

    std::unique_ptr<store::db> db_;
    bool tcp_ = false;
    bool registry_ = false;
    // Written by the writer's thread, read by turn().
    std::atomic<std::uint64_t> not_stored_{0};
    std::atomic<bool> writing_fails_{false};
    std::atomic<bool> recovered_{false};
    std::mutex news_lock_;
    std::string failing_why_;
    // turn()'s own.
    std::uint64_t reported_not_stored_ = 0;
    bool failing_ = false;
    std::uint64_t episode_start_ = 0;
    std::int64_t last_failing_report_ms_ = 0;
    std::int64_t last_second_ms_ = 0;
    // The logon handler's refusals, taken by take() after the same read.
    struct refusal {
        std::string id;
        std::string peer;
    };
    std::vector<refusal> refused_;
    struct repeat {
        std::int64_t last_report_ms;
        std::uint64_t attempts;
    };
    std::vector<std::pair<std::string, repeat>> repeats_;
    // The export running, and its outcome once its thread has ended.
    struct export_job {
        std::thread thread;
        std::string path;
        std::atomic<bool> over{false};
        bool ok = false;
        std::int64_t count = 0;
        std::string err;
    };
    std::unique_ptr<export_job> export_;
};

}  // namespace dsc
