// The build without the MQTT gateway: libmosquitto is not at hand for the
// Windows cross build (docs/decisions.md).
#include "mqtt.h"

namespace mqtt {

struct gateway::impl {};

gateway::gateway(const context&) {}
gateway::~gateway() = default;

bool gateway::available() { return false; }

bool gateway::configure(const dsc::options&, std::string* err) {
    *err = "this quarn-dsc has no MQTT gateway, so --mqtt cannot be used: the gateway is built "
           "on libmosquitto, which the Windows build does not include. Run the Linux quarn-dsc "
           "for --mqtt (see docs/mqtt.md)";
    return false;
}

void gateway::start() {}
void gateway::record(const data_record&, const user_info*, const output::param_values*) {}
void gateway::event(const char*, const std::string&) {}
void gateway::stop() {}

}  // namespace mqtt
