/*
 * Joins the store's database to the running service. Received records pass through keep() to the
 * database, which reports each commit to committed(), where the acknowledgements are sent. With
 * the registry in force, logon() decides who gets in and leaves a note of each refusal for keep(),
 * which reports it when the logon's record arrives. Queued commands go out when a terminal logs on
 * or is online already, and an export runs on its own thread. Write news and the end of an export
 * are posted to the loop, which also drives a check each second. open() must succeed first;
 * close() takes everything down in the order that the pointers between them need.
 */
#include "store_link.h"

#include "store_time.h"
#include "tools/common/text.h"

#include <cstring>
#include <ctime>
#include <unistd.h>

#include <algorithm>

namespace dsc {
namespace {

// How often a store that cannot write says so again, and how often a
// terminal that keeps trying to log on unregistered is reported again.
constexpr std::int64_t FAILING_REPORT_MS = 10000;
constexpr std::int64_t REFUSED_REPORT_MS = 60000;
// The most refused ids remembered for counting tries; beyond it the id first refused longest ago
// is forgotten.
constexpr std::size_t REFUSED_KEPT = 1000;
constexpr int SECOND_MS = 1000;

// The logon handler is a C callback without a context: it reaches the
// store link through the one pointer this file keeps, set while --registry
// is in force (before the service starts, cleared after it stopped).
store_link* g_registry = nullptr;

// Does nothing once close() has cleared the pointer.
void QUARN_CALL checked_logon(user_info* u) {
    if (g_registry) g_registry->logon(u);
}

// The id's bytes as the store keeps them: up to 11, ending at the first NUL.
std::string raw_id(const char* id) { return std::string(id, strnlen(id, 11)); }

std::string peer_of(const user_info& u) {
    return text::address(u.addr) + ":" + std::to_string(u.port);
}

// Falls back to "?" when the name cannot be had, since it serves only as part of the owner text in
// open().
std::string host_name() {
    char h[256] = {}, text[1280] = {};
    return get_server_name(h, sizeof h, text) == 0 ? h : "?";
}

std::string plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string shown_id(const std::string& raw) {
    return text::printable(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
}

}  // namespace

// An explicit close() may come before this one, which then finds db_ empty and returns.
store_link::~store_link() { close(); }

// On failure err has the reason, and neither the logon handler nor the timer has been set, so
// there is nothing to undo.
bool store_link::open(const options& opts, std::string* err) {
    store::settings s;
    s.path = opts.store.file;
    s.centre_port = opts.port;
    s.tcp = opts.tcp;
    s.keep_days = opts.store.keep_days;
    // From units of 1024 * 1024 bytes to bytes: 1 becomes 1048576.
    s.max_bytes = opts.store.max_mb * 1024 * 1024;
    s.owner = "quarn-dsc pid " + std::to_string(getpid()) + " on " + host_name() + ", " +
              (opts.tcp ? "TCP" : "UDP") + " port " + std::to_string(opts.port) + ", since " +
              store::utc_text(store::now_ms());
    tcp_ = opts.tcp;
    path_ = opts.store.file;
    // The callback holds this, so the database must not outlive the link; close() resets it.
    db_ = store::db::open(
        s, [this](store::committed&& c) { committed(c); }, err);
    if (!db_) return false;
    registry_ = opts.store.registry;
    if (registry_) {
        // The pointer is set before the handler is installed, so the handler finds it from its
        // first call.
        g_registry = this;
        SetLogonCALLBACK(checked_logon);
    }
    // Started last, because each_second() uses db_ without testing it.
    second_ = loop_.every(SECOND_MS, [this] { each_second(); });
    return true;
}

// The order matters: the timer, the export thread and the logon handler all use the database, so
// each is stopped before db_ is reset at the end.
void store_link::close() {
    if (!db_) return;
    loop_.cancel(second_);
    if (export_) {
        // Waits until the export has run to its end, then reports it here. The function that the
        // thread posted to the loop finds export_ empty if it still runs, and does nothing.
        export_->thread.join();
        export_finished();
    }
    if (registry_) {
        // Removed before the pointer is cleared, the reverse of the order in open().
        SetLogonCALLBACK(nullptr);
        g_registry = nullptr;
        registry_ = false;
    }
    db_.reset();
}

// The time is taken once, so the printed line and the JSON passed to events_ carry the same one.
// events_ may be unset.
void store_link::event(const char* name, const output::fields& f, const std::string& readable) {
    const std::string time = output::now();
    out_.service_event(name, f, readable, time);
    if (events_) events_(name, output::json_object(name, time, "", f));
}

// ---- the records ----

void store_link::committed(store::committed& c) {
    // The library takes sends from a thread beside its reader; sent from
    // the loop's thread, these would take the reading's time.
    for (const store::ack& a : c.acks) send_cmd(a.addr, a.port, a.user.c_str(), CMD_DATA_ACK);
    // Only a change is news: a transaction that failed, or the first that
    // succeeded after one.
    const bool failed = c.failed > 0;
    // Every failure is passed on, because write_news adds up its count, but of the successes only
    // the first after a failure.
    if (!failed && !writes_failed_) return;
    writes_failed_ = failed;
    // The count and the reason are copied, as the function runs later, when c may be gone.
    loop_.post([this, n = c.failed, why = c.error] { write_news(n, why); });
}

// not_stored_ only grows; the other two counters remember its value at the start of the trouble
// and at the last report. If 3 records fail, 3 are reported at once. If 5 more fail within ten
// seconds, they wait for the next report, which gives 5 new and 8 in total, and the recovery line
// then says 8.
void store_link::write_news(std::size_t failed, const std::string& why) {
    const std::int64_t now = store::now_ms();
    if (failed > 0) {
        failing_why_ = why;
        // Taken before the new failures are added, so that the total at recovery includes them.
        if (!failing_) episode_start_ = not_stored_;
        not_stored_ += failed;
        // The first failure at once, then every FAILING_REPORT_MS.
        if (!failing_ || now - last_failing_report_ms_ >= FAILING_REPORT_MS) report_failing(now);
        return;
    }
    if (!failing_) return;
    const std::uint64_t total = not_stored_ - episode_start_;
    const std::string text = "the store writes again; " +
                             plural(total, "record was", "records were") +
                             " not stored (nor acknowledged) while it could not";
    event("store_recovered",
          output::fields()
              .text("file", path_)
              .number("not_stored", static_cast<long long>(total))
              .text("text", text),
          "store: " + text);
    failing_ = false;
    // Losses not reported one by one are covered by the recovery line; without this they would be
    // counted again in the first report of the next failure.
    reported_not_stored_ = not_stored_;
}

// Reports the losses since the last report. failing_ is still false while the first text is built,
// which is why that one lacks "since the last report"; it is set only after the event.
void store_link::report_failing(std::int64_t now) {
    const std::uint64_t n = not_stored_ - reported_not_stored_;
    const std::string text =
        "the store cannot write (" + failing_why_ + "): " + plural(n, "record", "records") +
        " not stored and not acknowledged" + (failing_ ? " since the last report" : "") +
        "; the centre serves on and tries again with each record";
    event("store_failing",
          output::fields()
              .text("file", path_)
              .text("error", failing_why_)
              .number("not_stored", static_cast<long long>(n))
              .number("not_stored_total", static_cast<long long>(not_stored_))
              .text("text", text),
          "store: " + text);
    failing_ = true;
    last_failing_report_ms_ = now;
    reported_not_stored_ = not_stored_;
}

// Hands one received record to the database. It returns false only for a logon that the registry
// refused, which is not stored, and true in all other cases, also when no store is open.
bool store_link::keep(const data_record& rec, const user_info* user,
                      const output::param_values* params, bool ack) {
    if (!db_) return true;
    if (rec.type == FRAME_LOGON && !refused_.empty()) {
        // A copy, because clearing the list would leave a reference to its last entry dangling.
        // The note counts only if its id is that of the record at hand; otherwise the record is
        // stored as usual.
        const refusal r = refused_.back();
        refused_.clear();
        if (r.id == raw_id(rec.user_id)) {
            const std::int64_t now = store::now_ms();
            std::size_t i = 0;
            while (i < repeats_.size() && repeats_[i].first != r.id) ++i;
            if (i == repeats_.size()) {
                // New ids are added at the end, so the first entry is the oldest and makes room.
                if (repeats_.size() >= REFUSED_KEPT) repeats_.erase(repeats_.begin());
                repeats_.push_back({r.id, {0, 0}});
                i = repeats_.size() - 1;
            }
            repeat& rp = repeats_[i].second;
            ++rp.attempts;
            // 0 means never reported, so an id's first refusal is reported at once and later ones
            // are only counted for a minute. After a report at 0 s, tries at 10, 20 and 70 s give
            // one more report at 70 s, with 3 tries.
            if (rp.last_report_ms != 0 && now - rp.last_report_ms < REFUSED_REPORT_MS) return false;
            const std::string id = output::id_text(rec.user_id, sizeof rec.user_id);
            const std::string text = "logon of " + id + " from " + r.peer +
                                     " refused: it is not in the registry (terminal add " + id +
                                     " lets it in); it gets no answer" +
                                     (rp.attempts > 1 ? ", " + plural(rp.attempts, "try", "tries") +
                                                            " since the last report"
                                                      : std::string());
            event("refused",
                  output::fields()
                      .text("user", id)
                      .text("peer", r.peer)
                      .number("attempts", static_cast<long long>(rp.attempts))
                      .text("text", text),
                  "refused: " + text);
            rp.last_report_ms = now;
            rp.attempts = 0;
            return false;
        }
    }
    store::record r;
    r.utc_ms = store::now_ms();
    r.user = raw_id(rec.user_id);
    r.type = rec.type;
    r.logon_refused = output::is_refused_logon(rec, user);
    if (user) {
        r.peer_addr = text::address(user->addr);
        r.peer_port = user->port;
    }
    // data_len comes with the record and may exceed the array, so the copy is held to the array's
    // size.
    const std::size_t len = rec.data_len <= sizeof rec.data ? rec.data_len : sizeof rec.data;
    r.payload.assign(reinterpret_cast<const char*>(rec.data), len);
    if (params) r.params = *params;
    // The acknowledgement travels with the record and comes back in committed(), so it is not sent
    // on mere receipt. It needs the peer's address, and only data frames get one.
    if (ack && user && rec.type == FRAME_DATA) {
        store::ack a;
        // Copied before r is moved into the database below.
        a.user = r.user;
        a.addr = user->addr;
        a.port = user->port;
        db_->add(std::move(r), &a);
    } else {
        db_->add(std::move(r));
    }
    return true;
}

// ---- the registry ----

void store_link::logon(user_info* u) {
    const std::string id = raw_id(u->user_id);
    // A refused logon gets no table entry and no answer, only this note for keep().
    if (!db_->allowed(id)) {
        refused_.push_back({id, peer_of(*u)});
        return;
    }
    // What the library's own handler does, through the exports: a repeated
    // logon takes the new addresses and keeps its first logon time.
    user_info entry, fresh = *u;
    // A terminal that is online already keeps its first logon time. Its old entry is deleted and
    // then added again below with the new address.
    if (get_user_info(id.c_str(), &entry) == 0 && entry.online == 1) {
        std::memcpy(fresh.logon_time, entry.logon_time, sizeof fresh.logon_time);
        delete_one_user(id.c_str(), 0);
    } else {
        // Zeroing and copying at most one byte less than the array keeps the time ended by a NUL.
        const std::string t = output::local_time(std::time(nullptr));
        std::memset(fresh.logon_time, 0, sizeof fresh.logon_time);
        std::memcpy(fresh.logon_time, t.data(), std::min(t.size(), sizeof fresh.logon_time - 1));
    }
    // A full table drops the logon unanswered, as the library's handler does.
    if (AddOneUser(&fresh) != 0) return;
    // Sent only once the terminal is in the table.
    send_cmd(fresh.addr, fresh.port, id.c_str(), CMD_LOGON_ACK);
}

// ---- the queue ----

std::string store_link::describe(const store::queued& q) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(q.data.data());
    // Data that text::printable leaves unchanged is shown as typed; any other bytes are shown as
    // the sendhex command that would send them.
    if (q.command == "send") {
        if (text::printable(bytes, q.data.size()) == q.data)
            return "send " + text::visible(q.data, 60);
        return "sendhex " + text::visible(text::hex(bytes, q.data.size()), 60);
    }
    // Turns the newlines between setparam's words back into blanks; a code for cmd has none and
    // stays as it is.
    std::string words = q.data;
    for (char& c : words)
        if (c == '\n') c = ' ';
    return q.command + " " + text::visible(words, 100);
}

void store_link::queue_event(const char* name, const store::queued& q, const std::string& text) {
    const std::string id = shown_id(q.user);
    output::fields f;
    f.number("n", q.n)
        .text("user", id)
        .text("command", describe(q))
        .text("created", store::utc_text(q.created_ms));
    // 0 means that the command has no time limit, which is written as null.
    if (q.expires_ms)
        f.text("expires", store::utc_text(q.expires_ms));
    else
        f.null("expires");
    f.text("text", text);
    event(name, f,
          std::string(name) + ": #" + std::to_string(q.n) + " for " + id + ": " + describe(q) +
              ": " + text);
}

namespace {

// The console words that deliver a queued command; rest: the data of send.
std::vector<std::string> words_of(const store::queued& q, std::string* rest) {
    // Reverses the form that the console's enqueue stores. A setparam whose data is two words
    // joined by a newline becomes four words: the command, the id and those two. rest is filled
    // for send only.
    std::vector<std::string> a = {q.command, q.user};
    if (q.command == "send") {
        *rest = q.data;
        a.push_back(q.data);
    } else if (q.command == "cmd") {
        a.push_back(q.data);
    } else {
        std::size_t at = 0;
        // With <= the last word is taken too: for 3 bytes with a newline in the middle, at goes 0,
        // 2, 4 and the loop ends. Empty data gives one empty word.
        while (at <= q.data.size()) {
            std::size_t nl = q.data.find('\n', at);
            if (nl == std::string::npos) nl = q.data.size();
            a.push_back(q.data.substr(at, nl - at));
            at = nl + 1;
        }
    }
    return a;
}

}  // namespace

// Sends what is due for this terminal, one command after another. The first failure ends the run,
// so later commands do not overtake the one that stays queued.
void store_link::logged_on(const std::string& id) {
    if (!db_ || !run_) return;
    for (const store::queued& q : db_->due(id, store::now_ms())) {
        std::string rest, said, err;
        if (!run_(words_of(q, &rest), rest, &said)) {
            // It stays queued: the next logon tries again.
            out_.problem("queued command #" + std::to_string(q.n) + " for " +
                         text::visible(id, 20) + " not delivered (" + said + "); it stays queued");
            return;
        }
        store::queued done;
        // Marked only after it was sent: a failure in between can send a command twice, but does
        // not lose it.
        if (!db_->finish(q.n, "delivered", &done, &err)) {
            out_.problem("queued command #" + std::to_string(q.n) +
                         " was sent, but the store could not mark it delivered (" + err +
                         "); it may be sent again");
            return;
        }
        queue_event("delivered", done,
                    (tcp_ ? "written to its connection: " : "sent to its address: ") + said);
    }
}

bool store_link::enqueue(const std::string& id, const std::string& command, const std::string& data,
                         std::int64_t ttl_s, store::queued* q, std::string* err) {
    // q is filled here and not updated by the delivery below, so a caller who wants the state
    // afterwards must look the command up again.
    if (!db_->enqueue(id, command, data, ttl_s, q, err)) return false;
    queue_event(
        "queued", *q,
        q->expires_ms ? "kept until it is delivered or expires" : "kept until it is delivered");
    user_info u;
    // No logon is to be expected from a terminal that is online, so delivery is tried now. It
    // covers whatever is due for the id, not just the new command.
    if (get_user_info(id.c_str(), &u) == 0 && u.online == 1) logged_on(id);
    return true;
}

// ---- export ----

bool store_link::start_export(const std::string& path, const store::history_query& q,
                              std::function<std::string(const store::stored_record&)> line) {
    // One export at a time: export_ stays set until export_finished() has reported the last one.
    if (export_) return false;
    export_ = std::make_unique<export_job>();
    // Plain pointers suffice for the thread, because the job and the database are released only
    // after it was joined.
    export_job* job = export_.get();
    job->path = path;
    store::db* d = db_.get();
    job->thread = std::thread([this, job, d, path, q, line = std::move(line)] {
        job->ok = d->export_records(path, q, line, &job->count, &job->err);
        // A thread cannot join itself, so the join and the report are left to the loop.
        loop_.post([this] {
            if (!export_) return;  // reported by close() already
            export_->thread.join();
            export_finished();
        });
    });
    return true;
}

// Call it only after the thread was joined: until then the thread may still write the results, and
// destroying a job with a joinable thread would end the program.
void store_link::export_finished() {
    const export_job& j = *export_;
    const std::string file = text::visible(j.path, 200);
    const std::string records = plural(static_cast<std::uint64_t>(j.count), "record", "records");
    // The console's and the log's only: the path is of the centre's host.
    if (j.ok)
        out_.service_event("export_done",
                           output::fields()
                               .text("file", file)
                               .number("records", j.count)
                               .text("text", records + " written to " + file),
                           "export: " + records + " written to " + file);
    else
        out_.service_event("export_failed", output::fields().text("file", file).text("text", j.err),
                           "export to " + file + " failed: " + j.err);
    // Must come last, as j refers to the job that is destroyed here. It also allows the next
    // export to start.
    export_.reset();
}

// ---- once a second ----

void store_link::each_second() {
    const std::int64_t now = store::now_ms();
    // Reports the failures that write_news held back, even if no further record arrives to trigger
    // it.
    if (failing_ && not_stored_ > reported_not_stored_ &&
        now - last_failing_report_ms_ >= FAILING_REPORT_MS)
        report_failing(now);
    for (const store::queued& q : db_->expire(now))
        queue_event("expired", q, "its time ran out before it could be delivered");
    // Terminals taken off the table by a command leave no logout record.
    const std::vector<std::string> online = db_->online();
    if (online.empty()) return;
    std::vector<std::string> gone;
    // The whole list is compared with the library's table in one with_library call, and the store
    // is updated only after it, outside that call.
    svc_.with_library([&] {
        for (const std::string& id : online) {
            user_info u;
            if (get_user_info(id.c_str(), &u) != 0 || u.online != 1) gone.push_back(id);
        }
    });
    db_->set_offline(gone);
}

}  // namespace dsc
