// What the library hands over, described for people and programs: a record
// as its readable line and its JSON fields, record type names, ids and the
// library's texts made printable, times as the service's lines give them.
// One description serves the console, the log and the broker.
#pragma once

#include "json_line.h"
#include "quarn_dll.h"

#include <cstddef>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace output {

// A parameter reply's values, id and value text (numbers in decimal, 18 as
// baud-data-stop-parity-code, 38 as hex), in id order.
using param_values = std::vector<std::pair<unsigned, std::string>>;

// A record's line appended to out (no line end): the JSON object that
// --json prints (docs/json.md), or the readable line, each at the record's
// time (or now when it has none). Built in out itself, with no string of its
// own per part: this runs for every record the centre reads. user and
// params as for describe below.
void append_record(std::string* out, const data_record& rec, const user_info* user,
                   const param_values* params, bool json);

// A record's event: its time (the record's, or now), fields and line.
struct record_event {
    std::string time;
    fields f;
    std::string readable;
};
// user: the sender's table entry, or null when the table has none. params:
// a parameter reply's values, read from the library just after the read;
// null for none (a record of the past has none: the library no longer
// holds them). with_fields false: the readable line only, for a centre that
// prints no JSON (the fields cost more than the line).
record_event describe(const data_record& rec, const user_info* user,
                      const param_values* params = nullptr, bool with_fields = true);
// The record's event as one JSON object, as --json prints it, with more
// fields after its own.
std::string record_object(const data_record& rec, const user_info* user,
                          const param_values* params = nullptr, const fields& more = fields());
// A logon record whose user the table did not take (it is full): shown as
// a refusal, not as a logon; its event, and that as one JSON object.
bool is_refused_logon(const data_record& rec, const user_info* user);
record_event refusal(const data_record& rec);
std::string refusal_object(const data_record& rec);

std::string record_type_name(unsigned type);
// The id in a record or a table entry, made printable.
std::string id_text(const char* id, std::size_t size);
// A library text (GBK, with \r\n around it) as one line of UTF-8.
std::string library_line(const char* gbk);
// A fixed-size text field up to its first NUL.
std::string field(const char* f, std::size_t size);
// The local time as the service's lines give it: now, or at t.
std::string now();
std::string local_time(std::time_t t);

}  // namespace output
