// The store as the running centre uses it (docs/store.md): every record read
// kept, acknowledgements sent once their record is committed, commands
// queued for a terminal delivered right after its logon is answered, the
// registry asked at each logon (--registry), and the store's own events
// (queued, delivered, expired, cancelled, refused, a store that cannot
// write) on the console, in the log and, through on_event, on MQTT.
//
// A module owned by main: the service hands it every record (it is the
// service's record_keeper), the commands reach it for the store's
// commands. Its work runs on the loop's thread, but for keep(), which runs
// where the read runs, and the acknowledgements, which the store's writer
// thread sends right after their commit (docs/decisions.md says why); what
// the writer has to report (writes that fail, and their end) and an
// export's end come over by post().
#pragma once

#include "options.h"
#include "output.h"
#include "quarn_dll.h"
#include "service.h"
#include "store.h"
#include "tools/common/event_loop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace dsc {

class store_link : public record_keeper {
public:
    store_link(ev::loop& loop, output::printer& out, service& svc)
        : loop_(loop), out_(out), svc_(svc) {}
    ~store_link() override;
    store_link(const store_link&) = delete;
    store_link& operator=(const store_link&) = delete;

    // Opens --store FILE (with --registry, sets the logon handler that asks
    // it), before the service starts. false with the reason; the centre
    // then does not start.
    bool open(const options& opts, std::string* err);
    // After the reading stopped, while the service still runs: what is
    // pending is written, then the file is closed. The acknowledgements of
    // the last commits are posted to the loop, which sends them before the
    // service stops.
    void close();
    bool active() const { return db_ != nullptr; }
    store::db& db() { return *db_; }

    // Where the store's events go besides the service's lines (the MQTT
    // gateway's P/events/<name>): the name and the --json object. Before
    // the start; any thread.
    using event_sink = std::function<void(const char* name, const std::string& object)>;
    void on_event(event_sink sink) { events_ = std::move(sink); }
    // How a queued command runs when it is delivered (the console's
    // commands, its answer not shown): true when done or sent, with the
    // result's text in said. Before the start.
    using runner = std::function<bool(const std::vector<std::string>& words,
                                      const std::string& rest, std::string* said)>;
    void run_queued_with(runner run) { run_ = std::move(run); }

    // ---- record_keeper: called by the service's reads ----
    bool acknowledges() const override { return db_ != nullptr; }
    bool keep(const data_record& rec, const user_info* user, const output::param_values* params,
              bool ack) override;
    // The terminal's queued commands, in order.
    void logged_on(const std::string& id) override;

    // ---- the loop's thread ----
    // Queues a command (its words checked by the caller) and delivers it at
    // once when the terminal is online. false with the reason.
    bool enqueue(const std::string& id, const std::string& command, const std::string& data,
                 std::int64_t ttl_s, store::queued* q, std::string* err);
    // The console form of a queued command: "send hello", "cmd 7", ...
    static std::string describe(const store::queued& q);
    // The queue's events: queued, delivered, expired, cancelled.
    void queue_event(const char* name, const store::queued& q, const std::string& text);
    // Starts an export on a thread of its own (the store reads through a
    // connection of its own there); its end is posted back and reported.
    // false while one runs.
    bool start_export(const std::string& path, const store::history_query& q,
                      std::function<std::string(const store::stored_record&)> line);

    // Called by the logon handler (a C callback without context).
    void logon(user_info* u);

private:
    // On the writer's thread after each transaction of records.
    void committed(store::committed& c);
    // On the loop's thread: a transaction that failed (failed records not
    // stored, with why), or the first that succeeded after one (failed 0).
    void write_news(std::size_t failed, const std::string& why);
    // Once a second: a store that still cannot write says so again, queued
    // commands expire, terminals that left the table are marked offline
    // (the only part that needs the library).
    void each_second();
    void report_failing(std::int64_t now);
    void export_finished();
    // One of the store's events: a line of the service's and on_event.
    void event(const char* name, const output::fields& f, const std::string& readable);

    ev::loop& loop_;
    output::printer& out_;
    service& svc_;
    event_sink events_;
    runner run_;
    std::unique_ptr<store::db> db_;
    std::string path_;
    bool tcp_ = false;
    bool registry_ = false;
    ev::loop::timer_id second_ = 0;

    // The writer thread's: whether its last transaction failed.
    bool writes_failed_ = false;
    // The writer's news, kept on the loop's thread.
    std::string failing_why_;
    std::uint64_t not_stored_ = 0;           // since the start
    std::uint64_t reported_not_stored_ = 0;  // in the last store_failing line
    std::uint64_t episode_start_ = 0;        // not_stored_ when writes began to fail
    bool failing_ = false;
    std::int64_t last_failing_report_ms_ = 0;

    // The reading thread's (the reader's in the blocking mode): the logon
    // handler's refusals, taken by keep() after the same read, and how
    // often each id tried since it was last reported.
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

    // The export running; its thread posts its end.
    struct export_job {
        std::thread thread;
        std::string path;
        bool ok = false;
        std::int64_t count = 0;
        std::string err;
    };
    std::unique_ptr<export_job> export_;
};

}  // namespace dsc
