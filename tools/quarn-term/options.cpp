#include "options.h"

#include "frames.h"
#include "tools/common/param_table.h"

namespace term {

const char* usage() {
    return "usage: quarn-term [OPTION]...\n"
           "One terminal logs on to the centre, sends each line of standard input as data\n"
           "(or --data every --interval ms), prints what the centre sends and answers it\n"
           "as a terminal does; it logs out at end of input. --count N runs N terminals\n"
           "that send --frames K frames each and prints a summary.\n"
           "\n"
           "  --server ADDR      the centre's address (default 127.0.0.1)\n"
           "  --port N           the centre's port (default 5001)\n"
           "  --tcp              TCP instead of UDP (the centre must serve TCP too)\n"
           "  --id ID            the terminal's id (default 13900000001); with --count the\n"
           "                     first id, counted up\n"
           "  --param N=VALUE    a parameter of the terminal's own set (repeatable)\n"
           "  --data TEXT        the data sent every --interval ms (default hello)\n"
           "  --interval MS      send --data every MS ms instead of standard input\n"
           "                     (with --count: between frames, default 100)\n"
           "  --logon-retry MS   resend an unanswered logon every MS ms, and log on again\n"
           "                     when the centre no longer knows the terminal (default\n"
           "                     3000; 0: one logon, never again)\n"
           "  --reconnect        TCP: connect again when the centre closes the connection\n"
           "  --count N          run N terminals (1 to 500: the centre's user table holds\n"
           "                     500)\n"
           "  --frames K         with --count: data frames per terminal (default 10)\n"
           "  --stamp            with --count: each frame ends in t=MICROSECONDS, the\n"
           "                     wall-clock time it was sent (for end-to-end latency)\n"
           "  --wait MS          with --count: end when nothing has come for MS ms\n"
           "                     (default: --logon-retry + 2000, at least 3000)\n"
           "  --version          print the version and exit\n"
           "  --help             print this help and exit\n";
}

std::string where(const options& opts) {
    return text::address(opts.server) + ":" + std::to_string(opts.port) + " over " +
           (opts.tcp ? "TCP" : "UDP");
}

namespace {

bool number(const char* s, int min, int max, int* out) {
    std::uint64_t v = 0;
    if (!text::parse_number(s, static_cast<std::uint64_t>(max), &v) || v < std::uint64_t(min))
        return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

bool parse_options(int argc, char** argv, options* opts, std::string* err) {
    // A terminal starts with a few parameters of its own.
    opts->params[1] = {'Q', 'T', 'E', 'R', 'M', '0', '1'};
    opts->params[7] = {0x13, 0x89};
    bool frames_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (a == "--tcp") { opts->tcp = true; continue; }
        if (a == "--udp") { opts->tcp = false; continue; }
        if (a == "--reconnect") { opts->reconnect = true; continue; }
        if (a == "--stamp") { opts->stamp = true; continue; }
        if (a == "--version") { opts->version = true; continue; }
        if (a == "--help" || a == "-h") { opts->help = true; continue; }
        const bool valued = a == "--server" || a == "--port" || a == "--id" || a == "--count" ||
                            a == "--frames" || a == "--interval" || a == "--wait" ||
                            a == "--data" || a == "--param" || a == "--logon-retry";
        if (!valued) {
            *err = "bad argument: " + text::visible(a);
            return false;
        }
        if (!v) {
            *err = a + " needs a value";
            return false;
        }
        ++i;
        if (a == "--server") ok = text::parse_address(v, &opts->server);
        else if (a == "--port") ok = number(v, 1, 65535, &opts->port);
        else if (a == "--id") {
            opts->id = v;
            ok = !opts->id.empty() && opts->id.size() <= 11;
        } else if (a == "--count") {
            std::uint64_t n = 0;
            if (text::parse_number(v, 1000000000, &n) && n > 500) {
                *err = "--count " + std::to_string(n) +
                       ": at most 500 terminals; the centre's user table holds 500 users, and "
                       "the logons beyond would go unanswered";
                return false;
            }
            ok = number(v, 1, 500, &opts->count);
        } else if (a == "--frames") {
            ok = number(v, 0, 1000000, &opts->frames);
            frames_given = true;
        } else if (a == "--interval") ok = number(v, 0, 3600000, &opts->interval_ms);
        else if (a == "--wait") ok = number(v, 0, 600000, &opts->wait_ms);
        else if (a == "--logon-retry") ok = number(v, 0, 3600000, &opts->logon_retry_ms);
        else if (a == "--data") {
            opts->data = v;
            ok = !opts->data.empty() && opts->data.size() <= 1024;
        } else {  // --param
            std::uint8_t id = 0;
            text::bytes wire;
            if (!params::parse_pair(v, &id, &wire, err) || !to_wire(id, &wire, err)) return false;
            opts->params[id] = wire;
        }
        if (!ok) {
            *err = "bad value for " + a + ": " + text::visible(v);
            return false;
        }
    }
    if (frames_given && opts->count == 0) {
        *err = "--frames K counts the frames of each terminal of --count N; one terminal "
               "sends standard input, or --data every --interval ms (--count 1 --frames K: "
               "one terminal that sends K frames)";
        return false;
    }
    if (opts->wait_ms < 0) opts->wait_ms = opts->logon_retry_ms > 1000 ? opts->logon_retry_ms + 2000 : 3000;
    return true;
}

}  // namespace term
