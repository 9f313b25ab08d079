/*
 * Reads the command line into an options object and holds the help text. parse_options looks each
 * argument up in k_rules, fetches a value where the rule asks for one and hands both to the rule's
 * function, which checks and stores them. All of these share one reading, which also remembers
 * what the final checks need: which options were given that depend on another. Those checks run
 * after the last argument, so the order of options on the command line does not matter to them.
 * The first failure ends the reading with its reason in *err.
 */
#include "options.h"

#include "quarn_dll.h"
#include "tools/common/text.h"

#include <algorithm>

namespace dsc {

const char* usage() {
    // The limits and defaults quoted here are plain text. The limits are enforced by the take_
    // functions below, and nothing in parse_options sets a default, so a change there must be
    // carried over by hand.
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
           "  --logons-per-address N  at most N terminals online from one address; a\n"
           "                       logon of a further id from it is refused (default 0:\n"
           "                       no limit; a NAT puts many terminals behind one)\n"
           "  --logon-deadline S   TCP: close a connection that has not logged on within\n"
           "                       S seconds of its accept (default 0: no limit)\n"
           "  --hide-address ADDR  leave the local addresses that share ADDR's first two\n"
           "                       octets out of the start report (at most 4 prefixes;\n"
           "                       also --filter). It filters no traffic: terminals still\n"
           "                       reach the service on every address it serves\n"
           "  --json               one JSON object per line (see docs/json.md)\n"
           "  --log FILE           append the service's own lines (start, records, errors,\n"
           "                       stop) to FILE, flushed line by line; SIGHUP reopens it\n"
           "  --log-max-mb N       rotate the log before it grows past N MiB: FILE becomes\n"
           "                       FILE.1, FILE.1 FILE.2, ... (default: no bound)\n"
           "  --log-keep K         old logs kept with --log-max-mb (0 to 100, default 5)\n"
           "  --exit-on-eof        stop the service at the end of standard input too\n"
           "  --mqtt URL           also a gateway to the MQTT broker at mqtt://HOST[:PORT]\n"
           "                       (mqtts:// for TLS): every record published, commands\n"
           "                       taken from it (see docs/mqtt.md). Several brokers: a\n"
           "                       list joined by ',' or --mqtt again; the first that\n"
           "                       answers is used, the next when it goes\n"
           "  The options below set up the gateway and need --mqtt:\n"
           "  --mqtt-version V     5, 3.1.1 or auto (default: 5, else 3.1.1)\n"
           "  --mqtt-prefix P      the topics' first levels (default quarn/PORT)\n"
           "  --mqtt-user NAME     the user name given to the broker\n"
           "  --mqtt-password-file FILE  the broker password: the first line of FILE\n"
           "  --mqtt-cafile FILE   TLS to the broker, trusting the authorities in FILE\n"
           "  --mqtt-cert FILE     TLS: the centre's own certificate (with --mqtt-key FILE)\n"
           "  --mqtt-spool N       records kept while the broker is away (default 10000);\n"
           "                       beyond that each is dropped and logged\n"
           "  --store FILE         keep every record, the queue and the registry in the\n"
           "                       SQLite file FILE (see docs/store.md); with --ack a data\n"
           "                       frame is acknowledged once its record is on the disk\n"
           "  The options below need --store:\n"
           "  --store-keep DAYS    prune the records older than DAYS days\n"
           "  --store-max-mb N     prune the oldest records beyond N MiB\n"
           "  --registry           answer only the logons of terminals marked allowed\n"
           "                       (terminal add ID); others are refused and reported\n"
           "  --version            print the version and exit\n"
           "  --help               print this help and exit\n";
}

// Any value other than the two named modes reads as "message".
const char* mode_name(int mode) {
    switch (mode) {
        case WORK_MODE_BLOCKING: return "blocking";
        case WORK_MODE_NONBLOCKING: return "nonblocking";
        default: return "message";
    }
}

namespace {

// The options read so far, and what the reading needs besides.
struct reading {
    // Both pointers belong to the caller of parse_options and must not be null; a reading lives
    // only for that one call.
    options* opts;
    std::string* err;
    // Distinct prefixes only, kept to count them against the limit of four; the addresses
    // themselves go to opts->hidden.
    std::vector<std::string> prefixes;  // of the hidden addresses
    std::string gateway_option;         // the first --mqtt-... given: it needs --mqtt
    // A flag of its own, because 0 is a valid number of old logs and the value alone cannot tell
    // whether the option was given.
    bool log_keep_given = false;
    std::string store_option;  // the first of the store's companions: it needs --store
};

// One option: whether a value follows it, and what is done with it. false
// with the reason in r.err.
struct rule {
    // Compared with the whole argument, so "--port=5001" matches no rule: a value is a separate
    // argument.
    const char* name;
    bool valued;
    // Gets the option as it was typed, since several options share one function and are told apart
    // by name. value is empty for an option that takes none.
    bool (*take)(reading& r, const std::string& option, const std::string& value);
};

// Returns false so that a caller can set the reason and leave in one statement.
bool fail(reading& r, const std::string& why) {
    *r.err = why;
    return false;
}

// The filter matches on the first two octets, so addresses that share them
// take one entry.
std::string prefix_of(std::uint32_t addr) { return text::address(addr & 0xFFFF0000u); }

// Port 0 parses within the bound but is refused separately, as the range starts at 1.
bool take_port(reading& r, const std::string&, const std::string& v) {
    std::uint64_t n = 0;
    if (!text::parse_number(v, 65535, &n) || n == 0)
        return fail(r, "bad port: " + text::visible(v) + " (a decimal number, 1 to 65535)");
    r.opts->port = static_cast<int>(n);
    return true;
}

bool take_idle_timeout(reading& r, const std::string&, const std::string& v) {
    std::uint64_t n = 0;
    // The bound is the largest 32-bit signed value, so the cast to int below cannot overflow.
    if (!text::parse_number(v, 0x7FFFFFFF, &n))
        return fail(r, "bad idle timeout: " + text::visible(v) +
                           " (whole seconds as a decimal number, 0 for never)");
    r.opts->idle_timeout = static_cast<int>(n);
    return true;
}

// --logons-per-address and --logon-deadline.
bool take_limit(reading& r, const std::string& a, const std::string& v) {
    std::uint64_t n = 0;
    // Chooses the bound, the wording and the field together. The message spells out the terminal
    // limit as 500, so it has to follow MAX_USER_AMOUNT if that changes.
    const bool users = a == "--logons-per-address";
    if (!text::parse_number(v, users ? MAX_USER_AMOUNT : 0x7FFFFFFF, &n))
        return fail(r, "bad " + a + ": " + text::visible(v) +
                           (users ? " (terminals, 0 to 500; 0 for no limit)"
                                  : " (whole seconds as a decimal number, 0 for no limit)"));
    (users ? r.opts->logons_per_address : r.opts->logon_deadline) = static_cast<int>(n);
    return true;
}

bool take_log(reading& r, const std::string&, const std::string& v) {
    // An empty name is refused because parse_options takes an empty opts->log to mean that --log
    // was not given.
    if (v.empty()) return fail(r, "--log needs a file name");
    r.opts->log = v;
    return true;
}

// --log-max-mb and --log-keep.
bool take_log_bound(reading& r, const std::string& a, const std::string& v) {
    std::uint64_t n = 0;
    if (a == "--log-keep") {
        if (!text::parse_number(v, 100, &n))
            return fail(r, "bad --log-keep: " + text::visible(v) + " (old files, 0 to 100)");
        r.opts->log_keep = static_cast<int>(n);
        r.log_keep_given = true;
        return true;
    }
    // 0 is refused rather than read as "no bound": the checks in parse_options take log_max_mb ==
    // 0 for an option that was not given.
    if (!text::parse_number(v, 1048576, &n) || n == 0)
        return fail(r, "bad --log-max-mb: " + text::visible(v) + " (MiB, 1 to 1048576)");
    r.opts->log_max_mb = static_cast<int>(n);
    return true;
}

// --bind, --hide-address and its other name --filter.
bool take_address(reading& r, const std::string& a, const std::string& v) {
    std::uint32_t addr = 0;
    if (!text::parse_address(v, &addr) || addr == 0)
        return fail(r, "bad address for " + a + ": " + text::visible(v));
    if (a == "--bind") {
        r.opts->bind = v;
        return true;
    }
    r.opts->hidden.push_back(v);
    const std::string p = prefix_of(addr);
    if (std::find(r.prefixes.begin(), r.prefixes.end(), p) == r.prefixes.end())
        r.prefixes.push_back(p);
    // Tested after the insertion, so a fifth distinct prefix fails while more addresses under the
    // first four still pass.
    if (r.prefixes.size() > 4)
        return fail(r, "--hide-address takes at most 4 address prefixes (the first two octets)");
    return true;
}

bool take_mode(reading& r, const std::string&, const std::string& m) {
    if (m == "message")
        r.opts->mode = WORK_MODE_MESSAGE;
    else if (m == "nonblocking")
        r.opts->mode = WORK_MODE_NONBLOCKING;
    else if (m == "blocking")
        r.opts->mode = WORK_MODE_BLOCKING;
    else
        return fail(r, "bad mode: " + text::visible(m) + " (message, nonblocking or blocking)");
    return true;
}

// --mqtt and the options that name a text of its.
bool take_mqtt_text(reading& r, const std::string& a, const std::string& v) {
    // Empty values are refused for all of these, since an empty url means no gateway to the check
    // in parse_options. The texts are otherwise stored as given; a URL or a version is not
    // examined here.
    if (v.empty()) return fail(r, a + " needs a value");
    // Only the first such option is remembered, to be named in the message if --mqtt never comes.
    // --mqtt itself is left out because it is what the others depend on.
    if (a != "--mqtt" && r.gateway_option.empty()) r.gateway_option = a;
    mqtt_options& m = r.opts->mqtt;
    // Repeats add to the list instead of replacing it: --mqtt A --mqtt B,C gives "A,B,C", in the
    // order typed. For the other options here the last one given counts.
    if (a == "--mqtt")
        m.url += (m.url.empty() ? "" : ",") + v;
    else if (a == "--mqtt-prefix")
        m.prefix = v;
    else if (a == "--mqtt-user")
        m.user = v;
    else if (a == "--mqtt-password-file")
        m.password_file = v;
    else if (a == "--mqtt-cert")
        m.cert = v;
    else if (a == "--mqtt-key")
        m.key = v;
    else if (a == "--mqtt-version")
        m.version = v;
    else
        m.cafile = v;
    return true;
}

bool take_spool(reading& r, const std::string&, const std::string& v) {
    std::uint64_t n = 0;
    // At least one record: a spool of 0 is refused, not taken as unlimited.
    if (!text::parse_number(v, 10000000, &n) || n == 0)
        return fail(r, "bad spool size: " + text::visible(v) +
                           " (a decimal number of records, 1 to 10000000)");
    r.opts->mqtt.spool = static_cast<int>(n);
    // Counts as a gateway option like those in take_mqtt_text, so --mqtt-spool without --mqtt is
    // refused too.
    if (r.gateway_option.empty()) r.gateway_option = "--mqtt-spool";
    return true;
}

bool take_store(reading& r, const std::string&, const std::string& v) {
    // An empty name would look to parse_options as if --store had not been given.
    if (v.empty()) return fail(r, "--store needs a file name");
    r.opts->store.file = v;
    return true;
}

// --store-keep, --store-max-mb and --registry.
bool take_store_companion(reading& r, const std::string& a, const std::string& v) {
    store_options& s = r.opts->store;
    std::uint64_t n = 0;
    // Recorded for all three companions alike, before they are told apart. A new one needs its own
    // branch below, as the last else takes any other name for --store-max-mb.
    if (r.store_option.empty()) r.store_option = a;
    if (a == "--registry") {
        s.registry = true;
    } else if (a == "--store-keep") {
        if (!text::parse_number(v, 36500, &n) || n == 0)
            return fail(r, "bad --store-keep: " + text::visible(v) + " (days, 1 to 36500)");
        s.keep_days = static_cast<int>(n);
    } else {
        // The bound is 2^30 MiB, which is 2^50 bytes, so the limit still fits a 64-bit integer
        // when turned into bytes.
        if (!text::parse_number(v, 1u << 30, &n) || n == 0)
            return fail(r, "bad --store-max-mb: " + text::visible(v) + " (MiB, 1 or more)");
        s.max_mb = static_cast<std::int64_t>(n);
    }
    return true;
}

// Not even read: whatever followed it stays out of every message.
bool refuse_password(reading& r, const std::string&, const std::string&) {
    // The rule for this option asks for no value, and the failure ends the loop in parse_options
    // before the next word could be quoted as a bad argument.
    return fail(r, "the MQTT password is not taken on the command line, where other users can "
                   "read it: put it in a file and give --mqtt-password-file FILE");
}

// The member and the value are template arguments, so each use in k_rules is a plain function that
// fits rule::take. --tcp and --udp write the same member, which is why the last of them counts.
template <bool options::*flag, bool value>
bool set(reading& r, const std::string&, const std::string&) {
    r.opts->*flag = value;
    return true;
}

// An option is added with one line here, plus a branch in the function it names where that
// function serves several. The flag must agree with the function: with false, the value it gets is
// empty and the next word is read as an option.
const rule k_rules[] = {
    {"--tcp", false, set<&options::tcp, true>},
    {"--udp", false, set<&options::tcp, false>},
    {"--ack", false, set<&options::ack, true>},
    {"--json", false, set<&options::json, true>},
    {"--exit-on-eof", false, set<&options::exit_on_eof, true>},
    {"--version", false, set<&options::version, true>},
    {"--help", false, set<&options::help, true>},
    {"-h", false, set<&options::help, true>},
    {"--port", true, take_port},
    {"--idle-timeout", true, take_idle_timeout},
    {"--logons-per-address", true, take_limit},
    {"--logon-deadline", true, take_limit},
    {"--log", true, take_log},
    {"--log-max-mb", true, take_log_bound},
    {"--log-keep", true, take_log_bound},
    {"--bind", true, take_address},
    {"--hide-address", true, take_address},
    {"--filter", true, take_address},
    {"--mode", true, take_mode},
    {"--mqtt", true, take_mqtt_text},
    {"--mqtt-prefix", true, take_mqtt_text},
    {"--mqtt-user", true, take_mqtt_text},
    {"--mqtt-password-file", true, take_mqtt_text},
    {"--mqtt-cafile", true, take_mqtt_text},
    {"--mqtt-cert", true, take_mqtt_text},
    {"--mqtt-key", true, take_mqtt_text},
    {"--mqtt-version", true, take_mqtt_text},
    {"--mqtt-password", false, refuse_password},
    {"--mqtt-spool", true, take_spool},
    {"--store", true, take_store},
    {"--store-keep", true, take_store_companion},
    {"--store-max-mb", true, take_store_companion},
    {"--registry", false, take_store_companion},
};

}  // namespace

// Options not given leave *opts as the caller filled it. On failure *opts may already hold the
// values read before the bad one, so it is not to be used then. --help and --version only set
// their flags: the arguments after them are still read and checked.
bool parse_options(int argc, char** argv, options* opts, std::string* err) {
    reading r{opts, err, {}, {}, false, {}};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const rule* found = nullptr;
        for (const rule& x : k_rules)
            if (a == x.name) found = &x;
        if (!found) return fail(r, "bad argument: " + text::visible(a));
        std::string value;
        if (found->valued) {
            if (i + 1 >= argc) return fail(r, a + " needs a value");
            // Takes the next argument whatever it looks like, and steps past it: in "--log --json"
            // the log file is named "--json".
            value = argv[++i];
        }
        if (!found->take(r, a, value)) return false;
    }
    // Without a gateway these would be ignored, and a centre meant to
    // report to a broker would start without one.
    if (!r.gateway_option.empty() && opts->mqtt.url.empty())
        return fail(r, r.gateway_option +
                           " sets up the MQTT gateway and needs --mqtt URL, which is not given");
    // Tests the final value of tcp, so "--logon-deadline 30 --tcp" passes and "--tcp
    // --logon-deadline 30 --udp" fails. A deadline of 0 is no limit and passes without --tcp.
    if (opts->logon_deadline && !opts->tcp)
        return fail(r, "--logon-deadline bounds a TCP connection's wait for its logon and "
                       "needs --tcp, which is not given");
    if (opts->log_max_mb && opts->log.empty())
        return fail(r, "--log-max-mb bounds the log and needs --log FILE, which is not given");
    // Together with the check above, --log-keep needs both --log-max-mb and --log.
    if (r.log_keep_given && !opts->log_max_mb)
        return fail(r, "--log-keep counts the old logs of --log-max-mb, which is not given");
    // Names the first companion given; only --registry gets the added reason, since its link to
    // the store is less plain from its name.
    if (!r.store_option.empty() && opts->store.file.empty())
        return fail(
            r, r.store_option + " needs --store FILE" +
                   (r.store_option == "--registry" ? ": the registry is kept in the store" : ""));
    return true;
}

}  // namespace dsc
