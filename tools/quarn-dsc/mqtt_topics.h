// The topics of one centre, all under its prefix (docs/mqtt.md), and the
// one encoding of a terminal id as a topic level.
#pragma once

#include "output.h"

#include <string>

namespace mqtt {

// A terminal id as one topic level: every byte outside 0x21..0x7E and each
// of '/', '+', '#', '%' as %XX (upper-case hex), every other byte as itself;
// the empty id as "%00". id is the id as the table holds it (up to 11
// bytes, ending at its first NUL).
std::string encode_id(const std::string& id);
// The id a level encodes. false for anything that is not exactly the
// encoding of some id, so that every id has one topic and back.
bool decode_id(const std::string& level, std::string* id);

// What a topic under P/commands/ asks for.
struct command_topic {
    enum class kind { centre, terminal, malformed } is = kind::malformed;
    std::string name;  // centre: one level; terminal: the rest (params/set)
    std::string id;    // terminal: the decoded id
    std::string why;   // malformed: what is wrong
};

struct topics {
    std::string prefix;

    std::string status() const { return prefix + "/status"; }
    std::string results() const { return prefix + "/results"; }
    std::string commands() const { return prefix + "/commands/"; }
    std::string commands_filter() const { return prefix + "/commands/#"; }
    std::string states_filter() const { return prefix + "/terminals/+/state"; }
    std::string event(const std::string& name) const { return prefix + "/events/" + name; }
    // P/terminals/<tid>/<leaf>: a record kind or state. id as in encode_id.
    std::string terminal(const std::string& id, const std::string& leaf) const;
    // The id of a P/terminals/<tid>/state topic; false for any other topic.
    bool state_id(const std::string& topic, std::string* id) const;
    // Whether topic lies in the centre's command subtree.
    bool is_command(const std::string& topic) const;
    // A topic of the command subtree taken apart.
    command_topic command(const std::string& topic) const;
};

// A prefix that topics can start with: no wildcards, no empty level.
bool valid_prefix(const std::string& prefix, std::string* err);
// The fields as a JSON object.
std::string object_of(const output::fields& f);

}  // namespace mqtt
