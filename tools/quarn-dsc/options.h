// quarn-dsc's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dsc {

// --mqtt and its companions: the gateway to an MQTT broker.
struct mqtt_options {
    std::string url;  // mqtt://HOST[:PORT] or mqtts://..., several joined by ','; empty: no gateway
    std::string prefix;  // the topics' first levels; empty: quarn/<port>
    std::string user;
    std::string password_file;  // the password is read from here, never given as an argument
    std::string cafile;         // TLS: the certificate authorities to trust
    std::string cert;           // TLS: the centre's own certificate and its key
    std::string key;
    std::string version;  // 5, 3.1.1 or auto (empty: auto)
    int spool = 10000;    // records kept while the broker is away
};

// --store and its companions: the store (docs/store.md).
struct store_options {
    std::string file;         // the SQLite file; empty: no store
    int keep_days = 0;        // --store-keep DAYS; 0 keeps every record
    std::int64_t max_mb = 0;  // --store-max-mb N; 0 no bound
    bool registry = false;    // --registry: only allowed terminals log on
};

struct options {
    bool tcp = false;
    int port = 5001;
    std::string bind;                 // custom bind address, dotted decimal
    std::vector<std::string> hidden;  // --hide-address: left out of the start report
    int mode = 2;                     // WORK_MODE_MESSAGE
    bool ack = false;
    bool json = false;
    int idle_timeout = 0;        // seconds; 0 never
    int logons_per_address = 0;  // users online from one address; 0 no limit
    int logon_deadline = 0;      // TCP: seconds to log on; 0 no limit
    std::string log;             // --log FILE, empty for none
    int log_max_mb = 0;          // --log-max-mb: rotated beyond; 0 no bound
    int log_keep = 5;            // --log-keep: old files kept then
    bool exit_on_eof = false;
    mqtt_options mqtt;
    store_options store;
    bool version = false;  // --version: print it and exit
    bool help = false;
};

// Fills opts; on a bad argument returns false with the reason in err.
bool parse_options(int argc, char** argv, options* opts, std::string* err);
const char* usage();
// "message", "nonblocking", "blocking"
const char* mode_name(int mode);

}  // namespace dsc
