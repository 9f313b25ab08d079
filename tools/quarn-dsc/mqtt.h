// quarn-dsc as a gateway to an MQTT broker (docs/mqtt.md): every record
// published, each terminal's state and the centre's status kept retained,
// commands taken from the broker and answered on it. The console and the
// output go on beside it. A build without it (Windows) refuses --mqtt.
#pragma once

#include "options.h"
#include "quarn_dll.h"

#include <string>

namespace mqtt {

// Whether this build holds the gateway.
bool available();
// Checks the --mqtt options (before the service starts). false with the
// reason when they are wrong or this build has no gateway.
bool configure(const dsc::options& opts, std::string* err);
// After the service started: starts connecting in the background (the
// broker may be away: the gateway keeps trying).
void start();
// A record the read call returned: published, or spooled while the broker
// is away. Any thread; nothing before start.
void record(const data_record& rec, const user_info* user);
// One of the centre's events worth a remote reader (docs/mqtt.md: the queue's
// and the registry's), its --json object to P/events/<name>. Any thread.
void event(const char* name, const std::string& object);
// On the thread of the console commands, between reads: runs the commands
// that came from the broker, and now and then publishes the terminals that
// left the table without a logout record (close, closeall) as offline.
void turn();
// The terminals offline, the centre's status offline, a short wait for the
// broker to take what is spooled, and the connection closed.
void stop();

}  // namespace mqtt
