#include "mqtt_link.h"

#include "output.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace mqtt {
namespace {

using output::fields;

// The longest wait between two tries to reach the broker.
constexpr int MAX_BACKOFF_S = 30;
// Messages from the broker waiting for the console thread; beyond it they
// are dropped and logged (a flood must not take the memory).
constexpr std::size_t MAX_INBOX = 10000;

link_settings g_settings;
struct mosquitto* g_mosq = nullptr;
std::thread g_thread;
std::atomic<bool> g_disconnecting{false};  // the stop's DISCONNECT is on its way
std::atomic<bool> g_stopping{false};         // the link's thread ends
std::atomic<bool> g_ended{false};
std::atomic<bool> g_connected{false};
std::atomic<bool> g_v5{true};
// Handed to libmosquitto and not yet acknowledged by the broker: the spool.
std::atomic<long long> g_pending{0};
std::atomic<long long> g_dropped{0};

std::mutex g_inbox_lock;
std::vector<message> g_inbox;

std::string broker() { return g_settings.host + ":" + std::to_string(g_settings.port); }

std::string error_text(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
    return mosquitto_strerror(rc);
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void dropped(const std::string& topic, const std::string& what, const std::string& why) {
    const long long total = ++g_dropped;
    g_settings.out->service_event("mqtt_dropped",
                          fields()
                              .text("topic", topic)
                              .text("what", what)
                              .text("why", why)
                              .number("dropped", total),
                          "mqtt: dropped " + what + " (" + topic + "): " + why + "; " +
                              std::to_string(total) + " dropped in all");
}

void on_connect(struct mosquitto*, void*, int rc, int, const mosquitto_property*) {
    if (rc != 0) {
        std::string why = mosquitto_reason_string(rc);
        if (g_v5 && rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION) {
            // A broker of MQTT 3.1.1: the next try speaks that.
            g_v5 = false;
            mosquitto_int_option(g_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
            why += "; trying MQTT 3.1.1 next";
        }
        g_settings.out->service_event("mqtt_refused", fields().text("broker", broker()).number("code", rc).text("text", why),
                              "mqtt: the broker " + broker() + " refused the connection: " + why);
        return;
    }
    g_connected = true;
    const long long spooled = g_pending;
    g_settings.out->service_event("mqtt_connected",
                          fields()
                              .text("broker", broker())
                              .text("protocol", g_v5 ? "5" : "3.1.1")
                              .number("spooled", spooled),
                          "mqtt: connected to " + broker() + " (MQTT " + (g_v5 ? "5" : "3.1.1") +
                              "), " + std::to_string(spooled) + " spooled to send");
    if (g_settings.on_connected) g_settings.on_connected();
}

void on_publish(struct mosquitto*, void*, int mid, int rc, const mosquitto_property*) {
    --g_pending;
    if (rc >= 128)
        dropped("message " + std::to_string(mid), "a message",
                std::string("the broker refused it: ") + mosquitto_reason_string(rc));
}

void on_message(struct mosquitto*, void*, const struct mosquitto_message* m,
                const mosquitto_property* props) {
    message in;
    in.topic = m->topic ? m->topic : "";
    in.payload.assign(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen));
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
    bool queued = false, first = false;
    {
        std::lock_guard<std::mutex> hold(g_inbox_lock);
        if (g_inbox.size() < MAX_INBOX) {
            first = g_inbox.empty();
            g_inbox.push_back(std::move(in));
            queued = true;
        }
    }
    if (!queued) {
        dropped(in.topic, "a command", "more than " + std::to_string(MAX_INBOX) + " commands wait to run");
        return;
    }
    // The first of a run of messages: the others join the turn it asks for.
    if (first && g_settings.on_message) g_settings.on_message();
}

// Connects, serves the connection until it ends, and tries again after
// 1, 2, 4 ... 30 s, until the stop.
void run_link() {
    int backoff = 1;
    bool first = true;
    while (!g_stopping) {
        int rc = first ? mosquitto_connect_async(g_mosq, g_settings.host.c_str(), g_settings.port, 30)
                       : mosquitto_reconnect_async(g_mosq);
        first = false;
        if (rc == MOSQ_ERR_SUCCESS) {
            while (!g_stopping && (rc = mosquitto_loop(g_mosq, 100, 1)) == MOSQ_ERR_SUCCESS)
                if (g_connected) backoff = 1;
        }
        if (g_stopping || g_disconnecting) break;
        const bool was = g_connected.exchange(false);
        const long long spooled = g_pending;
        const std::string why = error_text(rc);
        g_settings.out->service_event(
            "mqtt_disconnected",
            fields()
                .text("broker", broker())
                .flag("was_connected", was)
                .text("text", why)
                .number("retry_in", backoff)
                .number("spooled", spooled),
            "mqtt: " + std::string(was ? "lost the broker " : "cannot reach the broker ") + broker() +
                ": " + why + "; trying again in " + std::to_string(backoff) + " s (" +
                std::to_string(spooled) + " spooled)");
        for (int i = 0; i < backoff * 20 && !g_stopping; ++i) sleep_ms(50);
        backoff = std::min(backoff * 2, MAX_BACKOFF_S);
    }
    g_ended = true;
}

}  // namespace

bool link_start(const link_settings& s, std::string* err) {
    g_settings = s;
    mosquitto_lib_init();
    g_mosq = mosquitto_new(s.client_id.c_str(), true, nullptr);
    if (!g_mosq) {
        *err = std::string("cannot make the MQTT client: ") + std::strerror(errno);
        return false;
    }
    mosquitto_int_option(g_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_threaded_set(g_mosq, true);
    mosquitto_connect_v5_callback_set(g_mosq, on_connect);
    mosquitto_publish_v5_callback_set(g_mosq, on_publish);
    mosquitto_message_v5_callback_set(g_mosq, on_message);
    int rc = MOSQ_ERR_SUCCESS;
    if (!s.user.empty())
        rc = mosquitto_username_pw_set(g_mosq, s.user.c_str(),
                                       s.password.empty() ? nullptr : s.password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && s.tls) {
        if (s.cafile.empty()) rc = mosquitto_int_option(g_mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        else rc = mosquitto_tls_set(g_mosq, s.cafile.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_will_set(g_mosq, s.will_topic.c_str(), static_cast<int>(s.will_payload.size()),
                                s.will_payload.data(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) {
        *err = "the MQTT settings were refused: " + error_text(rc);
        mosquitto_destroy(g_mosq);
        g_mosq = nullptr;
        return false;
    }
    g_thread = std::thread(run_link);
    return true;
}

void publish(const std::string& topic, const std::string& payload, bool retain, kind k,
             const std::string& what, const message* answering) {
    if (!g_mosq) return;
    if (g_pending.fetch_add(1) >= static_cast<long long>(g_settings.spool) && k == kind::record) {
        --g_pending;
        dropped(topic, what, "the spool is full (" + std::to_string(g_settings.spool) +
                                 " messages wait for the broker)");
        return;
    }
    mosquitto_property* props = nullptr;
    if (answering && answering->has_correlation && g_v5)
        mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, answering->correlation.data(),
                                      static_cast<uint16_t>(answering->correlation.size()));
    int rc = mosquitto_publish_v5(g_mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                  payload.data(), 1, retain, props);
    mosquitto_property_free_all(&props);
    // Without a connection libmosquitto keeps the message and sends it after
    // the next one: spooled, not lost.
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN) {
        --g_pending;
        dropped(topic, what, error_text(rc));
    }
}

void subscribe(const std::vector<std::string>& topics) {
    std::vector<char*> list;
    for (const std::string& t : topics) list.push_back(const_cast<char*>(t.c_str()));
    mosquitto_subscribe_multiple(g_mosq, nullptr, static_cast<int>(list.size()), list.data(), 1, 0,
                                 nullptr);
}

std::vector<message> take_messages() {
    std::vector<message> out;
    std::lock_guard<std::mutex> hold(g_inbox_lock);
    out.swap(g_inbox);
    return out;
}

void link_stop(int wait_ms) {
    if (!g_mosq) return;
    for (int i = 0; i < wait_ms / 10 && g_connected && g_pending > 0; ++i) sleep_ms(10);
    const long long left = g_pending;
    if (left > 0)
        g_settings.out->service_event("mqtt_undelivered",
                              fields().text("broker", broker()).number("messages", left),
                              "mqtt: " + std::to_string(left) +
                                  " messages not delivered: the broker did not take them before "
                                  "the stop");
    if (g_connected) {
        g_disconnecting = true;
        mosquitto_disconnect(g_mosq);
        // The link's thread writes the DISCONNECT; then its loop ends.
        for (int i = 0; i < 100 && !g_ended; ++i) sleep_ms(10);
    }
    g_stopping = true;
    if (g_thread.joinable()) g_thread.join();
    mosquitto_destroy(g_mosq);
    g_mosq = nullptr;
    mosquitto_lib_cleanup();
}

}  // namespace mqtt
