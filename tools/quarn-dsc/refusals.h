// Refusals as an operator reads them: what the library refused (a bad
// frame, a logon over a limit, a connection it closed), one line per source
// address and reason at most once a second, with the count since that
// source's last line; the first of a quiet source at once. A flood of junk
// thus writes a line a second, not a line a frame.
#pragma once

#include "output.h"
#include "quarn_dll.h"
#include "tools/common/event_loop.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace dsc {

// The refusal a read reported in the record (refusal_info at the start of
// its data), given the read's result: false when the record holds none.
bool refusal_in(const data_record& rec, std::int32_t result, refusal_info* out);

// The reason in words, and its short name for --json.
const char* refusal_words(std::uint8_t reason);
const char* refusal_name(std::uint8_t reason);

class refusal_lines {
public:
    refusal_lines(ev::loop& loop, output::printer& out) : loop_(loop), out_(out) {}
    ~refusal_lines();
    refusal_lines(const refusal_lines&) = delete;
    refusal_lines& operator=(const refusal_lines&) = delete;

    // Each line's event as one JSON object, as --json prints it, after it
    // was printed (the MQTT gateway's P/events/refused); set before the start.
    using line_listener = std::function<void(const std::string& object)>;
    void on_line(line_listener l) { listener_ = std::move(l); }

    // One refusal the read reported, user: the id the frame named ("" when
    // none). From any thread (the blocking mode's reader).
    void add(const refusal_info& info, const std::string& user);
    // The counts still waiting, each on its line (the stop).
    void flush_all();

private:
    using clock = std::chrono::steady_clock;
    using key = std::pair<std::uint32_t, std::uint8_t>;  // address, reason
    struct source {
        clock::time_point last_line;
        std::uint32_t waiting = 0;  // refusals since the last line
        refusal_info last{};
        std::string user;
    };
    // Lines for the sources whose second has passed (all: every count
    // waiting); the check armed again while counts wait. On the loop's thread.
    void flush(bool all);
    void arm();
    void line(const source& s, std::uint32_t count);

    ev::loop& loop_;
    output::printer& out_;
    line_listener listener_;
    std::mutex lock_;
    std::map<key, source> sources_;
    std::atomic<bool> armed_{false};  // a check is posted or its timer runs
    ev::loop::timer_id timer_ = 0;
};

}  // namespace dsc
