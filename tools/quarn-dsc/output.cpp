#include "output.h"

#include "start_report.h"
#include "tools/common/console.h"
#include "tools/common/socket_errors.h"
#include "tools/common/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace output {
namespace {

std::mutex g_lock;  // one line at a time, on both outputs
bool g_json = false;
std::FILE* g_log = nullptr;
std::string g_log_path;
thread_local std::string t_request;
thread_local std::vector<std::string>* t_capture = nullptr;

// localtime's result is shared: one caller at a time.
std::string time_text(std::time_t t) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    char buf[20];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
    return buf;
}

std::string now_text() { return time_text(std::time(nullptr)); }

void write_line(std::FILE* f, const std::string& line) {
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

// The event as one JSON object: the line --json prints.
std::string json_object(const char* name, const std::string& time, const fields& f) {
    std::string line = std::string("{\"event\":") + text::json_string(name);
    if (!time.empty()) line += ",\"time\":" + text::json_string(time);
    if (!t_request.empty()) line += ",\"request\":" + text::json_string(t_request);
    return line + f.json() + "}";
}

// name: the event; readable: the line in the readable form; to_log: a line
// of the service's own. An answer to a command goes to the capture instead,
// while this thread has one.
void emit(const char* name, const std::string& time, const fields& f, const std::string& readable,
          bool to_log) {
    if (!to_log && t_capture) {
        t_capture->push_back(json_object(name, time, f));
        return;
    }
    std::string line;
    if (g_json) line = json_object(name, time, f);
    else line = (t_request.empty() ? "" : "#" + t_request + " ") + readable;
    std::lock_guard<std::mutex> hold(g_lock);
    write_line(stdout, line);
    if (to_log && g_log) write_line(g_log, line);
}

void service_line(const char* name, const fields& f, const std::string& readable,
                  const std::string& time = now_text()) {
    emit(name, time, f, time + "  " + readable, true);
}

std::string field(const char* f, std::size_t size) { return std::string(f, strnlen(f, size)); }

std::string last_time_text(const user_info& u) {
    std::uint32_t secs;
    std::memcpy(&secs, u.last_time, sizeof secs);
    if (secs == 0) return "-";
    return time_text(static_cast<std::time_t>(secs));
}

// The library's text once, with the meaning of an error number beside it.
void add_error(fields* f, std::string* readable, const std::string& t) {
    int code = socket_errors::code_in(t);
    f->text("text", t);
    if (code != 0) {
        f->number("code", code).text("meaning", socket_errors::meaning(code));
        *readable += " (" + socket_errors::meaning(code) + ")";
    }
}

const char* outcome_word(outcome o) {
    switch (o) {
        case outcome::ok: return "ok";
        case outcome::error: return "error";
        case outcome::sent: return "sent";
    }
    return "";
}

}  // namespace

// ---- fields ----

fields& fields::text(const char* key, const std::string& utf8) {
    json_ += std::string(",\"") + key + "\":" + text::json_string(utf8);
    return *this;
}

fields& fields::number(const char* key, long long value) {
    json_ += std::string(",\"") + key + "\":" + std::to_string(value);
    return *this;
}

fields& fields::flag(const char* key, bool value) {
    json_ += std::string(",\"") + key + "\":" + (value ? "true" : "false");
    return *this;
}

fields& fields::append(const fields& more) {
    json_ += more.json_;
    return *this;
}

fields& fields::null(const char* key) {
    json_ += std::string(",\"") + key + "\":null";
    return *this;
}

fields& fields::texts(const char* key, const std::vector<std::string>& utf8) {
    json_ += std::string(",\"") + key + "\":[";
    for (std::size_t i = 0; i < utf8.size(); ++i)
        json_ += (i ? "," : "") + text::json_string(utf8[i]);
    json_ += "]";
    return *this;
}

// ---- settings ----

void set_json(bool on) { g_json = on; }

bool open_log(const std::string& path, std::string* err) {
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) {
        *err = "cannot open the log " + path + ": " + std::strerror(errno);
        return false;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    g_log = f;
    g_log_path = path;
    return true;
}

void reopen_log() {
    if (g_log_path.empty()) return;
    std::FILE* f = std::fopen(g_log_path.c_str(), "a");
    if (!f) {
        // The old file stays in use: no line is lost.
        problem("cannot reopen the log " + g_log_path + ": " + std::strerror(errno) +
                "; writing on to the file it was");
        return;
    }
    {
        std::lock_guard<std::mutex> hold(g_lock);
        std::fclose(g_log);
        g_log = f;
    }
    service_line("log_reopened", fields().text("file", g_log_path), "log reopened: " + g_log_path);
}

