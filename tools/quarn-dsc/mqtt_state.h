// The retained state of each terminal (P/terminals/<id>/state): online,
// address, port and since when, kept true on logon, logout (also an idle
// timeout or a closed TCP connection), a close from a command, a
// reconnection to the broker and the stop.
#pragma once

#include "mqtt_topics.h"
#include "quarn_dll.h"

namespace mqtt {
namespace state {

void set_topics(const topics& t);
// A record: logons and logouts change the state. Any thread.
void record(const data_record& rec, const user_info* user);
// With the library to this thread: a terminal published online that the
// table holds offline or no more (close, closeall) is published offline.
void reconcile();
// Every state again (the broker may have lost them, or a state was dropped
// from a full spool). On the link's thread after each connection.
void publish_all();
// The centre stops: every terminal published online goes offline.
void all_offline();

}  // namespace state
}  // namespace mqtt
