#include "mqtt_link.h"

#include "output.h"

#include <linux/tcp.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace mqtt {
namespace {

using output::fields;
using std::chrono::steady_clock;

// The longest wait between two rounds of tries.
constexpr int MAX_BACKOFF_S = 30;
constexpr int KEEPALIVE_S = 30;
// A try that has no answer to its CONNECT by then is given up (a host that
// drops the packets, a broker that accepts and stays silent).
constexpr int CONNECT_TIMEOUT_S = 10;
// Messages from the broker waiting for the main thread; beyond it they are
// dropped and logged (a flood must not take the memory).
constexpr std::size_t MAX_INBOX = 10000;
// The largest packet the centre takes, announced on MQTT 5: room for a
// command of max_payload bytes with its topic and properties.
constexpr int PACKET_ROOM = 8192;
// The folder of the authorities the system trusts (Debian's, OpenSSL's default).
const char* const SYSTEM_AUTHORITIES = "/etc/ssl/certs";

link* self(void* user) { return static_cast<link*>(user); }

// A socket whose connection has ended (refused, reset): hung up and no peer.
bool connection_ended(int sock) {
    if (sock < 0) return false;
    pollfd p = {sock, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1 || !(p.revents & (POLLHUP | POLLERR))) return false;
    sockaddr_storage peer;
    socklen_t size = sizeof peer;
    return getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &size) != 0;
}

// Whether the broker ever took the connection: its SYN was acknowledged
// (a refused or unreachable connect has nothing acknowledged). The error
// itself has been taken by the TLS library's read by then.
bool ever_established(int sock) {
    tcp_info info;
    socklen_t size = sizeof info;
    std::memset(&info, 0, sizeof info);
    return getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_bytes_acked > 0;
}

void cb_connect(struct mosquitto*, void* u, int rc, int, const mosquitto_property*) {
    self(u)->on_connect(rc);
}
void cb_publish(struct mosquitto*, void* u, int mid, int rc, const mosquitto_property*) {
    self(u)->on_publish(mid, rc);
}
void cb_message(struct mosquitto*, void* u, const struct mosquitto_message* m,
                const mosquitto_property* props) {
    self(u)->on_message(m, props);
}
void cb_log(struct mosquitto*, void* u, int level, const char* text) {
    self(u)->on_log(level, text);
}

bool denied(int rc) {
    // MQTT 5: bad user name or password, not authorised; 3.1.1: the same as 4 and 5.
    return rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD || rc == MQTT_RC_NOT_AUTHORIZED || rc == 4 ||
           rc == 5;
}

std::string plural(long long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The JSON metadata of MQTT 5 and what an answer carries back.
mosquitto_property* properties_of(const std::string& payload, const message* answering) {
    mosquitto_property* props = nullptr;
    if (!payload.empty()) {
        mosquitto_property_add_byte(&props, MQTT_PROP_PAYLOAD_FORMAT_INDICATOR, 1);
        mosquitto_property_add_string(&props, MQTT_PROP_CONTENT_TYPE, "application/json");
    }
    if (answering) {
        if (answering->has_correlation)
            mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA,
                                          answering->correlation.data(),
                                          static_cast<uint16_t>(answering->correlation.size()));
        for (const auto& p : answering->user_properties)
            mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, p.first.c_str(),
                                               p.second.c_str());
    }
    return props;
}

}  // namespace

std::string state_name(link::state s) {
    switch (s) {
        case link::state::idle: return "idle";
        case link::state::connecting: return "connecting";
        case link::state::connected: return "connected";
        case link::state::waiting: return "waiting";
        case link::state::stopping: return "stopping";
        case link::state::stopped: return "stopped";
    }
    return "";
}

link::~link() { stop(0); }

