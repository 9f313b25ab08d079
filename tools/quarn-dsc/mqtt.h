// quarn-dsc as a gateway to an MQTT broker (docs/mqtt.md): every record
// published, each terminal's state and the centre's status kept retained,
// commands taken from the broker and answered on it. The console and the
// output go on beside it. A build without it (Windows) refuses --mqtt.
#pragma once

#include "options.h"
#include "quarn_dll.h"

#include <functional>
#include <memory>
#include <string>

namespace mqtt {

class gateway {
public:
    gateway();
    ~gateway();
    gateway(const gateway&) = delete;
    gateway& operator=(const gateway&) = delete;

    // Whether this build holds the gateway.
    static bool available();
    // Checks the --mqtt options (before the service starts). false with the
    // reason when they are wrong or this build has no gateway.
    bool configure(const dsc::options& opts, std::string* err);
    // After the service started: starts connecting in the background (the
    // broker may be away: the gateway keeps trying).
    void start();
    // A record the read call returned (a logon the table refused is
    // published as a `refused` event): published, or spooled while the
    // broker is away. Any thread; nothing before start.
    void record(const data_record& rec, const user_info* user);
    // On the thread of the console commands, between reads: runs the
    // commands that came from the broker, keeps the states true and
    // republishes the status while its counts change.
    void turn();
    // The event loop's post(fn) (tools/common/event_loop.h): once given, a
    // message from the broker has its run posted to the loop by the link's
    // thread, instead of waiting for the next turn(). Before start.
    using poster = std::function<void(std::function<void()>)>;
    void post_with(poster post);
    // The terminals offline, the centre's status offline, a short wait for
    // the broker to take what is spooled, and the connection closed.
    void stop();

private:
    struct parts;
    std::unique_ptr<parts> parts_;
};

}  // namespace mqtt
