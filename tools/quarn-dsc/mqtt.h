// quarn-dsc as a gateway to an MQTT broker (docs/mqtt.md): every record
// published, each terminal's state and the centre's status kept retained,
// commands taken from the broker and answered on it. The console and the
// output go on beside it. A build without it (Windows) refuses --mqtt.
#pragma once

#include "answers.h"
#include "commands.h"
#include "options.h"
#include "output.h"
#include "quarn_dll.h"
#include "service.h"
#include "tools/common/event_loop.h"

#include <memory>
#include <string>

namespace mqtt {

// The parts of quarn-dsc the gateway works with, all owned by main.
struct context {
    ev::loop& loop;
    output::printer& out;
    output::answers& answers;
    dsc::commands& commands;
    dsc::service& service;
};

class gateway {
public:
    explicit gateway(const context& c);
    ~gateway();
    gateway(const gateway&) = delete;
    gateway& operator=(const gateway&) = delete;

    // Whether this build holds the gateway.
    static bool available();
    // Checks the --mqtt options (before the service starts). false with the
    // reason when they are wrong or this build has no gateway.
    bool configure(const dsc::options& opts, std::string* err);
    // After the service started: starts connecting in the background (the
    // broker may be away: the gateway keeps trying). The commands that come
    // from the broker then run on the loop's thread, as console lines do,
    // and once a second the terminals that left the table without a logout
    // record (close, closeall) are published offline.
    void start();
    // A record the read call returned (params: a parameter reply's values),
    // published, or spooled while the broker is away. Any thread; nothing
    // before start.
    void record(const data_record& rec, const user_info* user, const output::param_values* params);
    // One of the centre's events worth a remote reader (docs/mqtt.md: the
    // queue's and the registry's), its --json object to P/events/<name>.
    // Any thread; nothing before start.
    void event(const char* name, const std::string& object);
    // The terminals offline, the centre's status offline, a short wait for
    // the broker to take what is spooled, and the connection closed.
    void stop();

    struct impl;

private:
    std::unique_ptr<impl> p_;
};

}  // namespace mqtt
