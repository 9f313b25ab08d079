// The service as quarn-dsc runs it: the library started and stopped, and
// its frames read as the work mode has the host learn of them: one read for
// each of the library's messages (message mode), reads on a timer (the
// polling mode), or reads on a thread of its own whose reads the console's
// library calls are kept apart from (blocking mode). Every record is
// printed and handed to the listener.
#pragma once

#include "blocking_reader.h"
#include "host_window.h"
#include "options.h"
#include "output.h"
#include "tools/common/event_loop.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace dsc {

// The sender and receive time of the last parameter reply read; empty
// before the first.
struct param_reply {
    std::string user;
    std::string time;
};

class service {
public:
    service(ev::loop& loop, output::printer& out) : loop_(loop), out_(out) {}
    ~service();
    service(const service&) = delete;
    service& operator=(const service&) = delete;

    // Each record read, after it was printed (the MQTT gateway); set before
    // the start. In the blocking mode it runs on the reader's thread.
    using record_listener = std::function<void(const data_record&, const user_info*)>;
    void on_record(record_listener l) { listener_ = std::move(l); }

    // Sets protocol, work mode, idle timeout, hidden addresses and bind
    // address, then starts; prints the start report or the failure. false
    // when the service did not start.
    bool start(const options& opts);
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
    param_reply last_param_reply() const;

private:
    // One read call and its record printed. true when a frame was taken.
    bool read_one();
    // The polling mode's turn: reads until nothing waits, a batch at most.
    void poll();

    ev::loop& loop_;
    output::printer& out_;
    record_listener listener_;
    std::atomic<bool> ack_{false};
    bool tcp_ = false;
    bool running_ = false;
    std::unique_ptr<host_window> window_;    // message mode
    ev::loop::timer_id poll_timer_ = 0;      // polling mode
    std::unique_ptr<blocking_reader> reader_;  // blocking mode
    // Written by the read (on the reader thread in the blocking mode), read
    // by the console.
    mutable std::mutex reply_lock_;
    param_reply reply_;
};

}  // namespace dsc
