// The gateway as quarn-dsc runs it: the options read, the link started, the
// records published, the states kept and the commands run on the loop's
// thread (mqtt.h).
#include "mqtt.h"

#include "mqtt_commands.h"
#include "mqtt_link.h"
#include "mqtt_state.h"
#include "mqtt_topics.h"
#include "secret_file.h"
#include "tools/common/line_splitter.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>

namespace mqtt {
namespace {

using std::chrono::steady_clock;

// How long the stop waits for the broker to take what is spooled.
constexpr int STOP_WAIT_MS = 3000;
// How long after a connection the retained states that the broker holds
// are taken as its word on the states of an earlier run.
constexpr auto LEARN_FOR = std::chrono::seconds(3);
// The status is republished at most this often while its counts change.
constexpr auto STATUS_EVERY = std::chrono::seconds(10);
// How often the gateway looks at the table (terminals that left it without
// a logout record), the learning of the states and the status.
constexpr int CHECK_MS = 1000;

// The URL as it may be shown: a user part (which may hold a password) hidden.
std::string shown_url(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t at = url.rfind('@');
    if (at == std::string::npos) return url;
    const std::size_t from = scheme == std::string::npos ? 0 : scheme + 3;
    return url.substr(0, from) + "(user part hidden)" + url.substr(at);
}

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT], a trailing / allowed.
bool parse_url(const std::string& url, broker* b, std::string* err) {
    const std::string bad = "bad MQTT broker address " + shown_url(url) + ": ";
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        rest = url.substr(8);
        b->tls = true;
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
    b->port = b->tls ? 8883 : 1883;
    std::string host = rest;
    std::size_t colon = rest.rfind(':');
    // The last colon starts a port only when no ] follows it, which leaves a bracketed IPv6
    // address whole: [::1] has no port, while [::1]:1884 has host [::1] and port 1884.
    if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
        host = rest.substr(0, colon);
        const std::string p = rest.substr(colon + 1);
        char* end = nullptr;
        long n = std::strtol(p.c_str(), &end, 10);
        // Empty text needs its own test, as *end is zero there too. *end catches 1884x, and a
        // number too large for long comes back as the largest long and fails the range.
        if (p.empty() || *end || n < 1 || n > 65535) {
            *err = bad + "the port is 1 to 65535";
            return false;
        }
        b->port = static_cast<int>(n);
    }
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty() || host.find('/') != std::string::npos) {
        *err = bad + "expected mqtt://HOST[:PORT]";
        return false;
    }
    b->host = host;
    return true;
}

// Stops at the first bad address; an empty item, as after a trailing comma, fails for want of a
// scheme. With mixes refused, configure and start can ask front().tls for the whole list.
bool parse_brokers(const std::string& list, std::vector<broker>* out, std::string* err) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        broker b;
        if (!parse_url(
                list.substr(from, comma == std::string::npos ? std::string::npos : comma - from),
                &b, err))
            return false;
        if (!out->empty() && b.tls != out->front().tls) {
            *err = "the brokers of --mqtt are all mqtt:// or all mqtts://, not a mix";
            return false;
        }
        out->push_back(b);
        if (comma == std::string::npos) return true;
        from = comma + 1;
    }
}

// The first line of the file; never shown anywhere. The process is made
// undumpable before the password is in its memory.
bool read_password(const std::string& path, std::string* password, std::string* err) {
    return secret::keep_out_of_dumps(err) &&
           secret::read_first_line(path, "the MQTT password", password, err);
}

bool readable(const std::string& path, const char* what, std::string* err) {
    if (path.empty() || std::ifstream(path)) return true;
    *err = std::string("cannot read ") + what + " from " + path;
    return false;
}

}  // namespace

// Shared by the loop's thread, the link's thread and the callers of record and event: started and
// records are atomic, and the learning fields and since are kept under learn_lock. names and wire
// must stay declared before states, which is built from both.
struct gateway::impl {
    explicit impl(const context& c) : ctx(c), wire(c.out) {}

    const context ctx;
    dsc::options opts;
    link_settings settings;
    topics names;
    link wire;
    state_table states{names, wire};
    std::atomic<bool> started{false};
    std::atomic<long long> records{0};
    bool store = false;  // the centre keeps a store of records
    ev::loop::timer_id check = 0;

    // The loop's thread's own.
    steady_clock::time_point last_status;
    long long shown_records = 0, shown_dropped = 0;

    std::mutex learn_lock;  // written by the link's thread
    bool learning = false;
    steady_clock::time_point learn_until;
    std::string since;  // of the current connection

