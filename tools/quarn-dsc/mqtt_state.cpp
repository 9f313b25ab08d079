#include "mqtt_state.h"

#include "mqtt_link.h"
#include "output.h"
#include "tools/common/text.h"

#include <cstring>
#include <map>
#include <mutex>

namespace mqtt {
namespace state {
namespace {

struct terminal_state {
    std::string shown;  // the id as records show it
    bool online = false;
    std::string address;
    int port = 0;
    std::string since;
    std::string reason;  // why it went offline
};

std::mutex g_lock;  // the map and the order of its publications
topics g_topics;
std::map<std::string, terminal_state> g_states;  // by the id as the table holds it

void publish_one(const std::string& id, const terminal_state& s) {
    output::fields f;
    f.text("user", s.shown).flag("online", s.online).text("address", s.address).number("port", s.port)
        .text("since", s.since);
    if (!s.online) f.text("reason", s.reason);
    publish(g_topics.terminal(id, "state"), object_of(f), true, kind::control, "the state of " + s.shown);
}

void go_offline(const std::string& id, terminal_state* s, const std::string& since,
                const std::string& reason) {
    s->online = false;
    s->since = since;
    s->reason = reason;
    publish_one(id, *s);
}

}  // namespace

void set_topics(const topics& t) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_topics = t;
}

void record(const data_record& rec, const user_info* user) {
    if (rec.type != 0x01 && rec.type != 0x02) return;
    const std::string id(rec.user_id, strnlen(rec.user_id, sizeof rec.user_id));
    const std::string time(rec.recv_time, strnlen(rec.recv_time, sizeof rec.recv_time));
    std::lock_guard<std::mutex> hold(g_lock);
    terminal_state& s = g_states[id];
    s.shown = output::id_text(rec.user_id, sizeof rec.user_id);
    if (user) {
        s.address = text::address(user->addr);
        s.port = user->port;
    }
    if (rec.type == 0x01) {
        s.online = true;
        s.since = time.empty() ? output::now() : time;
        publish_one(id, s);
    } else {
        go_offline(id, &s, time.empty() ? output::now() : time, "logout");
    }
}

void reconcile() {
    std::lock_guard<std::mutex> hold(g_lock);
    for (auto& kv : g_states) {
        if (!kv.second.online) continue;
        user_info u;
        if (get_user_info(kv.first.c_str(), &u) == 0 && u.online == 1) continue;
        go_offline(kv.first, &kv.second, output::now(), "closed by the centre");
    }
}

void publish_all() {
    std::lock_guard<std::mutex> hold(g_lock);
    for (const auto& kv : g_states) publish_one(kv.first, kv.second);
}

void all_offline() {
    std::lock_guard<std::mutex> hold(g_lock);
    for (auto& kv : g_states)
        if (kv.second.online) go_offline(kv.first, &kv.second, output::now(), "centre stopped");
}

}  // namespace state
}  // namespace mqtt
