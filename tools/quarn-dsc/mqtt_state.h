// The retained state of each terminal (P/terminals/<tid>/state): online,
// address, port and since when, kept true on logon, logout (also an idle
// timeout or a closed TCP connection), a close from a command, each
// connection to the broker and the stop. Only ids in the user table have a
// state: one that leaves the table offline has its retained state cleared.
#pragma once

#include "mqtt_link.h"
#include "mqtt_topics.h"
#include "quarn_dll.h"

#include <map>
#include <mutex>
#include <string>

namespace mqtt {

class state_table {
public:
    state_table(const topics& t, link& l) : topics_(t), link_(l) {}

    // A record: logons and logouts change the state; user is the sender's
    // table entry (null: none). Any thread.
    void record(const data_record& rec, const user_info* user);
    // With the library to this thread: a terminal published online that the
    // table holds offline or no more (close, closeall) goes offline; an
    // offline one that the table no longer holds is cleared and forgotten.
    // When a state was dropped (a broker that took nothing for a while),
    // every state again once the bound has room for all of them.
    void reconcile();
    // A retained state the broker held when the centre connected: one that
    // the centre does not hold is put right (online: offline "centre
    // restarted"; offline: cleared). With the library.
    void learned(const std::string& id, const std::string& payload);
    // Every state again (the broker may have lost them; none is sent while
    // the broker is away). After each connection.
    void publish_all();
    // The centre stops: every terminal published online goes offline.
    void all_offline();
    std::size_t size() const;

private:
    struct terminal_state {
        std::string shown;  // the id as records show it
        bool online = false;
        std::string address;
        int port = 0;
        std::string since;
        std::string reason;  // why it went offline
    };

    void publish_one(const std::string& id, const terminal_state& s);
    void publish_all_held();
    void go_offline(const std::string& id, terminal_state* s, const std::string& reason);

    const topics& topics_;
    link& link_;
    mutable std::mutex lock_;                       // the map and the order of its publications
    std::map<std::string, terminal_state> states_;  // by the id as the table holds it
    bool behind_ = false;  // a state was dropped: the broker's may be wrong
};

}  // namespace mqtt
