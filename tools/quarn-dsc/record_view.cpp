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

// A fixed-size text field up to its first NUL.
struct span {
    const char* p;
    std::size_t n;
};
span field_span(const char* f, std::size_t size) { return {f, strnlen(f, size)}; }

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

}  // namespace

std::string record_type_name(unsigned type) {
    std::string s;
    append_type_name(&s, type);
    return s;
}

// Written straight into the caller's buffer: this runs for every record the
// centre reads, and a string per part was most of its cost.
void append_record(std::string* out, const data_record& rec, const user_info* user, bool json) {
    span time = field_span(rec.recv_time, sizeof rec.recv_time);
    std::string fallback;
    if (time.n == 0) {
        fallback = now();
        time = {fallback.data(), fallback.size()};
    }
    const span id = field_span(rec.user_id, sizeof rec.user_id);
    const auto* id_bytes = reinterpret_cast<const std::uint8_t*>(id.p);
    const std::size_t len = rec.data_len <= sizeof rec.data ? rec.data_len : sizeof rec.data;
    auto peer = [&] {
        if (!user) {
            *out += '-';
            return;
        }
        text::append_address(out, user->addr);
        *out += ':';
        text::append_number(out, user->port);
    };
    if (!json) {
        out->append(time.p, time.n);
        *out += "  ";
        // Ids come from the terminals: shown printable, so that every line
        // stays valid UTF-8 and valid JSON.
        if (id.n == 0) *out += '-';
        else text::append_printable(out, id_bytes, id.n);
        *out += "  ";
        append_type_name(out, rec.type);
        *out += "  ";
        peer();
        if (rec.type == 0x09) {
            *out += "  len=";
            text::append_number(out, static_cast<long long>(len));
            *out += "  [";
            text::append_hex(out, rec.data, len);
            *out += "]  \"";
            text::append_printable(out, rec.data, len);
            *out += '"';
        }
        return;
    }
    // Each part's bytes are ASCII or escaped by append_json_string.
    *out += "{\"event\":\"record\",\"time\":";
    text::append_json_string(out, time.p, time.n);
    append_key(out, "user");
    *out += '"';
    std::size_t at = out->size();
    text::append_printable(out, id_bytes, id.n);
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
    peer();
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
    if (text::is_utf8(rec.data, len)) text::append_json_string(out, rec.data, len);
    else *out += "null";
    *out += '}';
}

std::string record_object(const data_record& rec, const user_info* user) {
    std::string s;
    append_record(&s, rec, user, true);
    return s;
}

}  // namespace output
