#include "output.h"

#include "tools/common/console.h"
#include "tools/common/text.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace output {
namespace {

std::mutex g_lock;
bool g_json = false;

void emit(const std::string& line) {
    std::lock_guard<std::mutex> hold(g_lock);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The library's texts carry \r\n at either end: one line shows them as blanks.
std::string one_line(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '\r') continue;
        o += c == '\n' ? ' ' : c;
    }
    std::size_t a = o.find_first_not_of(' ');
    std::size_t b = o.find_last_not_of(' ');
    return a == std::string::npos ? "" : o.substr(a, b - a + 1);
}

// localtime's result is shared: one caller at a time.
std::string time_text(std::time_t t) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    char buf[20];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
    return buf;
}

std::string now_text() { return time_text(std::time(nullptr)); }

std::string field(const char* f, std::size_t size) { return std::string(f, strnlen(f, size)); }

// Ids come from the terminals: shown printable, so that every line stays
// valid UTF-8 and valid JSON.
std::string id_text(const char* f, std::size_t size) {
    return text::printable(reinterpret_cast<const std::uint8_t*>(f), strnlen(f, size));
}

std::string last_time_text(const user_info& u) {
    std::uint32_t secs;
    std::memcpy(&secs, u.last_time, sizeof secs);
    if (secs == 0) return "-";
    return time_text(static_cast<std::time_t>(secs));
}

}  // namespace

void set_json(bool on) { g_json = on; }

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

void library_text(const char* event, const char* gbk) {
    std::string t = one_line(console::gbk_to_utf8(gbk ? gbk : ""));
    if (g_json)
        emit(std::string("{\"event\":") + text::json_string(event) +
             ",\"text\":" + text::json_string(t) + "}");
    else
        emit(std::string(event) + ": " + t);
}

void record(const data_record& rec, const user_info* user) {
    std::string time = field(rec.recv_time, sizeof rec.recv_time);
    if (time.empty()) time = now_text();
    std::string id = id_text(rec.user_id, sizeof rec.user_id);
    std::string peer = user ? text::address(user->addr) + ":" + std::to_string(user->port) : "-";
    std::size_t len = rec.data_len <= sizeof rec.data ? rec.data_len : sizeof rec.data;
    std::string hex = text::hex(rec.data, len);
    std::string printable = text::printable(rec.data, len);
    if (g_json) {
        emit("{\"event\":\"record\",\"time\":" + text::json_string(time) +
             ",\"user\":" + text::json_string(id) +
             ",\"type\":" + text::json_string(record_type_name(rec.type)) +
             ",\"type_code\":" + std::to_string(rec.type) + ",\"peer\":" + text::json_string(peer) +
             ",\"len\":" + std::to_string(len) + ",\"hex\":" + text::json_string(hex) +
             ",\"text\":" + text::json_string(printable) + "}");
        return;
    }
    std::string line = time + "  " + (id.empty() ? "-" : id) + "  " + record_type_name(rec.type) +
                       "  " + peer;
    if (rec.type == 0x09) line += "  len=" + std::to_string(len) + "  [" + hex + "]  \"" + printable + "\"";
    emit(line);
}

void result(bool ok, const std::string& message) {
    if (g_json)
        emit(std::string("{\"event\":\"result\",\"ok\":") + (ok ? "true" : "false") +
             ",\"text\":" + text::json_string(message) + "}");
    else
        emit((ok ? "ok: " : "error: ") + message);
}

void info(const std::string& line) {
    if (g_json) emit("{\"event\":\"info\",\"text\":" + text::json_string(line) + "}");
    else emit(line);
}

void user_header() {
    if (!g_json) emit("id           address                logon time           last time            online");
}

void user_row(const user_info& u) {
    std::string id = id_text(u.user_id, sizeof u.user_id);
    std::string addr = text::address(u.addr) + ":" + std::to_string(u.port);
    std::string logon = field(u.logon_time, sizeof u.logon_time);
    std::string last = last_time_text(u);
    if (g_json) {
        emit("{\"event\":\"user\",\"user\":" + text::json_string(id) +
             ",\"peer\":" + text::json_string(addr) + ",\"logon_time\":" + text::json_string(logon) +
             ",\"last_time\":" + text::json_string(last) + ",\"online\":" +
             (u.online == 1 ? "true" : "false") + "}");
        return;
    }
    char line[160];
    std::snprintf(line, sizeof line, "%-12s %-22s %-20s %-20s %s", id.c_str(), addr.c_str(),
                  logon.empty() ? "-" : logon.c_str(), last.c_str(), u.online == 1 ? "yes" : "no");
    emit(line);
}

void param(unsigned id, const std::string& value) {
    if (g_json)
        emit("{\"event\":\"param\",\"id\":" + std::to_string(id) +
             ",\"value\":" + text::json_string(value) + "}");
    else
        emit("param " + std::to_string(id) + "=" + value);
}

}  // namespace output
