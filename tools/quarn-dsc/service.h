// The service as quarn-dsc runs it: start and stop, one read at a time, and
// in the blocking work mode a reader thread whose reads the console's
// library calls are kept apart from.
#pragma once

#include "host_window.h"
#include "options.h"
#include "quarn_dll.h"

#include <functional>
#include <string>

namespace dsc {

// Sets protocol, work mode, idle timeout, hidden addresses and bind address,
// then starts; prints the start report or the failure. false when the
// service did not start.
bool start_service(const options& opts, host_window* window);
// Stops the reader (blocking mode) and the service; prints the stop text
// with the reason.
void stop_service(const std::string& reason);

// Blocking mode: the reader makes no further read once the caller gives the
// library back (the stop command calls it, so that the stop that follows
// does not wait for another read's one-second slice).
void end_reading();

// One read call and its record printed. true when a frame was taken.
bool read_one();

// Hears every record read after it is printed (the MQTT gateway), with the
// sender's table entry or null; on the thread that reads. Set before the
// service starts.
using record_listener = std::function<void(const data_record&, const user_info*)>;
void set_record_listener(record_listener l);

// Whether data frames are acknowledged (the read call's ack argument).
void set_ack(bool on);
bool ack();
bool tcp();

// The sender and receive time of the last parameter reply read; empty
// before the first.
struct param_reply {
    std::string user;
    std::string time;
};
param_reply last_param_reply();

// Runs fn with the library to itself: in the blocking mode the reader's
// waiting read is cancelled first; otherwise fn just runs.
void with_library(const std::function<void()>& fn);

}  // namespace dsc
