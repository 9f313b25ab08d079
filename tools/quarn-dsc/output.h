// Everything quarn-dsc prints: one line per event, readable or one JSON
// object per line (docs/json.md holds the schema). The service's own lines
// (start, records, errors, stop) also go to the log file when there is one;
// the answers to console commands go to standard output only. Safe to call
// from the reader thread and the main thread.
#pragma once

#include "options.h"
#include "quarn_dll.h"

#include <string>
#include <vector>

namespace output {

void set_json(bool on);

// Opens FILE for appending; false with the reason.
bool open_log(const std::string& path, std::string* err);
// Opens the log again under its name (after a rotation moved the file).
void reopen_log();

// The request id ("#ID" before a console command) of the command that this
// thread runs, "" for none: the lines that answer it carry it.
void set_request(const std::string& id);

// The fields of a JSON event after its name, time and request id.
class fields {
public:
    fields& text(const char* key, const std::string& utf8);
    fields& number(const char* key, long long value);
    fields& flag(const char* key, bool value);
    fields& null(const char* key);
    fields& texts(const char* key, const std::vector<std::string>& utf8);
    fields& append(const fields& more);
    const std::string& json() const { return json_; }

private:
    std::string json_;
};

// ---- The service's own lines (also to the log) ----

// The start report (GBK) with what was asked for.
void started(const dsc::options& opts, const char* report);
// A start that failed, with the library's text; also to standard error in
// the readable form.
void start_failed(const dsc::options& opts, const char* text);
// The stop, why it came and the library's text.
void stopped(const std::string& reason, const char* text);
// A read that failed with a text of the library's.
void read_error(const char* text);
// A frame that the read refused without a text (a logon of a wrong length,
// a notice without its end byte): the record holds only its id and time.
void frame_refused(const data_record& rec);
// One record that the read call filled; user is the sender's table entry,
// or null when the table has none.
void record(const data_record& rec, const user_info* user);
// The record's event as one JSON object, as --json prints it.
std::string record_object(const data_record& rec, const user_info* user);
// A logon record whose user the table did not take (it is full): shown as
// a refusal, not as a logon.
bool is_refused_logon(const data_record& rec, const user_info* user);
void logon_refused(const data_record& rec);
std::string logon_refused_object(const data_record& rec);
// A line of the service's own from another part of the program (the MQTT
// gateway): the event name, its fields and its readable form.
void service_event(const char* name, const fields& f, const std::string& readable);
// The local time as the service's lines give it.
std::string now();
// End of standard input, and what happens now.
void console_closed(bool stopping);
// An error of the program's own (the log file), not of the library.
void problem(const std::string& what);

// ---- Answers to console commands (standard output only) ----

// While lines is set, the answers of the commands this thread runs (result,
// help, user, param) go into it as JSON objects instead of to standard
// output; null ends that.
void capture_answers(std::vector<std::string>* lines);

enum class outcome {
    ok,     // done
    error,  // refused or failed; nothing was changed
    sent,   // handed to the library, whose result cannot say whether it arrived
};
// The one line that ends every console command.
void result(outcome o, const std::string& command, const std::string& target,
            const std::string& message, const fields& extra = fields());
// A line of the help.
void help_line(const std::string& line);
// One row of the user table; user_header() first.
void user_header();
void user_row(const user_info& u);
// One value of the last parameter reply, from user at reply_time.
void param(const std::string& user, const std::string& reply_time, unsigned id,
           const std::string& value);

std::string record_type_name(unsigned type);
// The id in a record or a table entry, made printable.
std::string id_text(const char* id, std::size_t size);
// A library text (GBK, with \r\n around it) as one line of UTF-8.
std::string library_line(const char* gbk);

}  // namespace output
