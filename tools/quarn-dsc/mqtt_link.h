// The one connection to the broker (libmosquitto): connecting and
// reconnecting with backoff on a thread of its own, publishing at QoS 1
// through a bounded spool, and the messages that come in.
#pragma once

#include "output.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace mqtt {

struct link_settings {
    std::string host;
    int port = 1883;
    bool tls = false;
    std::string cafile;  // empty with tls: the system's authorities
    std::string user;
    std::string password;
    std::string client_id;
    std::string will_topic;  // published retained by the broker when the link is lost
    std::string will_payload;
    std::size_t spool = 10000;
    // Where the link's lines go (any thread may write them).
    output::printer* out = nullptr;
    // Runs on the link's thread after each connection the broker accepted.
    std::function<void()> on_connected;
    // Runs on the link's thread when a message comes and none waited:
    // take_messages() then has work.
    std::function<void()> on_message;
};

// A message from the broker, with the MQTT 5 request/response properties.
struct message {
    std::string topic;
    std::string payload;
    std::string response_topic;  // empty: none
    std::string correlation;     // the correlation data, as bytes
    bool has_correlation = false;
};

// Starts the link's thread, which connects and reconnects until stop.
// false with the reason when libmosquitto refuses the settings.
bool link_start(const link_settings& s, std::string* err);
// What a message is to the spool: a record is dropped (and logged) when the
// spool is full; the centre's status, the terminals' states and the answers
// to commands, few and each the latest word, always go.
enum class kind { record, control };

// Publishes at QoS 1. What the broker has not yet acknowledged stays
// spooled (also while it is away, and across reconnections, in order); what
// (a short text naming the message) is for the log. answering: the command
// answered, whose correlation data goes with it. Any thread.
void publish(const std::string& topic, const std::string& payload, bool retain, kind k,
             const std::string& what, const message* answering = nullptr);
// Subscribes at QoS 1 (on the link's thread, from on_connected).
void subscribe(const std::vector<std::string>& topics);
// The messages that came since the last call, oldest first.
std::vector<message> take_messages();
// Waits up to wait_ms for the spool to empty, then disconnects (the broker
// drops the will) and ends the thread.
void link_stop(int wait_ms);

}  // namespace mqtt
