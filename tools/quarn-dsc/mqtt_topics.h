// The topics of one centre, all under its prefix (docs/mqtt.md).
#pragma once

#include "output.h"

#include <string>

namespace mqtt {

struct topics {
    std::string prefix;

    std::string status() const { return prefix + "/status"; }
    std::string results() const { return prefix + "/results"; }
    // P/terminals/<id>/<leaf>: a record kind, state, or a command.
    std::string terminal(const std::string& id, const std::string& leaf) const;
};

// A user id as one topic level: '/', '+' and '#' (which a level cannot
// hold) as '_', and "_" for an empty id.
std::string topic_level(const std::string& id);
// A prefix that topics can start with: no wildcards, no empty level.
bool valid_prefix(const std::string& prefix, std::string* err);
// The fields as a JSON object.
std::string object_of(const output::fields& f);

}  // namespace mqtt