bool link::start(const link_settings& s, link_events events, std::string* err) {
    settings_ = s;
    events_ = std::move(events);
    v311_only_.assign(s.brokers.size(), s.protocol == version::v311);
    mosquitto_lib_init();
    mosq_ = mosquitto_new(s.client_id.c_str(), true, this);
    if (!mosq_) {
        *err = std::string("cannot make the MQTT client: ") + std::strerror(errno);
        return false;
    }
    mosquitto_threaded_set(mosq_, true);
    mosquitto_connect_v5_callback_set(mosq_, cb_connect);
    mosquitto_publish_v5_callback_set(mosq_, cb_publish);
    mosquitto_message_v5_callback_set(mosq_, cb_message);
    mosquitto_log_callback_set(mosq_, cb_log);
    int rc = MOSQ_ERR_SUCCESS;
    if (!s.user.empty())
        rc = mosquitto_username_pw_set(mosq_, s.user.c_str(),
                                       s.password.empty() ? nullptr : s.password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && s.brokers.front().tls) {
        // Without a cafile: the system's authorities, by their folder.
        // (libmosquitto's own "OS certificates" option holds for the first
        // try only: every later one was refused as invalid arguments.)
        rc = mosquitto_tls_set(mosq_, s.cafile.empty() ? nullptr : s.cafile.c_str(),
                               s.cafile.empty() ? SYSTEM_AUTHORITIES : nullptr,
                               s.certfile.empty() ? nullptr : s.certfile.c_str(),
                               s.keyfile.empty() ? nullptr : s.keyfile.c_str(), nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        *err = "the MQTT settings were refused: " + std::string(mosquitto_strerror(rc));
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

void link::set_state(state s) {
    state_ = s;
    changed_.notify_all();
}

void link::set_version(bool v5) {
    v5_ = v5;
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION,
                         v5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    // libmosquitto takes CONNECT properties only through its blocking
    // connect, and keeps them for every later connection (none: none, as
    // 3.1.1 needs). The link connects asynchronously, so it hands them over
    // through a call that refuses its port before it connects
    // (test_mqtt_limits shows the broker then holds back larger messages).
    mosquitto_property* props = nullptr;
    if (v5)
        mosquitto_property_add_int32(&props, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                     static_cast<uint32_t>(settings_.max_payload + PACKET_ROOM));
    mosquitto_connect_bind_v5(mosq_, "localhost", -1, KEEPALIVE_S, nullptr, props);
    mosquitto_property_free_all(&props);
}

void link::set_will(const std::string& since) {
    const std::string payload = events_.will(since);
    mosquitto_will_clear(mosq_);
    mosquitto_property* props = v5_ ? properties_of(payload, nullptr) : nullptr;
    // The will takes the properties over, also when it refuses them.
    mosquitto_will_set_v5(mosq_, settings_.will_topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 1, true, props);
}

std::string link::failure_text(int rc) const {
    if (rc == MOSQ_ERR_TLS || !tls_error_.empty()) {
        std::string t = "TLS failed";
        if (!tls_error_.empty()) t += ": " + tls_error_;
        if (tls_error_.find("certificate verify failed") != std::string::npos)
            t += " (the broker's certificate is not signed by a trusted authority" +
                 std::string(settings_.cafile.empty() ? "" : " in " + settings_.cafile) +
                 ", has expired, or does not name the host)";
        else if (tls_error_.empty() || tls_error_.find("unexpected eof") != std::string::npos ||
                 tls_error_.find("wrong version number") != std::string::npos)
            t += " (the broker ended the handshake: does it speak TLS on this port?)";
        return t;
    }
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    if (rc == MOSQ_ERR_CONN_LOST && !connack_)
        return "the broker closed the connection without answering the CONNECT";
    return mosquitto_strerror(rc);
}

// Connects to brokers[index], serves the connection until it ends, and
// says how it ended.
link::ending link::attempt(std::size_t index) {
    const broker& b = settings_.brokers[index];
    const bool v5 = settings_.protocol == version::v5 ||
                    (settings_.protocol == version::automatic && !v311_only_[index]);
    const std::string since = output::now();
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stop_asked_) return ending::stopped;
        set_version(v5);
        connack_ = false;
        refusal_ = 0;
        tls_error_.clear();
        since_ = since;
        broker_ = index;
        set_state(state::connecting);
    }
    set_will(since);
    int rc = mosquitto_connect_async(mosq_, b.host.c_str(), b.port, KEEPALIVE_S);
    const auto deadline = steady_clock::now() + std::chrono::seconds(CONNECT_TIMEOUT_S);
    bool timed_out = false, tcp_ended = false, tcp_taken = false;
    while (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_loop(mosq_, 1000, 1);
        std::unique_lock<std::mutex> hold(lock_);
        if (state_ == state::stopping) continue;  // until the DISCONNECT is out
        if (stop_asked_ && state_ == state::connected &&
            (records_waiting_ + controls_waiting_ == 0 || steady_clock::now() >= stop_by_)) {
            // The broker took what was handed over (the stop's offline
            // states and status too), or the stop's wait is over.
            set_state(state::stopping);
            hold.unlock();
            say_goodbye();
            continue;
        }
        if (stop_asked_ && state_ != state::connected) return ending::stopped;
        if (rc != MOSQ_ERR_SUCCESS || connack_) continue;
        // Under TLS, a TCP connection that failed or ended before the
        // handshake was done leaves libmosquitto's loop returning at once
        // without an error (it spun): the socket shows it.
        const int sock = mosquitto_socket(mosq_);
        if (b.tls && connection_ended(sock)) {
            rc = MOSQ_ERR_NO_CONN;
            tcp_ended = true;
            tcp_taken = ever_established(sock);
        } else if (steady_clock::now() > deadline) {
            timed_out = true;
            break;
        }
    }
    mosquitto_disconnect(mosq_);  // closes what a failed try left open
    std::unique_lock<std::mutex> hold(lock_);
    const bool was = state_ == state::connected || state_ == state::stopping;
    if (state_ == state::stopping || stop_asked_) return ending::stopped;
    set_state(state::connecting);
    const std::string why =
        timed_out ? "no answer to the CONNECT within " + std::to_string(CONNECT_TIMEOUT_S) + " s"
        : tcp_ended && tcp_taken
            ? "TLS failed: the broker closed the connection during the handshake "
              "(does it speak TLS on this port?)"
        : tcp_ended ? "the connection was refused, or the host is unreachable"
                    : failure_text(rc);
    ending e = was ? ending::lost : ending::failed;
    if (!was && refusal_ != 0) e = denied(refusal_) ? ending::denied : ending::refused;
    // A broker of 3.1.1 refuses version 5 in words, or closes the
    // connection without a word (some clustered brokers): automatic tries
    // 3.1.1 next, and 5 again when 3.1.1 fares no better.
    const bool closed = !connack_ && !timed_out && rc == MOSQ_ERR_CONN_LOST && tls_error_.empty();
    if (settings_.protocol == version::automatic && !was &&
        (refusal_ == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || closed)) {
        v311_only_[index] = v5;
        if (v5) {
            hold.unlock();
            out_.service_event(
                "mqtt_refused",
                fields()
                    .text("broker", b.shown())
                    .number("code", refusal_)
                    .text("text", refusal_ ? mosquitto_reason_string(refusal_) : why),
                "mqtt: the broker " + b.shown() + " " +
                    (refusal_ ? std::string("refused MQTT 5: ") + mosquitto_reason_string(refusal_)
                              : why) +
                    "; trying MQTT 3.1.1 next");
            return ending::version_fallback;
        }
    }
    const long long spooled = static_cast<long long>(records_waiting_);
    if (e == ending::refused || e == ending::denied) {
        std::string text = mosquitto_reason_string(refusal_);
        if (e == ending::denied)
            text += settings_.user.empty() ? " (the broker wants a user: --mqtt-user and "
                                             "--mqtt-password-file)"
                                           : " (check --mqtt-user and the password file)";
        const bool again = text == last_refusal_;
        last_refusal_ = text;
        hold.unlock();
        fields f;
        f.text("broker", b.shown()).number("code", refusal_).text("text", text);
        if (e == ending::denied) f.number("retry_in", MAX_BACKOFF_S);
        if (!again)
            out_.service_event(
                "mqtt_refused", f,
                "mqtt: the broker " + b.shown() + " refused the connection: " + text +
                    (e == ending::denied
                         ? "; trying again every " + std::to_string(MAX_BACKOFF_S) + " s"
                         : ""));
        return e;
    }
    hold.unlock();
    out_.service_event(
        "mqtt_disconnected",
        fields()
            .text("broker", b.shown())
            .flag("was_connected", was)
            .text("text", why)
            .number("spooled", spooled),
        "mqtt: " + std::string(was ? "lost the broker " : "cannot reach the broker ") + b.shown() +
            ": " + why + " (" + std::to_string(spooled) + " spooled)");
    return e;
}

// Tries the brokers in order, each round from the first, and after a lost
// connection the next one at once; between rounds waits 1, 2, 4 ... 30 s
// (a refused password: 30 s), until the stop.
void link::run() {
    const std::size_t n = settings_.brokers.size();
    std::size_t index = 0, tried = 0;
    int backoff = 1;
    bool denied_in_round = false;
    for (;;) {
        const ending e = attempt(index);
        if (e == ending::stopped) break;
        if (e == ending::version_fallback) continue;
        if (e == ending::lost) {
            backoff = 1;
            tried = 0;
            denied_in_round = false;
        }
        denied_in_round = denied_in_round || e == ending::denied;
        ++tried;
        index = (index + 1) % n;
        if (tried < n) continue;
        const int wait = denied_in_round ? MAX_BACKOFF_S : backoff;
        backoff = std::min(backoff * 2, MAX_BACKOFF_S);
        tried = 0;
        index = 0;
        denied_in_round = false;
        if (e != ending::denied || n > 1)
            out_.service_event(
                "mqtt_retry",
                fields().number("retry_in", wait).text("broker", settings_.brokers[0].shown()),
                "mqtt: trying again in " + std::to_string(wait) + " s, from " +
                    settings_.brokers[0].shown());
        wait_backoff(wait);
    }
    std::lock_guard<std::mutex> hold(lock_);
    set_state(state::stopped);
}

void link::say_goodbye() {
    // The DISCONNECT goes out before anything more is read: libmosquitto
    // takes any packet that comes after mosquitto_disconnect (a PUBACK, a
    // command) for a protocol error and closes the connection without it,
    // and the broker then publishes the will over the stop's status.
    mosquitto_disconnect(mosq_);
    const auto until = steady_clock::now() + std::chrono::seconds(1);
    for (int sock; (sock = mosquitto_socket(mosq_)) >= 0 && steady_clock::now() < until;) {
        if (mosquitto_loop_write(mosq_, 1) != MOSQ_ERR_SUCCESS) break;
        pollfd p = {sock, POLLOUT, 0};
        if (mosquitto_socket(mosq_) >= 0) poll(&p, 1, 100);
    }
}

void link::wait_backoff(int seconds) {
    std::unique_lock<std::mutex> hold(lock_);
    if (stop_asked_) return;
    set_state(state::waiting);
    changed_.wait_for(hold, std::chrono::seconds(seconds), [this] { return stop_asked_; });
}

void link::on_connect(int rc) {
    std::string since, shown, from;
    long long spooled;
    bool stopping;
    {
        std::lock_guard<std::mutex> hold(lock_);
        connack_ = true;
        if (rc != 0) {
            refusal_ = rc;
            return;
        }
        stopping = stop_asked_;
        set_state(state::connected);
        last_refusal_.clear();
        since = since_;
        shown = settings_.brokers[broker_].shown();
        if (!previous_broker_.empty() && previous_broker_ != shown) from = previous_broker_;
        previous_broker_ = shown;
        spooled = static_cast<long long>(records_waiting_);
    }
    fields f;
    f.text("broker", shown).text("protocol", v5_ ? "5" : "3.1.1").number("spooled", spooled);
    if (from.empty())
        f.null("failover_from");
    else
        f.text("failover_from", from);
    out_.service_event("mqtt_connected", f,
                       "mqtt: connected to " + shown + " (MQTT " + (v5_ ? "5" : "3.1.1") + ")" +
                           (from.empty() ? "" : ", failing over from " + from) + ", " +
                           std::to_string(spooled) + " spooled to send");
    // A connection made while the centre stops only takes what waits (the
    // stop's offline status among it), and says goodbye.
    if (events_.connected && !stopping) events_.connected(since);
}

void link::dropped(const std::string& topic, const std::string& what, const std::string& why,
                   bool record) {
    long long total;
    {
        std::lock_guard<std::mutex> hold(lock_);
        total = record ? ++records_dropped_ : ++controls_dropped_;
    }
    out_.service_event(
        "mqtt_dropped",
        fields().text("topic", topic).text("what", what).text("why", why).number("dropped", total),
        "mqtt: dropped " + what + " (" + topic + "): " + why + "; " + std::to_string(total) +
            (record ? " records" : " other messages") + " dropped in all");
}

bool link::publish(const std::string& topic, const std::string& payload, bool retain, kind k,
                   const std::string& what, const message* answering) {
    if (!mosq_) return false;
    const bool record = k == kind::record;
    bool room, v5;
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::size_t& waiting = record ? records_waiting_ : controls_waiting_;
        room = waiting < (record ? settings_.spool : settings_.control_limit);
        if (room) ++waiting;
        v5 = v5_;
    }
    if (!room) {
        dropped(topic, what,
                record ? "the spool is full (" + std::to_string(settings_.spool) +
                             " records wait for the broker)"
                       : "more than " + std::to_string(settings_.control_limit) +
                             " states and answers wait for the broker",
                record);
        return false;
    }
    mosquitto_property* props = v5 ? properties_of(payload, answering) : nullptr;
    int mid = 0;
    const int rc =
        mosquitto_publish_v5(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, retain, props);
    mosquitto_property_free_all(&props);
    // Without a connection libmosquitto keeps the message and sends it after
    // the next one: spooled, not lost.
    const bool kept = rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (kept && !early_.erase(mid)) {
            pending_[mid] = k;
            return true;
        }
        --(record ? records_waiting_ : controls_waiting_);
        changed_.notify_all();
    }
    if (!kept) dropped(topic, what, mosquitto_strerror(rc), record);
    return kept;
}

