// Where quarn-dsc's lines go: standard output, one line per event, readable
// or one JSON object per line (--json; docs/json.md holds the schema), and
// the service's own lines (start, records, errors, stop) also to the log
// file when there is one. The answers to console commands go to standard
// output only (answers.h). Safe to call from any thread: one line at a time.
// Lines are kept and written in one go by flush(), which the event loop
// calls at the end of each turn, so that a burst of records costs a write
// per turn instead of one per line, and nothing waits past its turn.
#pragma once

#include "json_line.h"
#include "log_file.h"
#include "options.h"
#include "quarn_dll.h"
#include "record_view.h"

#include <mutex>
#include <string>

namespace output {

class printer {
public:
    explicit printer(bool json) : json_(json) {}
    // What is kept is written.
    ~printer() { flush(); }
    printer(const printer&) = delete;
    printer& operator=(const printer&) = delete;

    bool json() const { return json_; }
    // Opens FILE for appending, rotated at the bound; false with the reason.
    bool open_log(const std::string& path, const log_bound& bound, std::string* err);
    // Opens the log again under its name (after a rotation moved the file).
    void reopen_log();

    // ---- The service's own lines (also to the log) ----

    // The start report (GBK) with what was asked for.
    void started(const dsc::options& opts, const char* report);
    // A start that failed, with the library's text; also to standard error
    // in the readable form.
    void start_failed(const dsc::options& opts, const char* text);
    // The stop, why it came and the library's text.
    void stopped(const std::string& reason, const char* text);
    // A read that failed with a text of the library's.
    void read_error(const char* text);
    // A store that was refused (the centre does not start): to standard
    // error, and as a store_refused line in the JSON form and the log.
    void store_refused(const std::string& file, const std::string& why);
    // One record that the read call filled; user is the sender's table
    // entry, or null when the table has none; params a parameter reply's
    // values, or null.
    void record(const data_record& rec, const user_info* user, const param_values* params);
    // A logon that the full table could not take (record_view.h).
    void logon_refused(const data_record& rec);
    // A line of the service's own from another part of the program (the
    // MQTT gateway, the store): the event name, its fields, its readable
    // form and its time.
    void service_event(const char* name, const fields& f, const std::string& readable,
                       const std::string& time = now());
    // End of standard input, and what happens now.
    void console_closed(bool stopping);
    // An error of the program's own (the log file), not of the library.
    void problem(const std::string& what);

    // ---- Standard output only ----

    // One line as it stands: an answer to a console command.
    void answer_line(const std::string& line);

    // Writes the lines kept for both outputs (the end of a loop's turn, the
    // end of the program). A failed write is said once, on standard error
    // for standard output and as a problem line for the log, and the lines
    // it held are lost; the next write that succeeds says how many.
    void flush();

private:
    // A line for standard output, kept for the flush; the lock is held.
    void keep_out(const std::string& line);
    // A line for both outputs; the lock is held.
    void emit(const std::string& line);
    void flush_locked();
    // The event at time, readable behind the time.
    void service_line(const char* name, const fields& f, const std::string& readable,
                      const std::string& time = now());
    std::string line_of(const char* name, const fields& f, const std::string& readable,
                        const std::string& time = now()) const;
    std::string problem_line(const std::string& what) const;
    // One line to the log, which is rotated first when it is full. The
    // lock is held.
    void to_log(const std::string& line);

    std::mutex lock_;  // one line at a time, on both outputs
    const bool json_;
    log_file log_;
    std::string kept_;            // standard output's lines not yet written
    std::string line_;            // a record's line, built here (its room is kept)
    std::uint64_t out_lost_ = 0;  // standard output's lines lost since a write failed
};

}  // namespace output
