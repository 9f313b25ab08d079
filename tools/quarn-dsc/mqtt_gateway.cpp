// The gateway as quarn-dsc runs it: the options read, the link started, the
// records published and the commands run (mqtt.h).
#include "mqtt.h"

#include "mqtt_commands.h"
#include "mqtt_link.h"
#include "mqtt_state.h"
#include "mqtt_topics.h"
#include "output.h"
#include "service.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>

namespace mqtt {
namespace {

// How long the stop waits for the broker to take what is spooled.
constexpr int STOP_WAIT_MS = 3000;

topics g_topics;  // set once, before the link starts
std::atomic<bool> g_started{false};
std::chrono::steady_clock::time_point g_last_reconcile;

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT], a trailing / allowed.
bool parse_url(const std::string& url, link_settings* s, std::string* err) {
    const std::string bad = "bad MQTT broker address " + url + ": ";
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        s->tls = true;
    } else {
        *err = bad + "it starts with mqtt:// (or mqtts:// for TLS)";
        return false;
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.find('@') != std::string::npos) {
        *err = bad + "give the user with --mqtt-user and the password with --mqtt-password-file, "
                     "not in the address";
        return false;
    }
    s->port = s->tls ? 8883 : 1883;
    std::string host = rest;
    std::size_t colon = rest.rfind(':');
    if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
        host = rest.substr(0, colon);
        const std::string p = rest.substr(colon + 1);
        char* end = nullptr;
        long n = std::strtol(p.c_str(), &end, 10);
        if (p.empty() || *end || n < 1 || n > 65535) {
            *err = bad + "the port is 1 to 65535";
            return false;
        }
        s->port = static_cast<int>(n);
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || host.find('/') != std::string::npos) {
        *err = bad + "expected mqtt://HOST[:PORT]";
        return false;
    }
    s->host = host;
    return true;
}

// The first line of the file; never shown anywhere.
bool read_password(const std::string& path, std::string* password, std::string* err) {
    std::ifstream in(path);
    if (!in || !std::getline(in, *password)) {
        *err = "cannot read the MQTT password from " + path;
        return false;
    }
    if (!password->empty() && password->back() == '\r') password->pop_back();
    if (password->empty()) {
        *err = "the first line of " + path + " (the MQTT password) is empty";
        return false;
    }
    return true;
}

std::string status(bool online, const dsc::options& opts, const std::string& reason) {
    output::fields f;
    f.flag("online", online).text("since", output::now()).text("version", QUARN_VERSION)
        .text("protocol", opts.tcp ? "tcp" : "udp").number("port", opts.port);
    if (!online) f.text("reason", reason);
    return object_of(f);
}

dsc::options g_opts;

void connected() {
    subscribe(commands::filters(g_topics));
    publish(g_topics.status(), status(true, g_opts, ""), true, kind::control, "the centre's status");
    state::publish_all();
}

link_settings g_link;  // made by configure, used by start

}  // namespace

bool available() { return true; }

bool configure(const dsc::options& opts, std::string* err) {
    const dsc::mqtt_options& o = opts.mqtt;
    link_settings& s = g_link;
    if (!parse_url(o.url, &s, err)) return false;
    g_topics.prefix = o.prefix.empty() ? "quarn/" + std::to_string(opts.port) : o.prefix;
    if (!valid_prefix(g_topics.prefix, err)) return false;
    if (!o.cafile.empty()) {
        s.tls = true;
        s.cafile = o.cafile;
        if (!std::ifstream(o.cafile)) {
            *err = "cannot read the MQTT certificate authorities from " + o.cafile;
            return false;
        }
    }
    if (!o.password_file.empty()) {
        if (o.user.empty()) {
            *err = "--mqtt-password-file needs --mqtt-user";
            return false;
        }
        if (!read_password(o.password_file, &s.password, err)) return false;
    }
    s.user = o.user;
    s.spool = static_cast<std::size_t>(o.spool);
    s.client_id = "quarn-dsc-" + std::to_string(opts.port) + "-" + std::to_string(getpid());
    s.will_topic = g_topics.status();
    s.will_payload = status(false, opts, "connection lost");
    s.on_connected = connected;
    g_opts = opts;
    state::set_topics(g_topics);
    return true;
}

void start() {
    const link_settings& s = g_link;
    const dsc::mqtt_options& o = g_opts.mqtt;
    output::service_event("mqtt_gateway",
                          output::fields()
                              .text("broker", s.host + ":" + std::to_string(s.port))
                              .flag("tls", s.tls)
                              .text("prefix", g_topics.prefix)
                              .number("spool", o.spool),
                          "mqtt: gateway to " + s.host + ":" + std::to_string(s.port) +
                              (s.tls ? " over TLS" : "") + ", topics under " + g_topics.prefix +
                              "/, spool of " + std::to_string(o.spool) + " records");
    std::string err;
    if (!link_start(s, &err)) {
        output::problem(err + "; the centre runs without the MQTT gateway");
        return;
    }
    g_last_reconcile = std::chrono::steady_clock::now();
    g_started = true;
}

void record(const data_record& rec, const user_info* user) {
    if (!g_started) return;
    const std::string id(rec.user_id, strnlen(rec.user_id, sizeof rec.user_id));
    const std::string kind = output::record_type_name(rec.type);
    publish(g_topics.terminal(id, kind), output::record_object(rec, user), false, kind::record,
            "the " + kind + " record of " + output::id_text(rec.user_id, sizeof rec.user_id));
    state::record(rec, user);
}

void turn() {
    if (!g_started) return;
    commands::run_waiting(g_topics);
    const auto now = std::chrono::steady_clock::now();
    if (now - g_last_reconcile >= std::chrono::seconds(1)) {
        g_last_reconcile = now;
        dsc::with_library([] { state::reconcile(); });
    }
}

void stop() {
    if (!g_started) return;
    state::all_offline();
    publish(g_topics.status(), status(false, g_opts, "stopped"), true, kind::control, "the centre's status");
    link_stop(STOP_WAIT_MS);
    g_started = false;
}

}  // namespace mqtt
