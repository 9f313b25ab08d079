// The gateway as quarn-dsc runs it: the options read, the link started, the
// records published and the commands run on the loop's thread (mqtt.h).
#include "mqtt.h"

#include "mqtt_commands.h"
#include "mqtt_link.h"
#include "mqtt_state.h"
#include "mqtt_topics.h"
#include "secret_file.h"

#include <unistd.h>

#include <atomic>
#include <fstream>

namespace mqtt {
namespace {

// How long the stop waits for the broker to take what is spooled.
constexpr int STOP_WAIT_MS = 3000;
// How often the table is checked for terminals that left it without a
// logout record.
constexpr int RECONCILE_MS = 1000;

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

// The first line of the file; never shown anywhere. The process is made
// undumpable before the password is in its memory.
bool read_password(const std::string& path, std::string* password, std::string* err) {
    return secret::keep_out_of_dumps(err) &&
           secret::read_first_line(path, "the MQTT password", password, err);
}

std::string status(bool online, const dsc::options& opts, const std::string& reason) {
    output::fields f;
    f.flag("online", online).text("since", output::now()).text("version", QUARN_VERSION)
        .text("protocol", opts.tcp ? "tcp" : "udp").number("port", opts.port);
    if (!online) f.text("reason", reason);
    return object_of(f);
}

}  // namespace

struct gateway::impl {
    explicit impl(const context& c) : ctx(c) {}

    void connected() {
        subscribe(commands::filters(topic));
        publish(topic.status(), status(true, opts, ""), true, kind::control, "the centre's status");
        state::publish_all();
    }

    const context ctx;
    topics topic;        // set once, before the link starts
    dsc::options opts;
    link_settings link;  // made by configure, used by start
    std::atomic<bool> started{false};
    ev::loop::timer_id reconcile = 0;
};

gateway::gateway(const context& c) : p_(new impl(c)) {}
gateway::~gateway() = default;

bool gateway::available() { return true; }

bool gateway::configure(const dsc::options& opts, std::string* err) {
    const dsc::mqtt_options& o = opts.mqtt;
    link_settings& s = p_->link;
    topics& t = p_->topic;
    if (!parse_url(o.url, &s, err)) return false;
    t.prefix = o.prefix.empty() ? "quarn/" + std::to_string(opts.port) : o.prefix;
    if (!valid_prefix(t.prefix, err)) return false;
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
    s.will_topic = t.status();
    s.will_payload = status(false, opts, "connection lost");
    s.out = &p_->ctx.out;
    impl* p = p_.get();
    s.on_connected = [p] { p->connected(); };
    // Each message that finds the inbox empty asks for one turn of the
    // commands on the loop's thread; that turn takes all that came.
    s.on_message = [p] {
        p->ctx.loop.post([p] {
            if (p->started) commands::run_waiting(p->topic, p->ctx);
        });
    };
    p_->opts = opts;
    state::set_topics(t);
    return true;
}

void gateway::start() {
    const link_settings& s = p_->link;
    const topics& t = p_->topic;
    const dsc::mqtt_options& o = p_->opts.mqtt;
    p_->ctx.out.service_event("mqtt_gateway",
                          output::fields()
                              .text("broker", s.host + ":" + std::to_string(s.port))
                              .flag("tls", s.tls)
                              .text("prefix", t.prefix)
                              .number("spool", o.spool),
                          "mqtt: gateway to " + s.host + ":" + std::to_string(s.port) +
                              (s.tls ? " over TLS" : "") + ", topics under " + t.prefix +
                              "/, spool of " + std::to_string(o.spool) + " records");
    std::string err;
    if (!link_start(s, &err)) {
        p_->ctx.out.problem(err + "; the centre runs without the MQTT gateway");
        return;
    }
    p_->started = true;
    impl* p = p_.get();
    p_->reconcile = p_->ctx.loop.every(RECONCILE_MS, [p] {
        p->ctx.service.with_library([] { state::reconcile(); });
    });
}

void gateway::record(const data_record& rec, const user_info* user) {
    if (!p_->started) return;
    const topics& t = p_->topic;
    const std::string id = output::id_text(rec.user_id, sizeof rec.user_id);
    const std::string kind = output::record_type_name(rec.type);
    publish(t.terminal(id, kind), output::record_object(rec, user), false, kind::record,
            "the " + kind + " record of " + id);
    state::record(rec, user);
}

void gateway::stop() {
    if (!p_->started) return;
    p_->ctx.loop.cancel(p_->reconcile);
    state::all_offline();
    publish(p_->topic.status(), status(false, p_->opts, "stopped"), true, kind::control,
            "the centre's status");
    link_stop(STOP_WAIT_MS);
    p_->started = false;
}

}  // namespace mqtt