void link::clear_retained(const std::string& topic) {
    publish(topic, "", true, kind::control, "the clearing of " + topic);
}

void link::on_publish(int mid, int rc) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = pending_.find(mid);
        if (it == pending_.end()) {
            early_.insert(mid);  // the publisher records it in a moment
        } else {
            --(it->second == kind::record ? records_waiting_ : controls_waiting_);
            pending_.erase(it);
        }
        changed_.notify_all();
    }
    if (rc >= 128)
        dropped("message " + std::to_string(mid), "a message",
                std::string("the broker refused it: ") + mosquitto_reason_string(rc), true);
}

void link::on_message(const mosquitto_message* m, const mosquitto_property* props) {
    message in;
    in.topic = m->topic ? m->topic : "";
    in.size = static_cast<std::size_t>(m->payloadlen);
    in.retained = m->retain;
    // An oversize payload is never copied: the command layer refuses it by its size.
    if (in.size <= settings_.max_payload)
        in.payload.assign(static_cast<const char*>(m->payload), in.size);
    char* response = nullptr;
    if (mosquitto_property_read_string(props, MQTT_PROP_RESPONSE_TOPIC, &response, false)) {
        in.response_topic = response;
        std::free(response);
    }
    void* data = nullptr;
    uint16_t len = 0;
    if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &len, false)) {
        in.correlation.assign(static_cast<const char*>(data), len);
        in.has_correlation = true;
        std::free(data);
    }
    char *name = nullptr, *value = nullptr;
    for (const mosquitto_property* p = mosquitto_property_read_string_pair(
             props, MQTT_PROP_USER_PROPERTY, &name, &value, false);
         p;
         p = mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &name, &value, true)) {
        in.user_properties.emplace_back(name ? name : "", value ? value : "");
        std::free(name);
        std::free(value);
        name = value = nullptr;
    }
    std::unique_lock<std::mutex> hold(lock_);
    if (inbox_.size() >= MAX_INBOX) {
        hold.unlock();
        dropped(in.topic, "a command",
                "more than " + std::to_string(MAX_INBOX) + " commands wait to run", false);
        return;
    }
    const bool first = inbox_.empty();
    inbox_.push_back(std::move(in));
    hold.unlock();
    // The first of a run: the others join the turn it asks for.
    if (first && events_.arrived) events_.arrived();
}

