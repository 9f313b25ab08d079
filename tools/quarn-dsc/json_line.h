// One event as a JSON object on one line, the form --json prints
// (docs/json.md): its name, time and request id, then its fields.
#pragma once

#include <string>
#include <vector>

namespace output {

// The fields of a JSON event after its name, time and request id.
class fields {
public:
    fields& text(const char* key, const std::string& utf8);
    fields& number(const char* key, long long value);
    fields& flag(const char* key, bool value);
    fields& null(const char* key);
    fields& texts(const char* key, const std::vector<std::string>& utf8);
    fields& append(const fields& more);
    // A nested object of inner's fields.
    fields& object(const char* key, const fields& inner);
    // Members written in JSON already, each led by its comma (a record's,
    // which record_view builds in one buffer).
    fields& members(const std::string& json);
    const std::string& json() const { return json_; }

private:
    std::string json_;
};

// The event's object: time and request are left out when empty.
std::string json_object(const char* name, const std::string& time, const std::string& request,
                        const fields& f);

}  // namespace output
