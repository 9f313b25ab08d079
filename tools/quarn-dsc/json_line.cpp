/*
 * Builds one-line JSON events by appending text. Each member is written with its comma in front,
 * so fields can be joined without knowing what came before, and json_object puts the event's name
 * first to give that first comma something to follow. Values of text are escaped, but keys go in
 * as they are and must need no escaping.
 */
#include "json_line.h"

#include "tools/common/text.h"

namespace output {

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

// An inner text of ,"a":1 under the key k becomes ,"k":{"a":1}, and an empty inner gives {}.
fields& fields::object(const char* key, const fields& inner) {
    // inner's text begins with the comma before its first member.
    json_ += std::string(",\"") + key + "\":{" +
             (inner.json_.empty() ? "" : inner.json_.substr(1)) + "}";
    return *this;
}

// The text is neither checked nor escaped: a missing leading comma would spoil the whole line.
fields& fields::members(const std::string& json) {
    json_ += json;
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

std::string json_object(const char* name, const std::string& time, const std::string& request,
                        const fields& f) {
    std::string line = std::string("{\"event\":") + text::json_string(name);
    if (!time.empty()) line += ",\"time\":" + text::json_string(time);
    if (!request.empty()) line += ",\"request\":" + text::json_string(request);
    return line + f.json() + "}";
}

}  // namespace output
