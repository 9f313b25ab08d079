#include "mqtt_topics.h"

namespace mqtt {

std::string topics::terminal(const std::string& id, const std::string& leaf) const {
    return prefix + "/terminals/" + topic_level(id) + "/" + leaf;
}

std::string topic_level(const std::string& id) {
    if (id.empty()) return "_";
    std::string level = id;
    for (char& c : level)
        if (c == '/' || c == '+' || c == '#') c = '_';
    return level;
}

bool valid_prefix(const std::string& prefix, std::string* err) {
    if (prefix.find_first_of("+#") != std::string::npos) {
        *err = "an MQTT prefix holds no wildcard (+ or #): " + prefix;
        return false;
    }
    if (prefix.empty() || prefix.front() == '/' || prefix.back() == '/' ||
        prefix.find("//") != std::string::npos) {
        *err = "an MQTT prefix is one or more levels without an empty one, e.g. quarn/5001: " + prefix;
        return false;
    }
    return true;
}

std::string object_of(const output::fields& f) {
    const std::string& j = f.json();
    return "{" + (j.empty() ? std::string() : j.substr(1)) + "}";
}

}  // namespace mqtt
