/*
 * Turns one answer of a command into an event name, a set of fields and a readable line, and hands
 * them to emit, which picks the form: JSON into the capture while one is set, else JSON or plain
 * text to the printer. The request id and the capture stay set between calls, so whoever runs a
 * command sets them before its first answer and resets them after.
 */
#include "answers.h"

#include "tools/common/text.h"

#include <cstdio>
#include <cstring>

namespace output {
namespace {

const char* outcome_word(outcome o) {
    switch (o) {
        case outcome::ok: return "ok";
        case outcome::error: return "error";
        case outcome::sent: return "sent";
    }
    return "";
}

std::string last_time_text(const user_info& u) {
    std::uint32_t secs;
    // Copied as bytes, so last_time need not be aligned or typed as a 32-bit number; 0 shows as
    // "-".
    std::memcpy(&secs, u.last_time, sizeof secs);
    if (secs == 0) return "-";
    return local_time(static_cast<std::time_t>(secs));
}

}  // namespace

void answers::emit(const char* name, const fields& f, const std::string& readable,
                   const std::string& time) {
    // The capture comes first and takes JSON even when the printer writes plain text; readable is
    // then dropped.
    if (capture_) {
        capture_->push_back(json_object(name, time, request_, f));
        return;
    }
    if (out_.json())
        out_.answer_line(json_object(name, time, request_, f));
    else
        out_.answer_line((request_.empty() ? "" : "#" + request_ + " ") + readable);
}

void answers::result(outcome o, const std::string& command, const std::string& target,
                     const std::string& text_in, const fields& extra) {
    // A result's text may hold what a console line or a broker's client
    // gave (an id, a value): in the JSON fields as on the lines, filtered.
    const std::string message = text::visible(text_in, 2000);
    fields f;
    // ok is true for sent as well; the outcome field tells the two apart.
    f.flag("ok", o != outcome::error).text("outcome", outcome_word(o)).text("command", command);
    if (target.empty())
        f.null("target");
    else
        f.text("target", target);
    f.text("text", message);
    std::string readable = std::string(outcome_word(o)) + ": " + command +
                           (target.empty() ? "" : " " + target) + ": " + message;
    emit("result", f.append(extra), readable);
}

void answers::help_line(const std::string& line) {
    emit("help", fields().text("text", line), line);
}

void answers::user_header() {
    // JSON rows name their own fields, so the header is for plain lines alone.
    if (!out_.json() && !capture_)
        emit(
            "user", fields(),
            "id           address                logon time           last time            online");
}

void answers::user_row(const user_info& u) {
    const std::string id = id_text(u.user_id, sizeof u.user_id);
    const std::string addr = text::address(u.addr) + ":" + std::to_string(u.port);
    const std::string logon = field(u.logon_time, sizeof u.logon_time);
    const std::string last = last_time_text(u);
    char line[160];
    // The widths match the columns of user_header; change both together. A longer value pushes the
    // rest of its row to the right, and the line is cut at 159 characters.
    std::snprintf(line, sizeof line, "%-12s %-22s %-20s %-20s %s", id.c_str(), addr.c_str(),
                  logon.empty() ? "-" : logon.c_str(), last.c_str(), u.online == 1 ? "yes" : "no");
    emit("user",
         fields()
             .text("user", id)
             .text("peer", addr)
             .text("logon_time", logon)
             .text("last_time", last)
             .flag("online", u.online == 1),
         line);
}

void answers::param(const std::string& user, const std::string& reply_time, unsigned id,
                    const std::string& value) {
    // The field is given the whole value; the readable line is filtered and cut at 300 bytes.
    emit("param",
         fields()
             .text("user", user)
             .text("reply_time", reply_time)
             .number("id", id)
             .text("value", value),
         "param " + std::to_string(id) + "=" + text::visible(value, 300));
}

void answers::history_record(const data_record& rec, const user_info* user, long long seq,
                             const std::string& utc) {
    record_event e = describe(rec, user);
    e.f.number("seq", seq).text("utc", utc);
    // e.time goes along so that the JSON is built with the record's own time, not as an answer
    // without one.
    emit("record", e.f, utc + "  #" + std::to_string(seq) + "  " + e.readable, e.time);
}

void answers::line(const char* name, const fields& f, const std::string& readable) {
    emit(name, f, readable);
}

}  // namespace output
