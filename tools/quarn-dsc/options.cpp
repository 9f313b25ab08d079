#include "options.h"

#include "quarn_dll.h"
#include "tools/common/text.h"

namespace dsc {

const char* usage() {
    return "usage: quarn-dsc [OPTION]...\n"
           "Starts the data centre service, prints one line per record it reads and\n"
           "takes commands on standard input (type help). It runs until the stop\n"
           "command, Ctrl-C (SIGINT) or SIGTERM; end of input only closes the console.\n"
           "\n"
           "  --tcp                TCP instead of UDP\n"
           "  --udp                UDP (the default; the last of --tcp and --udp counts)\n"
           "  --port N             the port to serve (default 5001)\n"
           "  --bind ADDR          serve on this local address only (default: all)\n"
           "  --mode MODE          work mode: message (default), nonblocking or blocking\n"
           "  --ack                acknowledge every data frame (0x85)\n"
           "  --idle-timeout S     take a terminal offline after S seconds of silence\n"
           "                       (a logout record follows; default 0: never)\n"
           "  --hide-address ADDR  leave the local addresses that share ADDR's first two\n"
           "                       octets out of the start report (at most 4 prefixes;\n"
           "                       also --filter). It filters no traffic: terminals still\n"
           "                       reach the service on every address it serves\n"
           "  --json               one JSON object per line (see docs/json.md)\n"
           "  --log FILE           append the service's own lines (start, records, errors,\n"
           "                       stop) to FILE, flushed line by line; SIGHUP reopens it\n"
           "  --exit-on-eof        stop the service at the end of standard input too\n"
           "  --mqtt URL           also a gateway to the MQTT broker at mqtt://HOST[:PORT]\n"
           "                       (mqtts:// for TLS): every record published, commands\n"
           "                       taken from it (see docs/mqtt.md)\n"
           "  The options below set up the gateway and need --mqtt:\n"
           "  --mqtt-prefix P      the topics' first levels (default quarn/PORT)\n"
           "  --mqtt-user NAME     the user name given to the broker\n"
           "  --mqtt-password-file FILE  the broker password: the first line of FILE\n"
           "  --mqtt-cafile FILE   TLS to the broker, trusting the authorities in FILE\n"
           "  --mqtt-spool N       records kept while the broker is away (default 10000);\n"
           "                       beyond that each is dropped and logged\n"
           "  --version            print the version and exit\n"
           "  --help               print this help and exit\n";
}

const char* mode_name(int mode) {
    switch (mode) {
        case WORK_MODE_BLOCKING: return "blocking";
        case WORK_MODE_NONBLOCKING: return "nonblocking";
        default: return "message";
    }
}

namespace {

// The filter matches on the first two octets, so addresses that share them
// take one entry.
std::string prefix_of(std::uint32_t addr) { return text::address(addr & 0xFFFF0000u); }

}  // namespace

bool parse_options(int argc, char** argv, options* opts, std::string* err) {
    std::vector<std::string> prefixes;
    std::string gateway_option;  // the first --mqtt-... given: it needs --mqtt
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        std::uint32_t addr = 0;
        std::uint64_t n = 0;
        if (a == "--tcp") {
            opts->tcp = true;
        } else if (a == "--udp") {
            opts->tcp = false;
        } else if (a == "--ack") {
            opts->ack = true;
        } else if (a == "--json") {
            opts->json = true;
        } else if (a == "--exit-on-eof") {
            opts->exit_on_eof = true;
        } else if (a == "--version") {
            opts->version = true;
        } else if (a == "--help" || a == "-h") {
            opts->help = true;
        } else if (a == "--port" && has_value) {
            if (!text::parse_number(argv[++i], 65535, &n) || n == 0) {
                *err = "bad port: " + text::visible(argv[i]) + " (a decimal number, 1 to 65535)";
                return false;
            }
            opts->port = static_cast<int>(n);
        } else if (a == "--idle-timeout" && has_value) {
            if (!text::parse_number(argv[++i], 0x7FFFFFFF, &n)) {
                *err = "bad idle timeout: " + text::visible(argv[i]) +
                       " (whole seconds as a decimal number, 0 for never)";
                return false;
            }
            opts->idle_timeout = static_cast<int>(n);
        } else if (a == "--log" && has_value) {
            opts->log = argv[++i];
            if (opts->log.empty()) {
                *err = "--log needs a file name";
                return false;
            }
        } else if ((a == "--bind" || a == "--hide-address" || a == "--filter") && has_value) {
            std::string v = argv[++i];
            if (!text::parse_address(v, &addr) || addr == 0) {
                *err = "bad address for " + a + ": " + text::visible(v);
                return false;
            }
            if (a == "--bind") {
                opts->bind = v;
                continue;
            }
            opts->hidden.push_back(v);
            bool known = false;
            for (const std::string& p : prefixes) known = known || p == prefix_of(addr);
            if (!known) prefixes.push_back(prefix_of(addr));
            if (prefixes.size() > 4) {
                *err = "--hide-address takes at most 4 address prefixes (the first two octets)";
                return false;
            }
        } else if ((a == "--mqtt" || a == "--mqtt-prefix" || a == "--mqtt-user" ||
                    a == "--mqtt-password-file" || a == "--mqtt-cafile") &&
                   has_value) {
            std::string v = argv[++i];
            if (v.empty()) {
                *err = a + " needs a value";
                return false;
            }
            if (a != "--mqtt" && gateway_option.empty()) gateway_option = a;
            if (a == "--mqtt") opts->mqtt.url = v;
            else if (a == "--mqtt-prefix") opts->mqtt.prefix = v;
            else if (a == "--mqtt-user") opts->mqtt.user = v;
            else if (a == "--mqtt-password-file") opts->mqtt.password_file = v;
            else opts->mqtt.cafile = v;
        } else if (a == "--mqtt-password") {
            // Not even read: whatever followed it stays out of every message.
            *err = "the MQTT password is not taken on the command line, where other users can "
                   "read it: put it in a file and give --mqtt-password-file FILE";
            return false;
        } else if (a == "--mqtt-spool" && has_value) {
            if (!text::parse_number(argv[++i], 10000000, &n) || n == 0) {
                *err = "bad spool size: " + text::visible(argv[i]) +
                       " (a decimal number of records, 1 to 10000000)";
                return false;
            }
            opts->mqtt.spool = static_cast<int>(n);
            if (gateway_option.empty()) gateway_option = a;
        } else if (a == "--mode" && has_value) {
            std::string m = argv[++i];
            if (m == "message") opts->mode = WORK_MODE_MESSAGE;
            else if (m == "nonblocking") opts->mode = WORK_MODE_NONBLOCKING;
            else if (m == "blocking") opts->mode = WORK_MODE_BLOCKING;
            else {
                *err = "bad mode: " + text::visible(m) + " (message, nonblocking or blocking)";
                return false;
            }
        } else {
            const bool valued = a == "--port" || a == "--idle-timeout" || a == "--log" ||
                                a == "--bind" || a == "--hide-address" || a == "--filter" ||
                                a == "--mode" || a == "--mqtt" || a == "--mqtt-prefix" ||
                                a == "--mqtt-user" || a == "--mqtt-password-file" ||
                                a == "--mqtt-cafile" || a == "--mqtt-spool";
            *err = valued ? a + " needs a value" : "bad argument: " + text::visible(a);
            return false;
        }
    }
    // Without a gateway these would be ignored, and a centre meant to
    // report to a broker would start without one.
    if (!gateway_option.empty() && opts->mqtt.url.empty()) {
        *err = gateway_option + " sets up the MQTT gateway and needs --mqtt URL, which is not given";
        return false;
    }
    return true;
}

}  // namespace dsc