void link::on_log(int level, const char* text) {
    // libmosquitto says why TLS failed only in its log.
    if (level != MOSQ_LOG_ERR || !text) return;
    std::string t = text;
    const std::size_t ssl = t.find("SSL routines::");
    if (ssl == std::string::npos && t.find("OpenSSL") == std::string::npos) return;
    std::lock_guard<std::mutex> hold(lock_);
    if (!tls_error_.empty()) return;  // the first says most
    tls_error_ = ssl == std::string::npos ? t : t.substr(ssl + 14);
}

void link::subscribe_commands(const std::string& filter) {
    // MQTT 5: no retained commands, none of the centre's own, and the
    // retain flag as published, so that a live retained one is seen too.
    if (v5_)
        mosquitto_subscribe_v5(mosq_, nullptr, filter.c_str(), 1,
                               MQTT_SUB_OPT_NO_LOCAL | MQTT_SUB_OPT_RETAIN_AS_PUBLISHED |
                                   MQTT_SUB_OPT_SEND_RETAIN_NEVER,
                               nullptr);
    else
        mosquitto_subscribe(mosq_, nullptr, filter.c_str(), 1);
}

void link::subscribe_retained(const std::string& filter) {
    if (v5_)
        mosquitto_subscribe_v5(mosq_, nullptr, filter.c_str(), 1, MQTT_SUB_OPT_NO_LOCAL, nullptr);
    else
        mosquitto_subscribe(mosq_, nullptr, filter.c_str(), 1);
}

