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

namespace {

// The type's name as record_type_name gives it, without a string of its own.
void append_type_name(std::string* out, unsigned type) {
    const char* name = nullptr;
    switch (type) {
        case 0x01: name = "logon"; break;
        case 0x02: name = "logout"; break;
        case 0x04: name = "invalid-cmd"; break;
        case 0x05: name = "data-reply"; break;
        case RECORD_DATA_NOT_ONLINE: name = "data-not-online"; break;
        case 0x09: name = "data"; break;
        case 0x0B: name = "param-reply"; break;
        case 0x0D: name = "param-update-reply"; break;
        case 0x13: name = "notice"; break;
        default:
            *out += "type-";
            text::append_number(out, type);
            return;
    }
    *out += name;
}

// Printable ASCII from at on made a JSON string's inside: of its bytes only
// the quote and the backslash need escaping.
void escape_from(std::string* out, std::size_t at) {
    const std::size_t first = out->find_first_of("\"\\", at);
    if (first == std::string::npos) return;
    const std::string tail = out->substr(first);
    out->resize(first);
    for (char c : tail) {
        if (c == '"' || c == '\\') *out += '\\';
        *out += c;
    }
}

void append_key(std::string* out, const char* key) {
    *out += ",\"";
    *out += key;
    *out += "\":";
}

// What a record's line is made of, taken from it once.
struct record_parts {
    const data_record& rec;
    const user_info* user;
    const param_values* params;
    const char* id;
    std::size_t id_len;
    std::size_t len;  // the data's, no more than the record holds

    record_parts(const data_record& r, const user_info* u, const param_values* p)
        : rec(r), user(u), params(p), id(r.user_id), id_len(strnlen(r.user_id, sizeof r.user_id)),
          len(r.data_len <= sizeof r.data ? r.data_len : sizeof r.data) {}

    const std::uint8_t* id_bytes() const { return reinterpret_cast<const std::uint8_t*>(id); }

    void peer(std::string* out) const {
        if (!user) {
            *out += '-';
            return;
        }
        text::append_address(out, user->addr);
        *out += ':';
        text::append_number(out, user->port);
    }

    // The readable line behind its time.
    void readable(std::string* out) const {
        // Ids come from the terminals: shown printable, so that every line
        // stays valid UTF-8 and valid JSON.
        if (id_len == 0)
            *out += '-';
        else
            text::append_printable(out, id_bytes(), id_len);
        *out += "  ";
        append_type_name(out, rec.type);
        *out += "  ";
        peer(out);
        if (rec.type == 0x09) {
            *out += "  len=";
            text::append_number(out, static_cast<long long>(len));
            *out += "  [";
            text::append_hex(out, rec.data, len);
            *out += "]  \"";
            text::append_printable(out, rec.data, len);
            *out += '"';
        }
        if (params)
            for (const auto& v : *params) {
                *out += "  ";
                text::append_number(out, v.first);
                *out += '=';
                *out += text::visible(v.second, 80);
            }
    }

    // The JSON fields after the event's name and time, each led by its
    // comma. Each part's bytes are ASCII or escaped.
    void json_fields(std::string* out) const {
        append_key(out, "user");
        *out += '"';
        std::size_t at = out->size();
        text::append_printable(out, id_bytes(), id_len);
        escape_from(out, at);
        *out += '"';
        append_key(out, "type");
        *out += '"';
        append_type_name(out, rec.type);
        *out += '"';
        append_key(out, "type_code");
        text::append_number(out, rec.type);
        append_key(out, "peer");
        *out += '"';
        peer(out);
        *out += '"';
        append_key(out, "len");
        text::append_number(out, static_cast<long long>(len));
        append_key(out, "hex");
        *out += '"';
        text::append_hex(out, rec.data, len);
        *out += '"';
        append_key(out, "text");
        *out += '"';
        at = out->size();
        text::append_printable(out, rec.data, len);
        escape_from(out, at);
        *out += '"';
        append_key(out, "utf8");
        // The payload as text when it is UTF-8 through and through.
        if (text::is_utf8(rec.data, len))
            text::append_json_string(out, rec.data, len);
        else
            *out += "null";
        if (params) {
            fields p;
            for (const auto& v : *params) p.text(std::to_string(v.first).c_str(), v.second);
            *out += fields().object("params", p).json();
        }
    }
};

}  // namespace

std::string record_type_name(unsigned type) {
    std::string s;
    append_type_name(&s, type);
    return s;
}

void append_record(std::string* out, const data_record& rec, const user_info* user,
                   const param_values* params, bool json) {
    const record_parts parts(rec, user, params);
    const std::size_t time_len = strnlen(rec.recv_time, sizeof rec.recv_time);
    const std::string fallback = time_len == 0 ? now() : std::string();
    const char* time = time_len ? rec.recv_time : fallback.data();
    const std::size_t time_n = time_len ? time_len : fallback.size();
    if (!json) {
        out->append(time, time_n);
        *out += "  ";
        parts.readable(out);
        return;
    }
    *out += "{\"event\":\"record\",\"time\":";
    text::append_json_string(out, time, time_n);
    parts.json_fields(out);
    *out += '}';
}

record_event describe(const data_record& rec, const user_info* user, const param_values* params,
                      bool with_fields) {
    const record_parts parts(rec, user, params);
    record_event e;
    e.time = field(rec.recv_time, sizeof rec.recv_time);
    if (e.time.empty()) e.time = now();
    parts.readable(&e.readable);
    if (!with_fields) return e;
    std::string members;
    parts.json_fields(&members);
    e.f.members(members);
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
