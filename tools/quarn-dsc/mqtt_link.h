// The one connection to the brokers (libmosquitto), as one object with an
// explicit state: connecting and reconnecting with back-off on a thread of
// its own, failing over along the list of brokers, publishing at QoS 1
// through a bounded spool, and the messages that come in.
#pragma once

#include "output.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

namespace mqtt {

struct broker {
    std::string host;
    int port = 1883;
    bool tls = false;
    std::string shown() const { return host + ":" + std::to_string(port); }
};

enum class version { v5, v311, automatic };

struct link_settings {
    std::vector<broker> brokers;  // tried in order; at least one
    version protocol = version::automatic;
    std::string cafile;    // empty with tls: the system's authorities
    std::string certfile;  // a client certificate and its key, or neither
    std::string keyfile;
    std::string user;
    std::string password;
    std::string client_id;
    std::string will_topic;            // the will goes there, retained
    std::size_t spool = 10000;         // records waiting for the broker
    std::size_t control_limit = 1000;  // status, states, answers waiting
    std::size_t max_payload = 8192;    // a longer message is not copied
};

// A message from the broker, with its MQTT 5 request/response properties.
struct message {
    std::string topic;
    std::string payload;         // empty when oversize
    std::size_t size = 0;        // the payload's size as it came
    bool retained = false;       // the retain flag as delivered
    std::string response_topic;  // empty: none
    std::string correlation;     // the correlation data, as bytes
    bool has_correlation = false;
    // MQTT 5 user properties, name and value, in order.
    std::vector<std::pair<std::string, std::string>> user_properties;
};

// What a message is to the spool: a record is dropped (and logged) when the
// spool is full; the centre's status, the terminals' states and the answers
// to commands, few and each the latest word, have a bound of their own.
enum class kind { record, control };

// What the link tells its owner, on the link's thread.
struct link_events {
    // The retained offline status (the Last Will) for a connection made
    // at `since`, set before each try.
    std::function<std::string(const std::string& since)> will;
    // The broker took the connection made at `since`: subscribe, publish.
    std::function<void(const std::string& since)> connected;
    // A message came and none waited: take_messages() has work (those that
    // come before it is called join it).
    std::function<void()> arrived;
};

class link {
public:
    // idle: made; connecting: a try is under way (name lookup, TCP, TLS,
    // CONNECT); connected: the broker took the CONNECT; waiting: the
    // back-off between rounds of tries; stopping: the stop's DISCONNECT is
    // on its way; stopped: the thread has ended.
    enum class state { idle, connecting, connected, waiting, stopping, stopped };

    // Its lines (tries, connections, drops) go to out, from any thread.
    explicit link(output::printer& out) : out_(out) {}
    link(const link&) = delete;
    link& operator=(const link&) = delete;
    ~link();

    // Starts the thread, which connects and reconnects until stop. false
    // with the reason when libmosquitto refuses the settings.
    bool start(const link_settings& s, link_events events, std::string* err);
    // Publishes at QoS 1, JSON with its MQTT 5 metadata; `what` names the
    // message for the log; answering: the command answered (its correlation
    // data and user properties go with it). false when it was dropped (and
    // logged). Any thread.
    bool publish(const std::string& topic, const std::string& payload, bool retain, kind k,
                 const std::string& what, const message* answering = nullptr);
    // Clears a retained message (an empty retained payload). Any thread.
    void clear_retained(const std::string& topic);
    // On the link's thread (from `connected`): commands are taken without
    // the broker's retained ones and without the centre's own.
    void subscribe_commands(const std::string& filter);
    // Retained messages too (the states the broker holds); any thread.
    void subscribe_retained(const std::string& filter);
    void unsubscribe(const std::string& filter);
    // The messages that came since the last call, oldest first.
    std::vector<message> take_messages();
    bool connected() const;
    bool speaks_v5() const;
    // Records not delivered to the broker so far: dropped, refused.
    long long records_dropped() const;
    // Whether n more of the status, states and answers fit in their bound.
    bool control_room(std::size_t n) const;
    // Waits up to wait_ms for the broker to take what waits (the spooled
    // records, the states and the status), then disconnects (the broker
    // drops the will) and ends the thread.
    void stop(int wait_ms);

    // libmosquitto's callbacks, on the link's thread.
    void on_connect(int rc);
    void on_publish(int mid, int rc);
    void on_message(const mosquitto_message* m, const mosquitto_property* props);
    void on_log(int level, const char* text);

private:
    // How one try at a broker ended.
    enum class ending { lost, refused, denied, failed, version_fallback, stopped };

    void run();
    ending attempt(std::size_t index);
    void set_version(bool v5);
    void set_will(const std::string& since);
    void dropped(const std::string& topic, const std::string& what, const std::string& why,
                 bool record);
    void say_goodbye();
    void wait_backoff(int seconds);
    std::string failure_text(int rc) const;
    void set_state(state s);

    output::printer& out_;
    link_settings settings_;
    link_events events_;
    struct mosquitto* mosq_ = nullptr;
    std::thread thread_;

    mutable std::mutex lock_;  // everything below
    std::condition_variable changed_;
    state state_ = state::idle;
    bool stop_asked_ = false;                        // no new try; a try not connected ends
    std::chrono::steady_clock::time_point stop_by_;  // a connection ends by then
    bool v5_ = true;                                 // the version of the current or next try
    std::vector<bool> v311_only_;                    // per broker, found by automatic
    bool connack_ = false;                           // this try got an answer to its CONNECT
    int refusal_ = 0;                                // the CONNACK's code when it refused
    std::string last_refusal_;                       // said once until a connection succeeds
    std::string tls_error_;                          // the TLS library's words of this try
    std::string previous_broker_;                    // of the last connection
    std::size_t broker_ = 0;                         // the index of the current try's broker
    std::string since_;                              // when the current try began
    // Handed to libmosquitto and not yet acknowledged, by message id; an
    // acknowledgement can come before the publisher records its id.
    std::map<int, kind> pending_;
    std::set<int> early_;
    std::size_t records_waiting_ = 0;
    std::size_t controls_waiting_ = 0;
    long long records_dropped_ = 0;
    long long controls_dropped_ = 0;
    std::vector<message> inbox_;
};

std::string state_name(link::state s);

}  // namespace mqtt
