/*
 * Turns the command line into an options struct, turns the server's name into an address, and
 * supplies the help text and the one-line description of the target. The work is in two steps:
 * parse_options only reads and checks the arguments, so main can answer --help and --version
 * before it starts the socket layer; resolve_server runs after that start, as it may ask the
 * resolver. Until then server holds its default, whatever --server named. A failing step returns
 * false with its reason in err, which main prints before it exits with status 2.
 */
#include "options.h"

#include "frames.h"
#include "platform/platform.h"
#include "tools/common/param_table.h"
#include "tools/common/socket_errors.h"

namespace term {

const char* usage() {
    return "usage: quarn-term [OPTION]...\n"
           "One terminal logs on to the centre, sends each line of standard input as data\n"
           "(or --data every --interval ms), prints what the centre sends and answers it\n"
           "as a terminal does; it logs out at end of input. --count N runs N terminals\n"
           "that send --frames K frames each and prints a summary.\n"
           "\n"
           "  --server HOST      the centre's address or host name (default 127.0.0.1)\n"
           "  --port N           the centre's port (default 5001)\n"
           "  --tcp              TCP instead of UDP (the centre must serve TCP too)\n"
           "  --id ID            the terminal's id (default 13900000001); with --count the\n"
           "                     first id, counted up\n"
           "  --param N=VALUE    a parameter of the terminal's own set (repeatable)\n"
           "  --data TEXT        the data sent every --interval ms (default hello)\n"
           "  --interval MS      send --data every MS ms instead of standard input, 1 or\n"
           "                     more (with --count: between frames, default 100; 0 sends\n"
           "                     the --frames without a pause)\n"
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
    std::string at = text::address(opts.server);
    if (opts.server_name != at) at = opts.server_name + " (" + at + ")";
    return at + ":" + std::to_string(opts.port) + " over " + (opts.tcp ? "TCP" : "UDP");
}

// A dotted address is taken as it stands, without a lookup. For a name, one address is asked for
// and used; there is no second to fall back on.
bool resolve_server(options* opts, std::string* err) {
    if (text::parse_address(opts->server_name, &opts->server)) return true;
    std::uint32_t found = 0;
    if (plat::host_addresses(opts->server_name.c_str(), &found, 1) < 1) {
        *err = "--server " + text::visible(opts->server_name) +
               ": the name does not resolve to an IPv4 address: " +
               socket_errors::described(plat::last_error());
        return false;
    }
    // The lookup yields network byte order, while server is kept in host order: link::open
    // converts it back with to_net32.
    opts->server = plat::from_net32(found);
    return true;
}

namespace {

// Accepts min to max inclusive and leaves out untouched on failure. min must not be negative: cast
// to unsigned it would become huge and every number would be refused.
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
    // Set before the loop, so that --param with id 1 or 7 replaces the default instead of being
    // overwritten by it.
    opts->params[7] = {0x13, 0x89};
    // The values alone cannot tell that an option was given: --frames 10 equals the default.
    bool frames_given = false, data_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (a == "--tcp") {
            opts->tcp = true;
            continue;
        }
        if (a == "--udp") {
            opts->tcp = false;
            continue;
        }
        if (a == "--reconnect") {
            opts->reconnect = true;
            continue;
        }
        if (a == "--stamp") {
            opts->stamp = true;
            continue;
        }
        if (a == "--version") {
            opts->version = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            // Parsing goes on after this, so a bad argument later in the line still fails the run
            // instead of printing the help.
            opts->help = true;
            continue;
        }
        // Keep this list in step with the chain below: its last branch takes any name left over as
        // --param.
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
        // The next argument is consumed whatever it looks like: --data --tcp sends the text
        // "--tcp" and leaves UDP in use.
        ++i;
        if (a == "--server") {
            opts->server_name = v;
            ok = !opts->server_name.empty();
        } else if (a == "--port")
            ok = number(v, 1, 65535, &opts->port);
        else if (a == "--id") {
            opts->id = v;
            // The id field of a frame holds 11 bytes. Digits are not demanded here; nth_id does
            // that for --count, which has to count up.
            ok = !opts->id.empty() && opts->id.size() <= 11;
        } else if (a == "--count") {
            // Looked at first so that 501 gets its own explanation. 0 passes on to number() and is
            // refused there, which keeps count == 0 meaning that --count was not given.
            std::uint64_t n = 0;
            if (text::parse_number(v, 1000000000, &n) && n > 500) {
                *err = "--count " + std::to_string(n) +
                       ": at most 500 terminals; the centre's user table holds 500 users, and "
                       "the logons beyond would go unanswered";
                return false;
            }
            ok = number(v, 1, 500, &opts->count);
        } else if (a == "--frames") {
            // With at most 500 terminals the swarm's total stays within 500 * 1000000 = 500000000,
            // which fits its int.
            ok = number(v, 0, 1000000, &opts->frames);
            frames_given = true;
        } else if (a == "--interval")
            ok = number(v, 0, 3600000, &opts->interval_ms);
        else if (a == "--wait")
            ok = number(v, 0, 600000, &opts->wait_ms);
        else if (a == "--logon-retry")
            ok = number(v, 0, 3600000, &opts->logon_retry_ms);
        else if (a == "--data") {
            data_given = true;
            opts->data = v;
            ok = !opts->data.empty() && opts->data.size() <= 1024;
        } else {  // --param
            std::uint8_t id = 0;
            text::bytes wire;
            // Returns at once, since falling through to the check of ok would replace the specific
            // message in err with the general one.
            if (!params::parse_pair(v, &id, &wire, err) || !to_wire(id, &wire, err)) return false;
            opts->params[id] = wire;
        }
        if (!ok) {
            *err = "bad value for " + a + ": " + text::visible(v);
            return false;
        }
    }
    // Checks between options wait until the loop is over, because --frames may stand before the
    // --count it needs.
    if (frames_given && opts->count == 0) {
        *err = "--frames K counts the frames of each terminal of --count N; one terminal "
               "sends standard input, or --data every --interval ms (--count 1 --frames K: "
               "one terminal that sends K frames)";
        return false;
    }
    // Options that act only with another are refused rather than ignored.
    const char* alone = nullptr;
    // Reports the first conflict found. A negative wait_ms or interval_ms means the option was not
    // given, so this must come before wait_ms gets its derived value; otherwise every run of one
    // terminal would be refused.
    if (opts->count == 0 && opts->stamp)
        alone = "--stamp marks the frames of --count N terminals; one terminal sends its data as "
                "they are";
    else if (opts->count == 0 && opts->wait_ms >= 0)
        alone = "--wait MS ends a --count N run when nothing moves; one terminal ends with its "
                "input";
    else if (opts->count == 0 && data_given && opts->interval_ms < 0)
        alone = "--data TEXT is sent every --interval MS; without --interval the terminal sends "
                "the lines of standard input";
    else if (opts->reconnect && !opts->tcp)
        alone = "--reconnect connects again when the centre closes a TCP connection (--tcp); over "
                "UDP there is none to lose";
    if (alone) {
        *err = alone;
        return false;
    }
    // One terminal sends without end: at no interval it would flood the centre.
    if (opts->interval_ms == 0 && opts->count == 0) {
        *err = "--interval 0 would send --data without a pause and without end; give 1 ms or "
               "more (--count 1 --frames K --interval 0 sends K frames as fast as it can)";
        return false;
    }
    // The wait outlasts the logon retry, so a resent logon still has time to be answered before
    // the swarm calls itself quiet: 3000 gives 5000, 1001 gives 3001, and 1000 or less, 0
    // included, gives 3000.
    if (opts->wait_ms < 0)
        opts->wait_ms = opts->logon_retry_ms > 1000 ? opts->logon_retry_ms + 2000 : 3000;
    return true;
}

}  // namespace term
