#include "mqtt_commands.h"

#include "commands.h"
#include "flat_json.h"
#include "mqtt_link.h"
#include "output.h"
#include "tools/common/line_reader.h"
#include "tools/common/text.h"

namespace mqtt {
namespace commands {
namespace {

using output::outcome;

// What the payload of a terminal's command holds.
enum class payload { none, raw, hex, code, params };

// The commands of one terminal, P/commands/terminals/<tid>/<name>, and the
// console command each one runs. A new one is a row here.
struct terminal_command {
    const char* name;
    const char* console;
    payload takes;
};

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
};

void refuse(const std::string& command, const std::string& target, const std::string& why) {
    output::result(outcome::error, command, target, why);
}

// The words of a terminal's command from its payload; false after refusing it.
bool words_of(const terminal_command& c, const std::string& id, const std::string& body,
              std::vector<std::string>* a) {
    *a = {c.console, id};
    if (c.takes == payload::raw || c.takes == payload::hex) {
        a->push_back(body);
        return true;
    }
    if (c.takes == payload::none) return true;
    flat_json::object o;
    std::string err;
    if (!flat_json::parse(body, &o, &err)) {
        refuse(c.console, id, err + (c.takes == payload::code ? " (cmd takes {\"code\": N})"
                                                               : " (params/set takes {\"N\": VALUE, ...})"));
        return false;
    }
    if (c.takes == payload::code) {
        const flat_json::value* code = flat_json::find(o, "code");
        if (o.size() != 1 || !code || code->type != flat_json::kind::number) {
            refuse(c.console, id, "cmd takes {\"code\": N}, N a number 0 to 255");
            return false;
        }
        a->push_back(code->text);
        return true;
    }
    if (o.empty()) {
        refuse(c.console, id, "params/set takes at least one parameter: {\"N\": VALUE, ...}");
        return false;
    }
    for (const auto& kv : o) {
        if (kv.second.type != flat_json::kind::string && kv.second.type != flat_json::kind::number) {
            refuse(c.console, id, "parameter " + text::visible(kv.first, 20) +
                                      " takes a number or a string, not " + kv.second.text);
            return false;
        }
        a->push_back(kv.first + "=" + kv.second.text);
    }
    return true;
}

bool too_big(const std::string& body, const std::string& command, const std::string& target) {
    if (body.size() <= line_reader::MAX_LINE) return false;
    refuse(command, target, "a command's payload takes at most " +
                                std::to_string(line_reader::MAX_LINE) + " bytes; this one had " +
                                std::to_string(body.size()) + " and was not run");
    return true;
}

void run_centre(const std::string& name, const std::string& body) {
    if (name == "stop" || name == "quit")
        refuse(name, "", "the centre is not stopped from MQTT: stop it where it runs");
    else if (too_big(body, name, ""))
        return;
    else if (body.find_first_of("\r\n") != std::string::npos)
        refuse(name, "", "the arguments of a centre command are one line");
    else
        dsc::run_command(body.empty() ? name : name + " " + body, name.size() + 1 + body.size());
}

void run_terminal(const std::string& name, const std::string& id, const std::string& body) {
    const std::string target = text::visible(id, 40);
    for (const terminal_command& c : k_terminal) {
        if (name != c.name) continue;
        std::vector<std::string> a;
        if (too_big(body, c.console, target)) return;
        if (words_of(c, id, body, &a)) dsc::run_words(a, body);
        return;
    }
    refuse(text::visible(name, 40), target, "unknown terminal command (docs/mqtt.md lists them)");
}

// Runs one message's command; its answers land in the capture.
void run_one(const topics& t, const message& m) {
    const command_topic c = t.command(m.topic);
    switch (c.is) {
        case command_topic::kind::centre: run_centre(c.name, m.payload); break;
        case command_topic::kind::terminal: run_terminal(c.name, c.id, m.payload); break;
        case command_topic::kind::malformed:
            refuse("", "", "not a command topic: " + c.why);
            break;
    }
}

// The result (the last line captured) with the topic it answers and the
// lines before it.
std::string answer_of(const message& m, const std::vector<std::string>& lines) {
    if (lines.empty()) return "";
    std::string a = lines.back();
    a.pop_back();
    a += ",\"topic\":" + text::json_string(m.topic);
    if (lines.size() > 1) {
        a += ",\"lines\":[";
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) a += (i ? "," : "") + lines[i];
        a += "]";
    }
    return a + "}";
}

void log_answer(const message& m, const std::string& answer) {
    flat_json::object o;
    std::string err;
    const std::size_t lines = answer.find(",\"lines\":[");
    flat_json::parse(lines == std::string::npos ? answer : answer.substr(0, lines) + "}", &o, &err);
    auto get = [&](const char* key) {
        const flat_json::value* v = flat_json::find(o, key);
        return v && v->type == flat_json::kind::string ? v->text : std::string();
    };
    const std::string topic = text::visible(m.topic, 120);
    output::fields f;
    f.text("topic", topic).text("command", get("command"));
    if (get("target").empty()) f.null("target");
    else f.text("target", get("target"));
    f.text("outcome", get("outcome")).text("text", get("text"));
    output::service_event("mqtt_command", f,
                          "mqtt command " + topic + ": " + get("outcome") + ": " + get("text"));
}

}  // namespace

std::vector<std::string> filters(const topics& t) { return {t.commands_filter()}; }

void run_waiting(const topics& t) {
    for (const message& m : take_messages()) {
        std::vector<std::string> lines;
        output::capture_answers(&lines);
        run_one(t, m);
        output::capture_answers(nullptr);
        const std::string answer = answer_of(m, lines);
        if (answer.empty()) continue;
        log_answer(m, answer);
        publish(t.results(), answer, false, kind::control, "the answer to " + m.topic, &m);
        if (!m.response_topic.empty() && m.response_topic != t.results())
            publish(m.response_topic, answer, false, kind::control, "the answer to " + m.topic, &m);
    }
}

}  // namespace commands
}  // namespace mqtt