void set_request(const std::string& id) { t_request = id; }

std::string id_text(const char* id, std::size_t size) {
    // Ids come from the terminals: shown printable, so that every line stays
    // valid UTF-8 and valid JSON.
    return text::printable(reinterpret_cast<const std::uint8_t*>(id), strnlen(id, size));
}

std::string library_line(const char* gbk) {
    // The library's texts carry \r\n at either end: one line shows them as blanks.
    std::string o;
    for (char c : console::gbk_to_utf8(gbk ? gbk : "")) {
        if (c == '\r') continue;
        o += c == '\n' ? ' ' : c;
    }
    std::size_t a = o.find_first_not_of(' ');
    std::size_t b = o.find_last_not_of(' ');
    return text::clean_utf8(a == std::string::npos ? "" : o.substr(a, b - a + 1));
}

std::string record_type_name(unsigned type) {
    switch (type) {
        case 0x01: return "logon";
        case 0x02: return "logout";
        case 0x04: return "invalid-cmd";
        case 0x05: return "data-reply";
        case RECORD_DATA_NOT_ONLINE: return "data-not-online";
        case 0x09: return "data";
        case 0x0B: return "param-reply";
        case 0x0D: return "param-update-reply";
        case 0x13: return "notice";
        default: return "type-" + std::to_string(type);
    }
}

// ---- the service's own lines ----

void started(const dsc::options& opts, const char* report) {
    const std::string t = library_line(report);
    const dsc::start_report r = dsc::parse_start_report(t);
    fields f;
    f.text("version", QUARN_VERSION)
        .text("protocol", opts.tcp ? "tcp" : "udp")
        .text("mode", dsc::mode_name(opts.mode))
        .number("port", opts.port)
        .text("host", r.host);
    f.texts("addresses", r.addresses);
    if (opts.bind.empty()) f.null("bind");
    else f.text("bind", opts.bind);
    f.texts("hidden", opts.hidden)
        .number("idle_timeout", opts.idle_timeout)
        .flag("ack", opts.ack)
        .text("text", t);
    std::string how = std::string(opts.tcp ? "TCP" : "UDP") + ", " + dsc::mode_name(opts.mode) +
                      " mode";
    if (opts.idle_timeout > 0) how += ", idle timeout " + std::to_string(opts.idle_timeout) + " s";
    service_line("started", f, "started: " + t + "  [" + how + "]");
}

void start_failed(const dsc::options& opts, const char* text) {
    const std::string t = library_line(text);
    fields f;
    f.text("protocol", opts.tcp ? "tcp" : "udp").number("port", opts.port);
    std::string readable = t;
    add_error(&f, &readable, t);
    // The readable form goes to standard error, where a service manager
    // shows why the program ended.
    std::string line = "quarn-dsc: the service did not start on " +
                       std::string(opts.tcp ? "TCP" : "UDP") + " port " +
                       std::to_string(opts.port) + ": " + readable;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        write_line(stderr, line);
    }
    if (g_json) service_line("start_failed", f, "");
    else if (g_log) {
        std::lock_guard<std::mutex> hold(g_lock);
        write_line(g_log, now_text() + "  start_failed: " + readable);
    }
}

void stopped(const std::string& reason, const char* text) {
    const std::string t = library_line(text);
    service_line("stopped", fields().text("reason", reason).text("text", t),
                 "stopped: " + t + "  [" + reason + "]");
}

void read_error(const char* text) {
    const std::string t = library_line(text);
    fields f;
    std::string readable = t;
    add_error(&f, &readable, t);
    service_line("read_error", f, "read failed: " + readable);
}

void frame_refused(const data_record& rec) {
    std::string time = field(rec.recv_time, sizeof rec.recv_time);
    if (time.empty()) time = now_text();
    const std::string id = id_text(rec.user_id, sizeof rec.user_id);
    const char* why = "a logon of a wrong length or a notice without its end byte";
    service_line("frame_refused", fields().text("user", id).text("text", why),
                 (id.empty() ? "-" : id) + "  refused  " + why, time);
}