void link::unsubscribe(const std::string& filter) {
    if (mosq_) mosquitto_unsubscribe(mosq_, nullptr, filter.c_str());
}

std::vector<message> link::take_messages() {
    std::vector<message> out;
    std::lock_guard<std::mutex> hold(lock_);
    out.swap(inbox_);
    return out;
}

bool link::connected() const {
    std::lock_guard<std::mutex> hold(lock_);
    return state_ == state::connected;
}

bool link::speaks_v5() const {
    std::lock_guard<std::mutex> hold(lock_);
    return v5_;
}

long long link::records_dropped() const {
    std::lock_guard<std::mutex> hold(lock_);
    return records_dropped_;
}

bool link::control_room(std::size_t n) const {
    std::lock_guard<std::mutex> hold(lock_);
    return controls_waiting_ + n <= settings_.control_limit;
}

void link::stop(int wait_ms) {
    if (!mosq_) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_asked_ = true;
        stop_by_ = steady_clock::now() + std::chrono::milliseconds(wait_ms);
        changed_.notify_all();
    }
    // The link's thread ends a connection with its DISCONNECT once the broker
    // has taken what waits (or at stop_by_), a try that is not connected at
    // once, and a back-off wait now.
    if (thread_.joinable()) thread_.join();
    long long left;
    std::string shown;
    {
        std::lock_guard<std::mutex> hold(lock_);
        left = static_cast<long long>(records_waiting_);
        shown = settings_.brokers[broker_].shown();
    }
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    mosquitto_lib_cleanup();
    if (left > 0)
        out_.service_event("mqtt_undelivered",
                           fields().text("broker", shown).number("records", left),
                           "mqtt: " + plural(left, "record", "records") +
                               " not delivered: the broker did not take them before the stop");
}

}  // namespace mqtt
