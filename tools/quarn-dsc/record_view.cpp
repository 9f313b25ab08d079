#include "record_view.h"

#include "tools/common/console.h"
#include "tools/common/text.h"

#include <cstring>
#include <mutex>

namespace output {

std::string local_time(std::time_t t) {
    // localtime's result is shared: one caller at a time.
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    char buf[20];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
    return buf;
}

std::string now() { return local_time(std::time(nullptr)); }

std::string field(const char* f, std::size_t size) { return std::string(f, strnlen(f, size)); }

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

record_event describe(const data_record& rec, const user_info* user, const param_values* params,
                      bool with_fields) {
    record_event e;
    e.time = field(rec.recv_time, sizeof rec.recv_time);
    if (e.time.empty()) e.time = now();
    const std::string id = id_text(rec.user_id, sizeof rec.user_id);
    const std::string peer =
        user ? text::address(user->addr) + ":" + std::to_string(user->port) : "-";
    const std::size_t len = rec.data_len <= sizeof rec.data ? rec.data_len : sizeof rec.data;
    const std::string hex = text::hex(rec.data, len);
    const std::string printable = text::printable(rec.data, len);
    e.readable = (id.empty() ? "-" : id) + "  " + record_type_name(rec.type) + "  " + peer;
    if (rec.type == 0x09)
        e.readable += "  len=" + std::to_string(len) + "  [" + hex + "]  \"" + printable + "\"";
    if (params)
        for (const auto& v : *params)
            e.readable += "  " + std::to_string(v.first) + "=" + text::visible(v.second, 80);
    if (!with_fields) return e;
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
    if (params) {
        fields p;
        for (const auto& v : *params) p.text(std::to_string(v.first).c_str(), v.second);
        e.f.object("params", p);
    }
    return e;
}

std::string record_object(const data_record& rec, const user_info* user, const param_values* params,
                          const fields& more) {
    record_event e = describe(rec, user, params);
    e.f.append(more);
    return json_object("record", e.time, "", e.f);
}

bool is_refused_logon(const data_record& rec, const user_info* user) {
    return rec.type == FRAME_LOGON && !(user && user->online == 1);
}

record_event refusal(const data_record& rec) {
    record_event e = describe(rec, nullptr);
    const std::string id = id_text(rec.user_id, sizeof rec.user_id);
    const char* why = "the user table is full: every entry is online";
    e.f = fields().text("user", id).text("text", why);
    e.readable = (id.empty() ? "-" : id) + "  logon refused: " + why;
    return e;
}

std::string refusal_object(const data_record& rec) {
    const record_event e = refusal(rec);
    return json_object("refused", e.time, "", e.f);
}

}  // namespace output