namespace {

struct record_event {
    std::string time;
    fields f;
    std::string readable;
};

record_event describe(const data_record& rec, const user_info* user) {
    record_event e;
    e.time = field(rec.recv_time, sizeof rec.recv_time);
    if (e.time.empty()) e.time = now_text();
    const std::string id = id_text(rec.user_id, sizeof rec.user_id);
    const std::string peer =
        user ? text::address(user->addr) + ":" + std::to_string(user->port) : "-";
    const std::size_t len = rec.data_len <= sizeof rec.data ? rec.data_len : sizeof rec.data;
    const std::string hex = text::hex(rec.data, len);
    const std::string printable = text::printable(rec.data, len);
    const std::string raw(reinterpret_cast<const char*>(rec.data), len);
    e.f.text("user", id)
        .text("type", record_type_name(rec.type))
        .number("type_code", rec.type)
        .text("peer", peer)
        .number("len", static_cast<long long>(len))
        .text("hex", hex)
        .text("text", printable);
    // The payload as text when it is UTF-8 through and through.
    if (text::clean_utf8(raw) == raw) e.f.text("utf8", raw);
    else e.f.null("utf8");
    e.readable = (id.empty() ? "-" : id) + "  " + record_type_name(rec.type) + "  " + peer;
    if (rec.type == 0x09)
        e.readable += "  len=" + std::to_string(len) + "  [" + hex + "]  \"" + printable + "\"";
    return e;
}

}  // namespace

void record(const data_record& rec, const user_info* user) {
    const record_event e = describe(rec, user);
    service_line("record", e.f, e.readable, e.time);
}

std::string record_object(const data_record& rec, const user_info* user) {
    const record_event e = describe(rec, user);
    return json_object("record", e.time, e.f);
}

namespace {

// A logon the default handler dropped: every entry of the table is online.
record_event refusal(const data_record& rec) {
    record_event e = describe(rec, nullptr);
    const std::string id = id_text(rec.user_id, sizeof rec.user_id);
    const char* why = "the user table is full: every entry is online";
    e.f = fields().text("user", id).text("text", why);
    e.readable = (id.empty() ? "-" : id) + "  logon refused: " + why;
    return e;
}

}  // namespace

bool is_refused_logon(const data_record& rec, const user_info* user) {
    return rec.type == FRAME_LOGON && !(user && user->online == 1);
}

void logon_refused(const data_record& rec) {
    const record_event e = refusal(rec);
    service_line("refused", e.f, e.readable, e.time);
}

std::string logon_refused_object(const data_record& rec) {
    const record_event e = refusal(rec);
    return json_object("refused", e.time, e.f);
}

void service_event(const char* name, const fields& f, const std::string& readable) {
    service_line(name, f, readable);
}

void capture_answers(std::vector<std::string>* lines) { t_capture = lines; }

std::string now() { return now_text(); }

void console_closed(bool stopping) {
    const std::string what =
        stopping ? "end of input: stopping (--exit-on-eof)"
                 : "end of input: the console is closed; the service runs on until SIGINT or "
                   "SIGTERM";
    service_line("console_closed", fields().flag("stopping", stopping).text("text", what), what);
}

void problem(const std::string& what) {
    service_line("problem", fields().text("text", what), "problem: " + what);
}

// ---- answers to console commands ----

void result(outcome o, const std::string& command, const std::string& target,
            const std::string& message, const fields& extra) {
    fields f;
    f.flag("ok", o != outcome::error).text("outcome", outcome_word(o)).text("command", command);
    if (target.empty()) f.null("target");
    else f.text("target", target);
    f.text("text", message);
    std::string readable = std::string(outcome_word(o)) + ": " + command +
                           (target.empty() ? "" : " " + target) + ": " + message;
    emit("result", "", f.append(extra), readable, false);
}

void help_line(const std::string& line) { emit("help", "", fields().text("text", line), line, false); }

void user_header() {
    if (!g_json && !t_capture)
        emit("user", "", fields(),
             "id           address                logon time           last time            online",
             false);
}

void user_row(const user_info& u) {
    const std::string id = id_text(u.user_id, sizeof u.user_id);
    const std::string addr = text::address(u.addr) + ":" + std::to_string(u.port);
    const std::string logon = field(u.logon_time, sizeof u.logon_time);
    const std::string last = last_time_text(u);
    char line[160];
    std::snprintf(line, sizeof line, "%-12s %-22s %-20s %-20s %s", id.c_str(), addr.c_str(),
                  logon.empty() ? "-" : logon.c_str(), last.c_str(), u.online == 1 ? "yes" : "no");
    emit("user", "",
         fields()
             .text("user", id)
             .text("peer", addr)
             .text("logon_time", logon)
             .text("last_time", last)
             .flag("online", u.online == 1),
         line, false);
}

void param(const std::string& user, const std::string& reply_time, unsigned id,
           const std::string& value) {
    emit("param", "",
         fields().text("user", user).text("reply_time", reply_time).number("id", id).text("value",
                                                                                       value),
         "param " + std::to_string(id) + "=" + text::visible(value, 300), false);
}

}  // namespace output
