// The service as quarn-dsc runs it: the library started and stopped, and
// its frames read as the work mode has the host learn of them: on the
// library's messages, each batch of them answered by reads until nothing
// waits (message mode), reads on a timer (the polling mode), or reads on a
// thread of its own whose reads the console's library calls are kept apart
// from (blocking mode). Every record is printed and handed to the listener.
#pragma once

#include "blocking_reader.h"
#include "host_window.h"
#include "options.h"
#include "output.h"
#include "refusals.h"
#include "tools/common/event_loop.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace dsc {

// The sender, receive time and values of the last parameter reply read;
// empty before the first.
struct param_reply {
    std::string user;
    std::string time;
    output::param_values values;
};

// What keeps each record read (the store), asked by the read that took it.
class record_keeper {
public:
    virtual ~record_keeper() = default;
    // Whether it sends the acknowledgement of a data frame itself once the
    // record is kept: the read call is then made with its ack argument 0.
    virtual bool acknowledges() const = 0;
    // Right after the read, before the record is shown (on the reader's
    // thread in the blocking mode). ack: whether a data frame is to be
    // acknowledged. false when the record is neither shown nor handed on
    // (a logon that the registry refused).
    virtual bool keep(const data_record& rec, const user_info* user,
                      const output::param_values* params, bool ack) = 0;
    // After a logon record was shown and handed on, on the loop's thread
    // with the library: what waits for the terminal follows its answer.
    virtual void logged_on(const std::string& id) = 0;
};

class service {
public:
    service(ev::loop& loop, output::printer& out) : loop_(loop), out_(out), refusals_(loop, out) {}
    ~service();
    service(const service&) = delete;
    service& operator=(const service&) = delete;

    // Each record read, after it was printed (the MQTT gateway); set before
    // the start. In the blocking mode it runs on the reader's thread.
    using record_listener =
        std::function<void(const data_record&, const user_info*, const output::param_values*)>;
    void on_record(record_listener l) { listener_ = std::move(l); }
    // Each refusal line (refusals.h), as its JSON object; set before the start.
    void on_refusal(refusal_lines::line_listener l) { refusals_.on_line(std::move(l)); }
    // The keeper of every record (the store), before the start; null: none.
    void keep_with(record_keeper* k) { keeper_ = k; }

    // Sets protocol, work mode, idle timeout, hidden addresses and bind
    // address, then starts; prints the start report or the failure. false
    // when the service did not start.
    bool start(const options& opts);
    // No further read: the reader ended, the polling and the library's
    // messages left unread (the store writes what it holds after this,
    // while the service still runs to send its acknowledgements).
    void stop_reading();
    // Stops the reading and the service; prints the stop text with the reason.
    void stop(const std::string& reason);
    // Blocking mode: the reader makes no further read once the caller gives
    // the library back (the stop command calls it, so that the stop that
    // follows does not wait for another read's one-second slice).
    void end_reading();

    // Runs fn with the library to the loop's thread: in the blocking mode the
    // reader's waiting read is cancelled first; otherwise fn just runs.
    void with_library(const std::function<void()>& fn);

    // Whether data frames are acknowledged (the read call's ack argument).
    void set_ack(bool on) { ack_ = on; }
    bool ack() const { return ack_; }
    bool tcp() const { return tcp_; }
    // The window the library notifies (message mode; null otherwise): for a
    // test that takes its messages itself, as a full queue loses them.
    quarn_window window() const { return window_ ? window_->handle() : nullptr; }
    param_reply last_param_reply() const;

private:
    // One read call and its record printed. true when a frame was taken.
    bool read_one();
    // Reads until nothing waits, a batch at most: the count read.
    int read_batch();
    // The polling mode's turn.
    void poll();
    // The message mode's answer to its notifications: a batch, and the next
    // turn goes on when the batch was full.
    void drain();

    ev::loop& loop_;
    output::printer& out_;
    refusal_lines refusals_;
    record_listener listener_;
    record_keeper* keeper_ = nullptr;
    std::atomic<bool> ack_{false};
    bool tcp_ = false;
    bool running_ = false;
    bool reading_ = false;                 // the loop's thread: read messages and polls are taken
    bool blocking_ = false;                // reads on the reader's thread; set before it starts
    std::unique_ptr<host_window> window_;  // message mode
    ev::loop::timer_id poll_timer_ = 0;    // polling mode
    ev::loop::timer_id drain_timer_ = 0;   // message mode, a full batch's sequel
    std::unique_ptr<blocking_reader> reader_;  // blocking mode
    // Written by the read (on the reader thread in the blocking mode), read
    // by the console.
    mutable std::mutex reply_lock_;
    param_reply reply_;
};

}  // namespace dsc
