/*
 * Turns one MQTT message into a console command, runs it and publishes a JSON answer. A capture of
 * the answers is opened first; the topic and payload are then checked and translated into words or
 * a line for the shared command code, and refusals pass through the same answers object, so they
 * come back as ordinary results. When the capture ends, its last line becomes the answer, with the
 * earlier lines as an array inside it. One table ties terminal command names to console words and
 * payload forms.
 */
#include "mqtt_commands.h"

#include "flat_json.h"
#include "mqtt_link.h"
#include "output.h"
#include "tools/common/line_splitter.h"
#include "tools/common/param_table.h"
#include "tools/common/text.h"

namespace mqtt {
namespace commands {
namespace {

using output::outcome;

// What the payload of a terminal's command holds.
enum class payload { none, raw, hex, code, params, history };

// The commands of one terminal, P/commands/terminals/<tid>/<name>, and the
// console command each one runs. A new one is a row here.
struct terminal_command {
    const char* name;
    // Can differ from the name in the topic: close runs close2. The refusals of words_of carry
    // this word.
    const char* console;
    payload takes;
};

// run_terminal takes the first row whose name matches exactly, so names must stay distinct;
// answer_of reads the same rows.
const terminal_command k_terminal[] = {
    {"send", "send", payload::raw},
    {"sendhex", "sendhex", payload::hex},
    {"cmd", "cmd", payload::code},
    {"params/read", "readparam", payload::none},
    {"params/set", "setparam", payload::params},
    {"close", "close2", payload::none},
    {"disconnect", "disconnect", payload::none},
    {"stopsend", "stopsend", payload::none},
    {"startsend", "startsend", payload::none},
    {"flush", "flush", payload::none},
    {"history", "history", payload::history},
    {"queue", "queue", payload::none},
};

// Goes in as the command's result, so a capture collects it and run publishes it. Callers return
// right after it, since answer_of takes the last line as the result.
void refuse(const context& ctx, const std::string& command, const std::string& target,
            const std::string& why) {
    ctx.answers.result(outcome::error, command, target, why);
}

// A key of params/set: the decimal id of a known parameter.
bool parameter_key(const std::string& key) {
    // These tests come before std::stoul, which throws on empty or non-numeric text; three digits
    // at most keep the number to 999. Leading zeros pass: "013" looks up parameter 13.
    if (key.empty() || key.size() > 3 || key.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return params::find(static_cast<unsigned>(std::stoul(key))) != nullptr;
}

// The answer's lines under their own name for the store's commands.
const char* lines_key(const std::string& console) {
    // Gets the console word for a terminal's command, the topic's name for a centre command. A key
    // other than "lines" also makes answer_of write the array when it is empty.
    if (console == "history") return "records";
    if (console == "queue") return "queued";
    return "lines";
}

// "--queue [--ttl S]" after the command word when the command asks to be
// queued: "queue": true and "ttl": S in a JSON payload, the user properties
// queue=true and ttl=S on send and sendhex. false after refusing it.
bool queue_words(const context& ctx, const std::string& console, const std::string& id, bool queue,
                 const std::string& ttl, std::vector<std::string>* a) {
    if (!queue) {
        if (!ttl.empty()) {
            refuse(ctx, console, text::visible(id, 40), "ttl goes with queue: true only");
            return false;
        }
        return true;
    }
    // The flags go in behind the command word and ahead of the id, so that word must already be
    // there: send, 17, hi with a ttl of 60 becomes send, --queue, --ttl, 60, 17, hi.
    std::vector<std::string> flags = {"--queue"};
    if (!ttl.empty()) flags.insert(flags.end(), {"--ttl", ttl});
    a->insert(a->begin() + 1, flags.begin(), flags.end());
    return true;
}

// The words of a terminal's command from its payload; false after refusing it.
bool words_of(const context& ctx, const terminal_command& c, const std::string& id,
              const message& m, std::vector<std::string>* a) {
    const std::string& body = m.payload;
    const std::string target = text::visible(id, 40);
    *a = {c.console, id};
    // The whole payload is the data to send, so queue and ttl can only come from user properties.
    // Of a property given twice the last value counts.
    if (c.takes == payload::raw || c.takes == payload::hex) {
        bool queue = false;
        std::string ttl;
        for (const auto& p : m.user_properties) {
            if (p.first == "queue") queue = p.second == "true";
            if (p.first == "ttl") ttl = p.second;
        }
        a->push_back(body);
        return queue_words(ctx, c.console, id, queue, ttl, a);
    }
    if (c.takes == payload::none) return true;
    flat_json::object o;
    std::string err;
    if (!flat_json::parse(body, &o, &err)) {
        refuse(
            ctx, c.console, target,
            err + (c.takes == payload::code      ? " (cmd takes {\"code\": N})"
                   : c.takes == payload::history ? " (history takes {\"since\": TIME, \"until\": "
                                                   "TIME, \"limit\": N, \"before\": SEQ})"
                                                 : " (params/set takes {\"N\": VALUE, ...})"));
        return false;
    }
    // Each member becomes an option and its value: {"limit": 50} for terminal 17 gives history,
    // 17, --limit, 50. Only JSON types are tested here. This branch returns before queue and ttl
    // are read, so it refuses them as unknown keys.
    if (c.takes == payload::history) {
        for (const auto& kv : o) {
            const bool time = kv.first == "since" || kv.first == "until";
            const bool number = kv.first == "limit" || kv.first == "before";
            if ((time && kv.second.type != flat_json::kind::string) ||
                (number && kv.second.type != flat_json::kind::number) || (!time && !number)) {
                refuse(ctx, c.console, target,
                       "history takes {\"since\": TIME, \"until\": TIME, \"limit\": N, "
                       "\"before\": SEQ}, each optional; not " +
                           text::visible(kv.first, 20));
                return false;
            }
            a->push_back("--" + kv.first);
            a->push_back(kv.second.text);
        }
        return true;
    }
    // "queue" and "ttl" ask for the command to be queued (docs/store.md).
    bool queue = false;
    std::string ttl;
    flat_json::object rest;
    // Takes queue and ttl out of the object. The third test catches either name with a wrong type,
    // such as {"queue": 1}, which would otherwise fall through to rest.
    for (const auto& kv : o) {
        if (kv.first == "queue" && kv.second.type == flat_json::kind::boolean)
            queue = kv.second.text == "true";
        else if (kv.first == "ttl" && kv.second.type == flat_json::kind::number)
            ttl = kv.second.text;
        else if (kv.first == "queue" || kv.first == "ttl") {
            refuse(ctx, c.console, target, "\"queue\" takes true or false, \"ttl\" whole seconds");
            return false;
        } else
            rest.push_back(kv);
    }
    // From here o holds only the command's own members: {"code": 5, "queue": true} is down to one,
    // which the size test for cmd relies on.
    o = rest;
    if (c.takes == payload::code) {
        const flat_json::value* code = flat_json::find(o, "code");
        if (o.size() != 1 || !code || code->type != flat_json::kind::number) {
            refuse(ctx, c.console, target, "cmd takes {\"code\": N}, N a number 0 to 255");
            return false;
        }
        a->push_back(code->text);
        return queue_words(ctx, c.console, id, queue, ttl, a);
    }
    if (o.empty()) {
        refuse(ctx, c.console, target,
               "params/set takes at least one parameter: {\"N\": VALUE, ...}");
        return false;
    }
    // Each pair becomes one ID=VALUE word: {"13": "abc"} gives 13=abc. One bad pair refuses the
    // whole command, as nothing runs until this function has returned true.
    for (const auto& kv : o) {
        const std::string key = text::json_string(text::visible(kv.first, 20));
        if (!parameter_key(kv.first)) {
            refuse(ctx, c.console, target,
                   "no parameter " + key +
                       ": the keys of params/set are parameter ids, such as \"13\"");
            return false;
        }
        if (kv.second.type != flat_json::kind::string &&
            kv.second.type != flat_json::kind::number) {
            refuse(ctx, c.console, target,
                   "parameter " + key + " takes a number or a string, not " +
                       text::visible(kv.second.text, 20));
            return false;
        }
        a->push_back(kv.first + "=" + kv.second.text);
    }
    return queue_words(ctx, c.console, id, queue, ttl, a);
}

// True means the refusal is already given and the caller must stop. Exactly MAX_LINE bytes still
// pass. The test reads m.size, not the length of m.payload.
bool too_big(const context& ctx, const message& m, const std::string& command,
             const std::string& target) {
    if (m.size <= line_splitter::MAX_LINE) return false;
    refuse(ctx, command, target,
           "a command's payload takes at most " + std::to_string(line_splitter::MAX_LINE) +
               " bytes; this one had " + std::to_string(m.size) + " and was not run");
    return true;
}

// Unlike a terminal's command, this one is joined into a console line, so a line break in the
// payload is refused. Name queue with payload 17 runs "queue 17" and passes the length 5 + 1 + 2 =
// 8.
void run_centre(const context& ctx, const std::string& name, const message& m) {
    const std::string& body = m.payload;
    if (name == "stop" || name == "quit")
        refuse(ctx, name, "", "the centre is not stopped from MQTT: stop it where it runs");
    else if (name == "export")
        refuse(ctx, name, "",
               "export writes a file on the centre's host and is taken from its console "
               "only; over MQTT history pages through the records");
    else if (too_big(ctx, m, name, ""))
        return;
    else if (body.find_first_of("\r\n") != std::string::npos)
        refuse(ctx, name, "", "the arguments of a centre command are one line");
    else
        ctx.commands.run_command(body.empty() ? name : name + " " + body,
                                 name.size() + 1 + body.size());
}

// The size is checked once a row matches, so that refusal can carry the console word. When
// words_of returns false it has refused already, and nothing runs.
void run_terminal(const context& ctx, const std::string& name, const std::string& id,
                  const message& m) {
    const std::string target = text::visible(id, 40);
    for (const terminal_command& c : k_terminal) {
        if (name != c.name) continue;
        std::vector<std::string> a;
        if (too_big(ctx, m, c.console, target)) return;
        if (words_of(ctx, c, id, m, &a)) ctx.commands.run_words(a, m.payload);
        return;
    }
    refuse(ctx, text::visible(name, 40), target,
           "unknown terminal command (docs/mqtt.md lists them)");
}

// Why the answer cannot go to the response topic, or "" when it can: never
// into the centre's own command subtree, nor to a topic with wildcards.
std::string bad_response_topic(const topics& t, const std::string& topic) {
    if (topic.empty()) return "";
    if (t.is_command(topic))
        return "the response topic " + text::visible(topic, 80) + " is under " + t.commands() +
               ", where the centre takes commands: not run";
    if (topic.find_first_of("+#") != std::string::npos)
        return "the response topic " + text::visible(topic, 80) + " holds a wildcard: not run";
    return "";
}

// Runs one message's command; its answers land in the capture.
void run_one(const topics& t, const context& ctx, const message& m) {
    const command_topic c = t.command(m.topic);
    const std::string name =
        c.is == command_topic::kind::malformed ? "" : text::visible(c.name, 40);
    const std::string target = c.is == command_topic::kind::terminal ? text::visible(c.id, 40) : "";
    // A retained command would run again at every connection of the centre.
    if (m.retained) {
        refuse(ctx, name, target,
               "a retained message is never run as a command: publish commands "
               "without the retain flag (and clear this one)");
        return;
    }
    // Tested before the command runs, because its effect could not be taken back afterwards and
    // the refusal says it was not run.
    const std::string bad = bad_response_topic(t, m.response_topic);
    if (!bad.empty()) {
        refuse(ctx, name, target, bad);
        return;
    }
    switch (c.is) {
        case command_topic::kind::centre: run_centre(ctx, c.name, m); break;
        case command_topic::kind::terminal: run_terminal(ctx, c.name, c.id, m); break;
        case command_topic::kind::malformed:
            refuse(ctx, "", "", "not a command topic: " + c.why);
            break;
    }
}

// The result (the last line captured) with the topic it answers and the
// lines before it.
std::string answer_of(const topics& t, const message& m, const std::vector<std::string>& lines) {
    if (lines.empty()) return "";
    std::string a = lines.back();
    // The result line is a JSON object: its closing brace is cut off, members are added, and the
    // return puts a brace back.
    a.pop_back();
    a += ",\"topic\":" + text::json_string(text::visible(m.topic, 200));
    const command_topic c = t.command(m.topic);
    std::string key = "lines";
    for (const terminal_command& tc : k_terminal)
        if (c.is == command_topic::kind::terminal && c.name == tc.name) key = lines_key(tc.console);
    if (c.is == command_topic::kind::centre) key = lines_key(c.name);
    // Three captured lines give the first two as elements and the third as the object around them;
    // they go in unquoted, being JSON already. A history with no records still gets "records":[],
    // while a lone result under "lines" gets no array.
    if (lines.size() > 1 || key != "lines") {
        a += ",\"" + key + "\":[";
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) a += (i ? "," : "") + lines[i];
        a += "]";
    }
    return a + "}";
}

// Takes the result as captured, without what answer_of adds. A parse error is not reported; get
// gives an empty text for a member that is missing or no string.
void log_answer(const context& ctx, const message& m, const std::string& result) {
    flat_json::object o;
    std::string err;
    flat_json::parse(result, &o, &err);
    // Decoded, the answer's texts are raw again: shown through the filter.
    auto get = [&](const char* key) {
        const flat_json::value* v = flat_json::find(o, key);
        return v && v->type == flat_json::kind::string ? text::visible(v->text, 1000)
                                                       : std::string();
    };
    const std::string topic = text::visible(m.topic, 120);
    output::fields f;
    f.text("topic", topic).text("command", get("command"));
    if (get("target").empty())
        f.null("target");
    else
        f.text("target", get("target"));
    f.text("outcome", get("outcome")).text("text", get("text"));
    ctx.out.service_event("mqtt_command", f,
                          "mqtt command " + topic + ": " + get("outcome") + ": " + get("text"));
}

}  // namespace

// The capture points at the local list, so it has to be ended before this function returns.
// lines.back() is valid further down because an empty list gives an empty answer, which returns
// first.
void run(const topics& t, link& l, const context& ctx, const message& m) {
    std::vector<std::string> lines;
    ctx.answers.capture(&lines);
    run_one(t, ctx, m);
    ctx.answers.capture(nullptr);
    const std::string answer = answer_of(t, m, lines);
    if (answer.empty()) return;
    log_answer(ctx, m, lines.back());
    l.publish(t.results(), answer, false, kind::control, "the answer to " + m.topic, &m);
    // Skipped when it would repeat the first copy. The topic is tested again because a refused one
    // also leads here, and a retained message is refused before its response topic is looked at.
    if (!m.response_topic.empty() && m.response_topic != t.results() &&
        bad_response_topic(t, m.response_topic).empty())
        l.publish(m.response_topic, answer, false, kind::control, "the answer to " + m.topic, &m);
}

}  // namespace commands
}  // namespace mqtt
