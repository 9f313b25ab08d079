// A JSON object of one level: the payloads of the MQTT commands
// ({"code": 5}, {"13": 5, "18": "9600-8-1-0-1"}) and the answers read back.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace flat_json {

enum class kind { string, number, boolean, null };

struct value {
    kind type;
    std::string text;  // a string's UTF-8; a number as written; "true", "false", "null"
};

using object = std::vector<std::pair<std::string, value>>;

// Parses one object whose values are strings, numbers, true, false or null
// (no nesting). On failure err says what is wrong and at which byte.
bool parse(const std::string& json, object* out, std::string* err);

// The value of key, or null when the object has none.
const value* find(const object& o, const std::string& key);

}  // namespace flat_json
