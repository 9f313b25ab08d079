/*
 * Turns terminal ids into topic levels and back, builds and takes apart the topics under one
 * prefix, and wraps output fields as a JSON object. topics::terminal writes an id through
 * encode_id; state_id and command read it back through decode_id, so the two must change together.
 * Nothing is kept between calls except the prefix that a topics object holds.
 */
#include "mqtt_topics.h"

#include "tools/common/text.h"

namespace mqtt {
namespace {

// The longest id the table holds.
constexpr std::size_t MAX_ID = 11;
// Upper case, to agree with hex_digit: with small letters here decode_id would refuse what
// encode_id wrote.
const char* const HEX = "0123456789ABCDEF";

bool stands_as_itself(unsigned char c) {
    return c >= 0x21 && c <= 0x7E && c != '/' && c != '+' && c != '#' && c != '%';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case too: one spelling per byte
}

}  // namespace

std::string encode_id(const std::string& id) {
    // Without a NUL, find gives npos and the first substr keeps the whole id.
    const std::string bytes = id.substr(0, id.find('\0')).substr(0, MAX_ID);
    if (bytes.empty()) return "%00";
    std::string level;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (stands_as_itself(c)) {
            level += ch;
        } else {
            // An id "A/1" becomes "A%2F1": '/' is 0x2F, so the digits are HEX[2] and HEX[15].
            level += '%';
            level += HEX[c >> 4];
            level += HEX[c & 15];
        }
    }
    return level;
}

// *id is written only on success, so a caller's string keeps its value when the level is refused.
bool decode_id(const std::string& level, std::string* id) {
    if (level == "%00") {
        id->clear();
        return true;
    }
    std::string out;
    for (std::size_t i = 0; i < level.size(); ++i) {
        const auto c = static_cast<unsigned char>(level[i]);
        if (c != '%') {
            if (!stands_as_itself(c)) return false;
            out += level[i];
        } else {
            // Both digits must lie inside the level: "%2" has size 2, and 0 + 2 >= 2 refuses it.
            if (i + 2 >= level.size()) return false;
            const int hi = hex_digit(level[i + 1]), lo = hex_digit(level[i + 2]);
            if (hi < 0 || lo < 0) return false;
            const auto b = static_cast<unsigned char>(hi * 16 + lo);
            // NUL ends an id, and a byte that stands as itself has no %XX.
            if (b == 0 || stands_as_itself(b)) return false;
            out += static_cast<char>(b);
            i += 2;
        }
        if (out.size() > MAX_ID) return false;
    }
    // An empty level is not the empty id, whose one spelling is "%00".
    if (out.empty()) return false;
    *id = out;
    return true;
}

std::string topics::terminal(const std::string& id, const std::string& leaf) const {
    return prefix + "/terminals/" + encode_id(id) + "/" + leaf;
}

bool topics::state_id(const std::string& topic, std::string* id) const {
    const std::string head = prefix + "/terminals/", tail = "/state";
    // The length test comes first: it leaves at least one byte for the level and keeps the
    // subtractions below from wrapping. With the prefix "q/1" the head has 14 bytes and the tail
    // 6, so 21 is the shortest topic that passes.
    if (topic.size() <= head.size() + tail.size() || topic.compare(0, head.size(), head) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string level = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    return level.find('/') == std::string::npos && decode_id(level, id);
}

bool topics::is_command(const std::string& topic) const {
    const std::string sub = commands();
    // The filter "P/commands/#" also matches its parent level, so "P/commands" itself can arrive;
    // command() then reports it as malformed.
    return topic.compare(0, sub.size(), sub) == 0 || topic == prefix + "/commands";
}

command_topic topics::command(const std::string& topic) const {
    // Starts as malformed, so each early return has only to fill in why.
    command_topic c;
    const std::string sub = commands();
    if (topic.compare(0, sub.size(), sub) != 0) {
        c.why = "not a command topic";
        return c;
    }
    const std::string rest = topic.substr(sub.size());
    if (rest.rfind("centre/", 0) == 0) {
        c.name = rest.substr(7);
        if (c.name.empty() ||
            c.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos) {
            c.why =
                "a centre command is one word of small letters and digits after " + sub + "centre/";
            return c;
        }
        c.is = command_topic::kind::centre;
        return c;
    }
    if (rest.rfind("terminals/", 0) == 0) {
        // For "terminals/A%2F1/params/set" the first slash ends the id level: the id is "A/1" and
        // the name "params/set", further slashes included.
        const std::string after = rest.substr(10);
        const std::size_t slash = after.find('/');
        if (slash == std::string::npos || slash + 1 == after.size()) {
            c.why = "a terminal command is " + sub + "terminals/<id>/<command>";
            return c;
        }
        if (!decode_id(after.substr(0, slash), &c.id)) {
            c.why = "the id level " + text::visible(after.substr(0, slash), 40) +
                    " is not an encoded terminal id (docs/mqtt.md)";
            return c;
        }
        c.name = after.substr(slash + 1);
        c.is = command_topic::kind::terminal;
        return c;
    }
    c.why = "commands are under " + sub + "centre/ and " + sub + "terminals/";
    return c;
}

bool valid_prefix(const std::string& prefix, std::string* err) {
    if (prefix.find_first_of("+#") != std::string::npos) {
        *err = "an MQTT prefix holds no wildcard (+ or #): " + prefix;
        return false;
    }
    // empty() is tested first because front() and back() need at least one character.
    if (prefix.empty() || prefix.front() == '/' || prefix.back() == '/' ||
        prefix.find("//") != std::string::npos) {
        *err =
            "an MQTT prefix is one or more levels without an empty one, e.g. quarn/5001: " + prefix;
        return false;
    }
    return true;
}

std::string object_of(const output::fields& f) {
    // The first character of the fields' text is dropped. No fields give "{}"; substr(1) on an
    // empty string would throw.
    const std::string& j = f.json();
    return "{" + (j.empty() ? std::string() : j.substr(1)) + "}";
}

}  // namespace mqtt
