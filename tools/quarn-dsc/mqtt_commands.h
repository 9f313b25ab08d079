// The commands that come from the broker (docs/mqtt.md): each turned into
// the console command it stands for, run by the console's own code, and
// answered on P/results (and on the request's response topic, with its
// correlation data).
#pragma once

#include "mqtt.h"
#include "mqtt_topics.h"

#include <string>
#include <vector>

namespace mqtt {
namespace commands {

// The topic filters the centre subscribes to.
std::vector<std::string> filters(const topics& t);
// Runs the commands that came since the last call, in order, on the loop's
// thread, where the console's commands run.
void run_waiting(const topics& t, const context& c);

}  // namespace commands
}  // namespace mqtt
