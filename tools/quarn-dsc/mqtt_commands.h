// The commands that come from the broker under P/commands/ (docs/mqtt.md):
// each turned into the console command it stands for, run by the console's
// own code, and answered on P/results (and on the request's response topic,
// with its correlation data and user properties).
#pragma once

#include "mqtt.h"
#include "mqtt_link.h"
#include "mqtt_topics.h"

namespace mqtt {
namespace commands {

// Runs one message of the command subtree on the loop's thread, where the
// console's commands run, and answers it: every message gets one answer.
void run(const topics& t, link& l, const context& c, const message& m);

}  // namespace commands
}  // namespace mqtt
