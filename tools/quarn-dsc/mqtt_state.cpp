#include "mqtt_state.h"

#include "flat_json.h"
#include "output.h"
#include "tools/common/text.h"

#include <cstdlib>
#include <cstring>

namespace mqtt {

void state_table::publish_one(const std::string& id, const terminal_state& s) {
    // While the broker is away nothing queues: the next connection
    // publishes every state as it is then.
    if (!link_.connected()) return;
    output::fields f;
    f.text("user", s.shown)
        .flag("online", s.online)
        .text("address", s.address)
        .number("port", s.port)
        .text("since", s.since);
    if (!s.online) f.text("reason", s.reason);
    if (!link_.publish(topics_.terminal(id, "state"), object_of(f), true, kind::control,
                       "the state of " + s.shown))
        behind_ = true;
}

void state_table::publish_all_held() {
    behind_ = false;
    for (const auto& kv : states_) publish_one(kv.first, kv.second);
}

void state_table::go_offline(const std::string& id, terminal_state* s, const std::string& reason) {
    s->online = false;
    s->since = output::now();
    s->reason = reason;
    publish_one(id, *s);
}

void state_table::record(const data_record& rec, const user_info* user) {
    if (rec.type != FRAME_LOGON && rec.type != FRAME_LOGOUT) return;
    const std::string id(rec.user_id, strnlen(rec.user_id, sizeof rec.user_id));
    const std::string time(rec.recv_time, strnlen(rec.recv_time, sizeof rec.recv_time));
    std::lock_guard<std::mutex> hold(lock_);
    auto it = states_.find(id);
    // Only ids the table holds: a refused logon has no entry.
    if (it == states_.end()) {
        if (!user || (rec.type == FRAME_LOGON && user->online != 1)) return;
        it = states_.emplace(id, terminal_state()).first;
    }
    terminal_state& s = it->second;
    s.shown = output::id_text(rec.user_id, sizeof rec.user_id);
    if (user) {
        s.address = text::address(user->addr);
        s.port = user->port;
    }
    s.online = rec.type == FRAME_LOGON;
    s.since = time.empty() ? output::now() : time;
    s.reason = "logout";
    publish_one(id, s);
}

void state_table::reconcile() {
    std::lock_guard<std::mutex> hold(lock_);
    // A dropped state is put right by all of them again, once the broker
    // has taken enough of what waited to leave room for all.
    if (behind_ && link_.connected() && link_.control_room(states_.size())) publish_all_held();
    for (auto it = states_.begin(); it != states_.end();) {
        user_info u;
        const bool held = get_user_info(it->first.c_str(), &u) == 0;
        if (it->second.online && !(held && u.online == 1))
            go_offline(it->first, &it->second, "closed by the centre");
        if (held) {
            ++it;
            continue;
        }
        // Off the table: closed (its offline state stays for readers), or
        // an offline entry taken over by another id (its state cleared).
        if (it->second.reason != "closed by the centre" && link_.connected())
            link_.clear_retained(topics_.terminal(it->first, "state"));
        it = states_.erase(it);
    }
}

void state_table::learned(const std::string& id, const std::string& payload) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (states_.count(id)) return;
    }
    flat_json::object o;
    std::string err;
    const std::string topic = topics_.terminal(id, "state");
    if (!flat_json::parse(payload, &o, &err)) {
        link_.clear_retained(topic);
        return;
    }
    const flat_json::value* online = flat_json::find(o, "online");
    if (!online || online->text != "true") {
        link_.clear_retained(topic);
        return;
    }
    // Left online by a centre that ended without its stop (killed, a crash).
    auto text_of = [&](const char* key) {
        const flat_json::value* v = flat_json::find(o, key);
        return v && v->type == flat_json::kind::string ? v->text : std::string();
    };
    const flat_json::value* port = flat_json::find(o, "port");
    output::fields f;
    f.text("user", text_of("user"))
        .flag("online", false)
        .text("address", text_of("address"))
        .number("port",
                port && port->type == flat_json::kind::number ? std::atoll(port->text.c_str()) : 0)
        .text("since", output::now())
        .text("reason", "centre restarted");
    link_.publish(topic, object_of(f), true, kind::control,
                  "the stale state of " + text::visible(id, 40));
}

void state_table::publish_all() {
    std::lock_guard<std::mutex> hold(lock_);
    publish_all_held();
}

void state_table::all_offline() {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& kv : states_)
        if (kv.second.online) go_offline(kv.first, &kv.second, "centre stopped");
}

std::size_t state_table::size() const {
    std::lock_guard<std::mutex> hold(lock_);
    return states_.size();
}

}  // namespace mqtt