    // Serves the live status, the one sent at the stop and the will for a lost connection; the
    // reason is added only when online is false.
    std::string status(bool online, const std::string& reason, const std::string& when) {
        output::fields f;
        f.flag("online", online)
            .text("since", when)
            .text("version", QUARN_VERSION)
            .text("protocol", opts.tcp ? "tcp" : "udp")
            .number("port", opts.port)
            .flag("store", store)
            .number("records", records)
            .number("dropped", wire.records_dropped());
        if (!online) f.text("reason", reason);
        return object_of(f);
    }

    // since is copied out so that the lock is not held while publishing. The counts are noted
    // before the status is built: a record counted in between shows as a difference at a later
    // check and is not missed.
    void publish_status() {
        std::string when;
        {
            std::lock_guard<std::mutex> hold(learn_lock);
            when = since;
        }
        shown_records = records;
        shown_dropped = wire.records_dropped();
        last_status = steady_clock::now();
        wire.publish(names.status(), status(true, "", when), true, kind::control,
                     "the centre's status");
    }

    // On the link's thread, after each connection.
    void connected(const std::string& when) {
        wire.subscribe_commands(names.commands_filter());
        wire.subscribe_retained(names.states_filter());
        {
            std::lock_guard<std::mutex> hold(learn_lock);
            learning = true;
            learn_until = steady_clock::now() + LEARN_FOR;
            since = when;
        }
        // Sent directly and not through publish_status, which writes last_status and the shown
        // counts, and those belong to the loop's thread.
        wire.publish(names.status(), status(true, "", when), true, kind::control,
                     "the centre's status");
        states.publish_all();
    }

    // On the loop's thread, posted by the link's when messages came.
    void take_waiting() {
        // A task posted shortly before the stop may run after it, in main's last run_pending;
        // started is false by then and the messages are left alone.
        if (!started) return;
        for (const message& m : wire.take_messages()) {
            std::string id;
            // Retained commands go to run as well, which refuses and answers them. A terminal's
            // state is taken only from a retained message, not from one that arrives live.
            if (names.is_command(m.topic))
                commands::run(names, wire, ctx, m);
            else if (m.retained && names.state_id(m.topic, &id))
                states.learned(id, m.payload);
        }
    }

    // The loop's timer, once a second.
    void check_now() {
        const auto now = steady_clock::now();
        bool learned = false;
        {
            std::lock_guard<std::mutex> hold(learn_lock);
            // The window closes once per connection: the flag is cleared under the lock, and the
            // unsubscribe follows after the lock is released.
            if (learning && now >= learn_until) {
                learning = false;
                learned = true;
            }
        }
        if (learned) wire.unsubscribe(names.states_filter());
        ctx.service.with_library([this] { states.reconcile(); });
        // A count that changes 4 s after the last status waits about 6 s more. While the broker is
        // away nothing is sent from here; connected sends a status itself when the link is back.
        if (now - last_status >= STATUS_EVERY && wire.connected() &&
            (records != shown_records || wire.records_dropped() != shown_dropped))
            publish_status();
    }
};

gateway::gateway(const context& c) : p_(new impl(c)) {}
// Defined here, after impl, because unique_ptr needs the complete type to delete it.
gateway::~gateway() = default;

bool gateway::available() { return true; }

// Fills the settings while checking, so after false they may be partly filled and start must not
// follow; main exits in that case.
bool gateway::configure(const dsc::options& opts, std::string* err) {
    const dsc::mqtt_options& o = opts.mqtt;
    link_settings& s = p_->settings;
    if (!parse_brokers(o.url, &s.brokers, err)) return false;
    p_->names.prefix = o.prefix.empty() ? "quarn/" + std::to_string(opts.port) : o.prefix;
    if (!valid_prefix(p_->names.prefix, err)) return false;
    if (o.version.empty() || o.version == "auto")
        s.protocol = version::automatic;
    else if (o.version == "5")
        s.protocol = version::v5;
    else if (o.version == "3.1.1")
        s.protocol = version::v311;
    else {
        *err = "bad --mqtt-version " + o.version + ": 5, 3.1.1 or auto";
        return false;
    }
    const bool tls_options = !o.cafile.empty() || !o.cert.empty() || !o.key.empty();
    if (tls_options && !s.brokers.front().tls) {
        *err = "--mqtt-cafile, --mqtt-cert and --mqtt-key are for TLS: give the broker as mqtts://";
        return false;
    }
    if (o.cert.empty() != o.key.empty()) {
        *err = "--mqtt-cert and --mqtt-key go together: the certificate and its private key";
        return false;
    }
    if (!readable(o.cafile, "the MQTT certificate authorities", err) ||
        !readable(o.cert, "the MQTT client certificate", err) ||
        !readable(o.key, "the MQTT client key", err))
        return false;
    s.cafile = o.cafile;
    s.certfile = o.cert;
    s.keyfile = o.key;
    if (!o.password_file.empty()) {
        if (o.user.empty()) {
            *err = "--mqtt-password-file needs --mqtt-user";
            return false;
        }
        if (!read_password(o.password_file, &s.password, err)) return false;
    }
    s.user = o.user;
    s.spool = static_cast<std::size_t>(o.spool);
    s.max_payload = line_splitter::MAX_LINE;
    // A broker drops the earlier connection when a second client brings the same id, so port and
    // process id go in: 5002 and 4711 give quarn-dsc-5002-4711.
    s.client_id = "quarn-dsc-" + std::to_string(opts.port) + "-" + std::to_string(getpid());
    // The same topic as the retained status, so that after a lost connection the will replaces the
    // online status there with an offline one.
    s.will_topic = p_->names.status();
    p_->opts = opts;
    p_->store = !opts.store.file.empty();
    return true;
}

