#include "options.h"

#include "tools/common/param_table.h"

namespace term {

const char* usage() {
    return "usage: quarn-term [--server ADDR] [--port N] [--tcp] [--id ID] [--param N=VALUE]...\n"
           "                  [--interval MS] [--data TEXT] [--reconnect]\n"
           "                  [--count N [--frames K] [--interval MS] [--wait MS]]\n"
           "One terminal logs on, sends each line of standard input as data (or --data\n"
           "every --interval ms), prints what the centre sends and answers parameter\n"
           "requests; it logs out at end of input. --count N runs N terminals that send\n"
           "K frames each and prints a summary.\n";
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
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (a == "--tcp") { opts->tcp = true; continue; }
        if (a == "--udp") { opts->tcp = false; continue; }
        if (a == "--reconnect") { opts->reconnect = true; continue; }
        if (!v) {
            *err = "bad argument: " + a;
            return false;
        }
        ++i;
        if (a == "--server") ok = text::parse_address(v, &opts->server);
        else if (a == "--port") ok = number(v, 1, 65535, &opts->port);
        else if (a == "--id") {
            opts->id = v;
            ok = !opts->id.empty() && opts->id.size() <= 11;
        } else if (a == "--count") ok = number(v, 1, 500, &opts->count);
        else if (a == "--frames") ok = number(v, 0, 1000000, &opts->frames);
        else if (a == "--interval") ok = number(v, 0, 3600000, &opts->interval_ms);
        else if (a == "--wait") ok = number(v, 0, 600000, &opts->wait_ms);
        else if (a == "--data") {
            opts->data = v;
            ok = !opts->data.empty() && opts->data.size() <= 1024;
        } else if (a == "--param") {
            std::uint8_t id = 0;
            text::bytes wire;
            if (!params::parse_pair(v, &id, &wire, err)) return false;
            opts->params[id] = wire;
        } else {
            *err = "bad argument: " + a;
            return false;
        }
        if (!ok) {
            *err = "bad value for " + a + ": " + v;
            return false;
        }
    }
    return true;
}

}  // namespace term
