#include "mqtt_commands.h"

#include "flat_json.h"
#include "mqtt_link.h"
#include "tools/common/line_reader.h"
#include "tools/common/text.h"

namespace mqtt {
namespace commands {
namespace {

using output::outcome;

// What the payload of a terminal's command holds.
enum class payload { none, raw, hex, code, params };

struct terminal_command {
    const char* leaf;     // after P/terminals/<id>/
    const char* console;  // the console command it runs
    payload takes;
};

const terminal_command k_terminal[] = {
    {"send", "send", payload::raw},           {"sendhex", "sendhex", payload::hex},
    {"cmd", "cmd", payload::code},            {"params/read", "readparam", payload::none},
    {"params/set", "setparam", payload::params}, {"close", "close2", payload::none},
    {"disconnect", "disconnect", payload::none}, {"stopsend", "stopsend", payload::none},
    {"startsend", "startsend", payload::none}, {"flush", "flush", payload::none},
};

void refuse(const context& c, const std::string& command, const std::string& target,
            const std::string& why) {
    c.answers.result(outcome::error, command, target, why);
}

// The words of a terminal's command from its payload; false after refusing it.
bool words_of(const context& ctx, const terminal_command& c, const std::string& id,
              const std::string& body, std::vector<std::string>* a) {
    *a = {c.console, id};
    if (c.takes == payload::raw || c.takes == payload::hex) {
        a->push_back(body);
        return true;
    }
    if (c.takes == payload::none) return true;
    flat_json::object o;
    std::string err;
    if (!flat_json::parse(body, &o, &err)) {
        refuse(ctx, c.console, id, err + (c.takes == payload::code ? " (cmd takes {\"code\": N})"
                                                               : " (params/set takes {\"N\": VALUE, ...})"));
        return false;
    }
    if (c.takes == payload::code) {
        const flat_json::value* code = flat_json::find(o, "code");
        if (o.size() != 1 || !code || code->type != flat_json::kind::number) {
            refuse(ctx, c.console, id, "cmd takes {\"code\": N}, N a number 0 to 255");
            return false;
        }
        a->push_back(code->text);
        return true;
    }
    if (o.empty()) {
        refuse(ctx, c.console, id, "params/set takes at least one parameter: {\"N\": VALUE, ...}");
        return false;
    }
    for (const auto& kv : o) {
        if (kv.second.type != flat_json::kind::string && kv.second.type != flat_json::kind::number) {
            refuse(ctx, c.console, id, "parameter " + text::visible(kv.first, 20) +
                                      " takes a number or a string, not " + kv.second.text);
            return false;
        }
        a->push_back(kv.first + "=" + kv.second.text);
    }
    return true;
}

bool too_big(const context& c, const std::string& body, const std::string& command,
             const std::string& target) {
    if (body.size() <= line_reader::MAX_LINE) return false;
    refuse(c, command, target, "a command's payload takes at most " +
                                std::to_string(line_reader::MAX_LINE) + " bytes; this one had " +
                                std::to_string(body.size()) + " and was not run");
    return true;
}

// Runs one message's command; its answers land in the capture.
void run_one(const topics& t, const context& ctx, const message& m) {
    const std::string under = m.topic.substr(t.prefix.size() + 1);
    const std::string& body = m.payload;
    if (under.rfind("commands/", 0) == 0) {
        const std::string name = under.substr(9);
        if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos)
            refuse(ctx, text::visible(name, 40), "", "unknown command (help lists them)");
        else if (name == "stop" || name == "quit")
            refuse(ctx, name, "", "the centre is not stopped from MQTT: stop it where it runs");
        else if (too_big(ctx, body, name, ""))
            return;
        else if (body.find_first_of("\r\n") != std::string::npos)
            refuse(ctx, name, "", "the arguments of a centre command are one line");
        else
            ctx.commands.run_command(body.empty() ? name : name + " " + body, name.size() + 1 + body.size());
        return;
    }
    // terminals/<id>/<leaf>
    const std::size_t slash = under.find('/', 10);
    const std::string id = under.substr(10, slash == std::string::npos ? std::string::npos : slash - 10);
    const std::string leaf = slash == std::string::npos ? "" : under.substr(slash + 1);
    for (const terminal_command& c : k_terminal) {
        if (leaf != c.leaf) continue;
        std::vector<std::string> a;
        if (id.empty()) refuse(ctx, c.console, "", "no user id in the topic");
        else if (too_big(ctx, body, c.console, text::visible(id, 40))) return;
        else if (words_of(ctx, c, id, body, &a)) ctx.commands.run_words(a, body);
        return;
    }
    refuse(ctx, text::visible(leaf, 40), text::visible(id, 40), "unknown command topic");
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

void log_answer(const context& c, const message& m, const std::string& answer) {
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
    c.out.service_event("mqtt_command", f,
                          "mqtt command " + topic + ": " + get("outcome") + ": " + get("text"));
}

}  // namespace

std::vector<std::string> filters(const topics& t) {
    std::vector<std::string> f;
    for (const terminal_command& c : k_terminal) f.push_back(t.prefix + "/terminals/+/" + c.leaf);
    f.push_back(t.prefix + "/commands/+");
    return f;
}

void run_waiting(const topics& t, const context& c) {
    for (const message& m : take_messages()) {
        if (m.topic.size() <= t.prefix.size() + 1) continue;
        std::vector<std::string> lines;
        c.answers.capture(&lines);
        run_one(t, c, m);
        c.answers.capture(nullptr);
        const std::string answer = answer_of(m, lines);
        if (answer.empty()) continue;
        log_answer(c, m, answer);
        publish(t.results(), answer, false, kind::control, "the answer to " + m.topic, &m);
        if (!m.response_topic.empty() && m.response_topic != t.results())
            publish(m.response_topic, answer, false, kind::control, "the answer to " + m.topic, &m);
    }
}

}  // namespace commands
}  // namespace mqtt