// Needs the settings, names and options that configure filled. If the link does not start, started
// stays false, and record, event and stop return at once.
void gateway::start() {
    impl& p = *p_;
    const link_settings& s = p.settings;
    std::string list;
    for (const broker& b : s.brokers) list += (list.empty() ? "" : ", ") + b.shown();
    p.ctx.out.service_event("mqtt_gateway",
                            output::fields()
                                .text("broker", s.brokers.front().shown())
                                .text("brokers", list)
                                .flag("tls", s.brokers.front().tls)
                                .text("prefix", p.names.prefix)
                                .number("spool", p.opts.mqtt.spool),
                            "mqtt: gateway to " + list +
                                (s.brokers.front().tls ? " over TLS" : "") + ", topics under " +
                                p.names.prefix + "/, spool of " +
                                std::to_string(p.opts.mqtt.spool) + " records");
    link_events events;
    events.will = [&p](const std::string& since) {
        return p.status(false, "connection lost", since);
    };
    events.connected = [&p](const std::string& since) { p.connected(since); };
    // Only posts, because commands must run on the loop's thread. The lambdas here refer to the
    // impl, so the gateway has to outlive the link and the posted tasks.
    events.arrived = [&p] { p.ctx.loop.post([&p] { p.take_waiting(); }); };
    std::string err;
    if (!p.wire.start(s, events, &err)) {
        p.ctx.out.problem(err + "; the centre runs without the MQTT gateway");
        return;
    }
    p.last_status = steady_clock::now();
    p.started = true;
    p.check = p.ctx.loop.every(CHECK_MS, [&p] { p.check_now(); });
}

void gateway::record(const data_record& rec, const user_info* user,
                     const output::param_values* params) {
    impl& p = *p_;
    if (!p.started) return;
    // strnlen bounds the read, as user_id may fill its array without a zero byte. The topic is
    // made from id, the description from shown.
    const std::string id(rec.user_id, strnlen(rec.user_id, sizeof rec.user_id));
    const std::string shown = output::id_text(rec.user_id, sizeof rec.user_id);
    // A refused logon is no record: its refusal line goes to P/events/refused.
    if (output::is_refused_logon(rec, user)) return;
    // Counted after refused logons have been turned away, so the status's record count leaves them
    // out.
    ++p.records;
    const std::string kind_name = output::record_type_name(rec.type);
    p.wire.publish(p.names.terminal(id, kind_name), output::record_object(rec, user, params), false,
                   kind::record, "the " + kind_name + " record of " + shown);
    p.states.record(rec, user);
}

void gateway::event(const char* name, const std::string& object) {
    impl& p = *p_;
    if (!p.started) return;
    p.wire.publish(p.names.event(name), object, false, kind::control,
                   std::string("the ") + name + " event");
}

// The offline states and status must be published before the link stops, which gives them up to 3
// seconds to leave. The status is sent outright because a broker discards the will when a client
// disconnects normally. A second call finds started false and returns.
void gateway::stop() {
    impl& p = *p_;
    if (!p.started) return;
    p.ctx.loop.cancel(p.check);
    p.states.all_offline();
    p.wire.publish(p.names.status(), p.status(false, "stopped", output::now()), true, kind::control,
                   "the centre's status");
    p.wire.stop(STOP_WAIT_MS);
    p.started = false;
}

}  // namespace mqtt
