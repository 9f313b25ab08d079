/*
 * Runs console commands: the first word is looked up in k_table, the argument count is checked
 * against that row, and the row's function does the work through the library, the service or the
 * store. run_command takes a typed line, run_words a list already split, run_quiet a command whose
 * answer lines are to be caught; they meet in run. say gives the result under name_ and target_,
 * which have to be set before it, and keeps outcome and text for run_quiet.
 */
#include "commands.h"

#include "quarn_dll.h"
#include "store_link.h"
#include "tools/common/line_splitter.h"
#include "tools/common/param_table.h"
#include "tools/common/text.h"

#include <cstring>

namespace dsc {

using output::fields;
using output::outcome;

namespace {

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// True needs both an entry for the user and its online mark; a user in the table who is not marked
// online gives false. Use *u after true only.
bool online(const std::string& id, user_info* u) {
    return get_user_info(id.c_str(), u) == 0 && u->online == 1;
}

// The line after its first skip_words words, as typed.
std::string rest_of(const std::string& line, std::size_t skip_words) {
    // For "send T1 hi  there" and two words, pos stops at the blanks at 4 and 7, and what follows
    // 7 is returned: "hi  there" with its double blank.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < skip_words; ++i) {
        pos = line.find_first_not_of(' ', pos);
        pos = line.find(' ', pos);
        if (pos == std::string::npos) return "";
    }
    return line.substr(pos + 1);
}

}  // namespace

void commands::say(outcome o, const std::string& message, const fields& extra) {
    last_ = o;
    last_text_ = message;
    out_.result(o, name_, target_, message, extra);
}

void commands::with_store(const args& a, void (*fn)(const store_commands::session&, const args&)) {
    if (!store_.active())
        say(outcome::error, store_commands::NO_STORE);
    else
        fn(store_session(), a);
}

store_commands::session commands::store_session() {
    // The function captures this, so a store command answers under the running command's name_ and
    // target_, and the session must not outlive this object.
    return {store_, out_,
            [this](outcome o, const std::string& m, const fields& f) { say(o, m, f); }};
}

void commands::send_bytes(const std::string& id, const text::bytes& data) {
    user_info u;
    // The size is checked before the cast to 32 bits and before the library is asked; no data and
    // more than FRAME_MAX_DATA are both refused.
    if (data.empty() || data.size() > FRAME_MAX_DATA) {
        say(outcome::error, "data must be 1 to 1024 bytes, not " + std::to_string(data.size()));
    } else if (!online(id, &u)) {
        say(outcome::error, "not sent: " + id + " is not online");
    } else if (do_send_user_data(id.c_str(), data.data(), static_cast<uint32_t>(data.size()), 0) !=
               0) {
        say(outcome::error, svc_.tcp() ? "not sent: no connection of " + id +
                                             " took the frame (gone, or the send timed out)"
                                       : "not sent: the send failed");
    } else {
        say(outcome::ok, plural(data.size(), "byte", "bytes") + " sent",
            fields().number("bytes", static_cast<long long>(data.size())));
    }
}

void commands::closing(const args& a) {
    char message[256] = {0};
    // The number closed is the drop in this count, so it has to be read before the call: 5 before
    // and 2 after give 3.
    const int before = get_online_user_amount();
    int r = -1;
    // k_table sends four words here and the final else takes closeall2; a fifth word added there
    // would land in it too.
    if (a[0] == "close")
        r = do_close_one_user(a[1].c_str(), message);
    else if (a[0] == "close2")
        r = do_close_one_user2(a[1].c_str(), message);
    else if (a[0] == "closeall")
        r = do_close_all_user(message);
    else
        r = do_close_all_user2(message);
    if (r != 0) {
        // Only the commands for one user can fail (closing all answers 0).
        say(outcome::error, (a.size() > 1 ? a[1] : std::string("nobody")) + " is not online");
        return;
    }
    const int closed = before - get_online_user_amount();
    // What each command does, by transport (docs/operations.md).
    std::string what;
    if (a[0] == "close") {
        what = "taken off the table without being told";
        if (svc_.tcp()) what += "; its connection stays open, no longer bound to it";
    } else if (a[0] == "close2") {
        what = "told with 0x82 and taken off the table";
        if (svc_.tcp()) what += "; its connection stays open";
    } else if (a[0] == "closeall") {
        what = plural(closed, "user", "users") + " taken off the table without being told";
        if (svc_.tcp()) what += "; their connections stay open, no longer bound to them";
    } else {
        what = plural(closed, "user", "users") + " told with 0x82 and taken off the table";
        if (svc_.tcp()) what += "; their connections are closed";
    }
    const std::string t = output::library_line(message);
    fields extra;
    if (a.size() == 1) extra.number("closed", closed);
    extra.text("library_text", t);
    say(outcome::ok, what + (t.empty() ? "" : ". Library: " + t), extra);
}

void commands::control(const args& a) {
    user_info u;
    // Checked first, because the results of the calls below cannot tell an absent user from a sent
    // frame.
    if (!online(a[1], &u)) {
        say(outcome::error, a[1] + " is not online");
        return;
    }
    // These always answer -1: whether the frame arrived is not known.
    const char* unknown =
        "the library answers -1 for every control command, so it cannot say whether the frame "
        "arrived";
    if (a[0] == "disconnect") {
        do_disconnect_ppp_link(a[1].c_str(), 0);
        say(outcome::sent, std::string("frame 0x83 (drop the link) sent; ") + unknown,
            fields().text("frame", "0x83"));
        return;
    }
    if (a[0] == "stopsend")
        do_stop_send_data(a[1].c_str(), 0);
    else if (a[0] == "startsend")
        do_start_send_data(a[1].c_str(), 0);
    else
        do_flush_cache_data(a[1].c_str(), 0);
    say(outcome::sent,
        std::string("frame 0x84 sent; stopsend, startsend and flush all send this same frame, so "
                    "a terminal cannot tell them apart; ") +
            unknown,
        fields().text("frame", "0x84"));
}

namespace {

// An id of N=VALUE that is a number but no parameter is named as such, also
// beyond 255, where the pair parser sees no id at all.
bool known_id(const std::string& pair, std::string* err) {
    const std::string id = pair.substr(0, pair.find('='));
    std::uint64_t n = 0;
    if (id.empty() || id.size() == pair.size() ||
        id.find_first_not_of("0123456789") != std::string::npos)
        return true;  // not N=VALUE: the parser says so
    // 300=1 fails in parse_number, and a number up to 255 that is no parameter fails in find; both
    // end as "no parameter N".
    if (text::parse_number(id, 255, &n) && params::find(static_cast<unsigned>(n))) return true;
    *err = "no parameter " + text::visible(id, 40);
    return false;
}

}  // namespace

// Returns how many values now stand in the library's list, or 0 when one was refused. The refusal
// has then been answered already, so callers say nothing more. k_table asks setparam for at least
// one pair.
std::size_t commands::load_params(const args& a) {
    struct one {
        std::uint8_t id;
        text::bytes value;
    };
    std::vector<one> all;
    // a[0] is the command and a[1] the id, so pairs start at 2. They are parsed to the end before
    // the library is touched: a bad last pair leaves its list alone.
    for (std::size_t i = 2; i < a.size(); ++i) {
        one p;
        std::string err;
        if (!known_id(a[i], &err) || !params::parse_pair(a[i], &p.id, &p.value, &err)) {
            say(outcome::error, text::visible(err, 120));
            return 0;
        }
        all.push_back(p);
    }
    // Values left from an earlier command would otherwise go out with these.
    ClearParam();
    for (const one& p : all) {
        int32_t error = 0;
        if (SetParam(p.id, p.value.data(), static_cast<int32_t>(p.value.size()), &error) != 0) {
            // Drops the values already set, so that half a command does not stay behind in the
            // list.
            ClearParam();
            // The serial line's numbers are checked by the library alone.
            say(outcome::error, params::find(p.id)->type == params::kind::serial
                                    ? std::string(params::SERIAL_LINE_FORM)
                                    : "parameter " + std::to_string(p.id) +
                                          " refused by the library (the frame is full?); "
                                          "nothing sent");
            return 0;
        }
    }
    return all.size();
}

void commands::set_params(const args& a) {
    const std::size_t n = load_params(a);
    if (n == 0) return;
    // Sends the list load_params has just filled; nothing else may change the library's parameter
    // list between the two.
    if (do_update_param(a[1].c_str(), 0) == 0)
        say(outcome::ok,
            "parameter update (0x8D) with " + plural(n, "value", "values") +
                " sent; the terminal answers with a param-update-reply record",
            fields().number("values", static_cast<long long>(n)));
    else
        say(outcome::error, "not sent: " + a[1] + " is not online");
}

void commands::show_params(const args& a) {
    // With an ID and an active store, the store answers; otherwise the last reply the service
    // holds is used.
    if (a.size() > 1 && store_.active()) {
        with_store(a, store_commands::params);
        return;
    }
    const param_reply reply = svc_.last_param_reply();
    // Before the first reply, reply.user is empty and differs from the ID, so params with an ID
    // ends here as an error. Without an ID the next test catches that case, and it is ok with 0
    // values.
    if (a.size() > 1 && reply.user != a[1]) {
        say(outcome::error, "no parameter reply from " + a[1] +
                                " since the start: without --store only the last reply is kept "
                                "(readparam " +
                                a[1] + " asks for one)");
        return;
    }
    if (reply.user.empty()) {
        say(outcome::ok, "no parameter reply has come yet (readparam ID asks for one)",
            fields().number("values", 0));
        return;
    }
    int shown = 0;
    for (const auto& v : reply.values) {
        out_.param(reply.user, reply.time, v.first, v.second);
        ++shown;
    }
    say(outcome::ok,
        plural(shown, "value", "values") + " of the last parameter reply, from " + reply.user +
            " at " + reply.time + " (parameter 6 is always the sender's id: the library writes it)",
        fields().number("values", shown).text("user", reply.user).text("reply_time", reply.time));
}

void commands::channel_levels(const args& a) {
    std::uint64_t l[4];
    // The four levels are read before anything is sent, so one bad number sends nothing. a[2] to
    // a[5] exist because k_table asks for exactly five arguments.
    for (int i = 0; i < 4; ++i) {
        if (!text::parse_number(a[2 + i], 255, &l[i])) {
            say(outcome::error,
                "levels are decimal numbers 0 to 255, not " + text::visible(a[2 + i], 40));
            return;
        }
    }
    int r = do_change_chlctrllevel_mem(a[1].c_str(), uint32_t(l[0]), uint32_t(l[1]), uint32_t(l[2]),
                                       uint32_t(l[3]), 0);
    if (r == 0)
        say(outcome::ok, "channel-control levels (0x8E) sent");
    else
        say(outcome::error, "not sent: " + a[1] + " is not online");
}

void commands::list_users() {
    out_.user_header();
    int shown = 0;
    for (uint32_t i = 0; i < MAX_USER_AMOUNT; ++i) {
        user_info u;
        // An empty id marks a slot without a user; the loop goes on past it, as later slots may be
        // in use.
        if (get_user_at(i, &u) == 0 && u.user_id[0]) {
            out_.user_row(u);
            ++shown;
        }
    }
    const int on = get_online_user_amount();
    say(outcome::ok,
        plural(shown, "user", "users") + " in the table, " + std::to_string(on) + " online",
        fields().number("users", shown).number("online", on));
}

void commands::send_command(const args& a) {
    std::uint64_t code = 0;
    // Filled by get_user_info for its address and port. The user has to be in the table but need
    // not be online, unlike in send_bytes.
    user_info u;
    if (!text::parse_code(a[2], 255, &code)) {
        say(outcome::error, "a command code is 0 to 255, decimal or hex after 0x (0x85), not " +
                                text::visible(a[2], 40));
    } else if (get_user_info(a[1].c_str(), &u) != 0) {
        say(outcome::error, "no user " + a[1] + " in the table");
    } else if (send_cmd(u.addr, u.port, a[1].c_str(), uint32_t(code)) != 0) {
        say(outcome::error, svc_.tcp() ? "not sent: no connection of " + a[1] + " took the frame"
                                       : "not sent: the send failed");
    } else {
        say(outcome::ok,
            "command code " + std::to_string(code) + " sent " +
                (svc_.tcp() ? std::string("on its connection")
                            : "to " + text::address(u.addr) + ":" + std::to_string(u.port)),
            fields().number("code", static_cast<long long>(code)));
    }
}

void commands::read_params(const args& a) {
    if (do_read_param(a[1].c_str(), 0, 0) == 0)
        say(outcome::ok,
            "parameter read (0x8B) sent; the answer comes as a param-reply record, then params "
            "shows it");
    else
        say(outcome::error, "not sent: " + a[1] + " is not online");
}

void commands::set_ack_flag(const args& a) {
    if (a[1] != "on" && a[1] != "off") {
        say(outcome::error, "usage: ack on|off");
        return;
    }
    svc_.set_ack(a[1] == "on");
    say(outcome::ok,
        svc_.ack() ? "data frames are acknowledged (0x85) from now on"
                   : "data frames go unacknowledged from now on",
        fields().flag("ack", svc_.ack()));
}

void commands::send_hex(const std::string& rest, const args& a) {
    text::bytes data;
    // Parsed from rest, not from the words, so digits may be joined or in pairs: "7B01" and "7B
    // 01" give the same two bytes. One bad digit refuses the whole text.
    if (!text::parse_hex(rest, &data))
        say(outcome::error, "bad hex: pairs of hex digits, blanks between pairs");
    else
        send_bytes(a[1], data);
}

// One row of the table: the command's words and how it runs.
struct commands::entry {
    const char* name;
    // More than help text: a form that begins with ID makes run take the first argument as a user
    // id, with a target in the answer and the limit of 11 characters. "[ID]" does not.
    const char* form;  // the arguments, for help and the usage error
    // Counted without the command word, and after the --queue flags have been taken out.
    std::size_t min_args, max_args;
    // rest: the text after the target, as typed (send, sendhex).
    void (*run)(commands& c, const std::string& rest, const args& a);
    // Null keeps the row out of the help, as for quit. A null run, by contrast, marks the words
    // that stop the service.
    const char* what;
};

namespace {

// Meant for free text, but run does compare it: a command with more than 1000 arguments gets the
// usage error.
const std::size_t MANY = 1000;

}  // namespace

// The lambdas capture nothing, which lets them become the plain function pointers of entry.
// Several functions index a without a check of their own, so a row's min_args has to cover the
// highest index its function reads.
const commands::entry commands::k_table[] = {
    {"help", "", 0, 0, [](commands& c, auto&, auto&) { c.show_help(); }, "this list"},
    {"users", "", 0, 0, [](commands& c, auto&, auto&) { c.list_users(); },
     "the user table: id, address, logon time, last time, online"},
    {"send", "ID TEXT...", 2, MANY,
     [](commands& c, auto& rest, auto& a) {
         c.send_bytes(a[1], text::bytes(rest.begin(), rest.end()));
     },
     "send the text as data (0x89) to an online user"},
    {"sendhex", "ID HEX...", 2, MANY, [](commands& c, auto& rest, auto& a) { c.send_hex(rest, a); },
     "send bytes given in hex (7B 01 ... or 7b01...)"},
    {"cmd", "ID CODE", 2, 2, [](commands& c, auto&, auto& a) { c.send_command(a); },
     "send a command code (0-255, or 0x00-0xFF) to the user's address"},
    {"ack", "on|off", 1, 1, [](commands& c, auto&, auto& a) { c.set_ack_flag(a); },
     "acknowledge data frames (0x85) or not"},
    {"close", "ID", 1, 1, [](commands& c, auto&, auto& a) { c.closing(a); },
     "take a user off the table without telling it (TCP: the connection stays)"},
    {"close2", "ID", 1, 1, [](commands& c, auto&, auto& a) { c.closing(a); },
     "tell a user (0x82), take it off the table (TCP: the connection stays)"},
    {"closeall", "", 0, 0, [](commands& c, auto&, auto& a) { c.closing(a); },
     "take every online user off the table without telling it"},
    {"closeall2", "", 0, 0, [](commands& c, auto&, auto& a) { c.closing(a); },
     "tell every online user (0x82), take it off (TCP: connections closed)"},
    {"disconnect", "ID", 1, 1, [](commands& c, auto&, auto& a) { c.control(a); },
     "ask a user to drop its link (0x83)"},
    {"stopsend", "ID", 1, 1, [](commands& c, auto&, auto& a) { c.control(a); },
     "control command 0x84 (stop sending; the same frame as startsend, flush)"},
    {"startsend", "ID", 1, 1, [](commands& c, auto&, auto& a) { c.control(a); },
     "control command 0x84 (start sending)"},
    {"flush", "ID", 1, 1, [](commands& c, auto&, auto& a) { c.control(a); },
     "control command 0x84 (flush the cache)"},
    {"readparam", "ID", 1, 1, [](commands& c, auto&, auto& a) { c.read_params(a); },
     "ask a user for its parameters (0x8B)"},
    {"setparam", "ID N=VALUE...", 2, MANY, [](commands& c, auto&, auto& a) { c.set_params(a); },
     "send parameters (0x8D; 18 as 9600-8-1-0-1, 38 as hex)"},
    {"params", "[ID]", 0, 1, [](commands& c, auto&, auto& a) { c.show_params(a); },
     "the last parameter reply; with ID that terminal's last values (the store's when kept)"},
    {"history", "ID [--since TIME] [--until TIME] [--limit N] [--before SEQ]", 1, 9,
     [](commands& c, auto&, auto& a) { c.with_store(a, store_commands::history); },
     "the records kept of a terminal, newest first (TIME in UTC: 2026-12-25T10:00)"},
    {"export", "--since TIME [--until TIME] --format csv|jsonl FILE", 5, 7,
     [](commands& c, auto&, auto& a) { c.with_store(a, store_commands::export_records); },
     "write the records kept since TIME to a new FILE"},
    {"queue", "[ID]", 0, 1,
     [](commands& c, auto&, auto& a) { c.with_store(a, store_commands::queue); },
     "the commands queued (send, sendhex, cmd, setparam --queue [--ttl S] ID ...)"},
    {"unqueue", "N", 1, 1,
     [](commands& c, auto&, auto& a) { c.with_store(a, store_commands::unqueue); },
     "cancel queued command N"},
    {"terminal", "add|remove|rename|list [ID [NAME...]]", 1, MANY,
     [](commands& c, auto&, auto& a) { c.with_store(a, store_commands::terminal); },
     "the registry (--registry lets only allowed terminals log on)"},
    {"chl", "ID L1 L2 L3 L4", 5, 5, [](commands& c, auto&, auto& a) { c.channel_levels(a); },
     "send the four channel-control levels (0x8E)"},
    {"stop", "", 0, 0, nullptr, "stop the service and exit (also quit)"},
    {"quit", "", 0, 0, nullptr, nullptr},
};

void commands::show_help() {
    out_.help_line("#ID before a command: its answer carries the request id ID");
    for (const entry& c : k_table) {
        if (!c.what) continue;
        std::string left = std::string(c.name) + (c.form[0] ? " " : "") + c.form;
        // Descriptions start after 26 characters; a longer left part gets one blank instead.
        // "users" is padded by 21, while a part of 30 characters grows to 31.
        left.resize(left.size() < 26 ? 26 : left.size() + 1, ' ');
        out_.help_line(left + c.what);
    }
    say(outcome::ok, "the commands above");
}

// False tells the caller to stop and comes from stop and quit alone; errors return true. name_ has
// to be set by now, and a must be free of the --queue flags.
bool commands::run(const std::string& rest, const args& a, bool queue, std::int64_t ttl) {
    for (const entry& c : k_table) {
        if (a[0] != c.name) continue;
        std::size_t n = a.size() - 1;
        const bool takes_id = std::strncmp(c.form, "ID", 2) == 0;
        // Set before the checks below, so that their errors name the user too; filtered, as the id
        // is still whatever was typed.
        if (takes_id && n >= 1) target_ = text::visible(a[1], 40);
        // The count comes first: the next test reads a[1], which exists because the ID rows ask
        // for at least one argument.
        if (n < c.min_args || n > c.max_args) {
            say(outcome::error, std::string("usage: ") + c.name + (c.form[0] ? " " : "") + c.form);
        } else if (takes_id && a[1].size() > 11) {
            say(outcome::error, "a user id has at most 11 characters");
        } else if (!c.run) {
            // The answer goes out before the reading is ended and false is returned.
            say(outcome::ok, "stopping the service");
            svc_.end_reading();
            return false;
        } else if (queue) {
            // In this branch c.run is not called. A setparam that load_params refuses has had its
            // answer there, which is why no else follows.
            if (!store_.active()) {
                say(outcome::error, store_commands::NO_STORE);
            } else if (a[0] != "setparam" || load_params(a) > 0) {
                // Values the library would refuse at the delivery are
                // refused now: a queued command that cannot be delivered
                // would hold up the terminal's queue at every logon.
                ClearParam();
                store_commands::enqueue(store_session(), rest, a, ttl);
            }
        } else {
            c.run(*this, rest, a);
        }
        return true;
    }
    say(outcome::error, "unknown command (help lists them)");
    return true;
}

// Returns false when the program is to end. size is the length the caller reports for the line and
// is tested in place of typed.size(), so the two may differ.
bool commands::run_command(const std::string& typed, std::size_t size) {
    std::string line = typed;
    args a = text::words(line);
    if (a.empty()) return true;
    std::string request;
    bool bad_request = false;
    // Words are not empty, so a[0][0] exists. "#7 users" leaves request "7", line "users" and one
    // word in a; a lone "#7" leaves a empty, which is answered below.
    if (a[0][0] == '#') {
        request = text::visible(a[0].substr(1), 64);
        bad_request = request.empty();
        line = rest_of(line, 1);
        a.erase(a.begin());
    }
    out_.set_request(request);
    name_ = a.empty() ? "#" : text::visible(a[0], 40);
    target_.clear();
    bool go_on = true;
    if (bad_request) {
        say(outcome::error, "the request id follows # at once: #ID COMMAND...");
    } else if (a.empty()) {
        say(outcome::error, "a request id needs a command after it: #ID COMMAND...");
    } else if (size > line_splitter::MAX_LINE) {
        // A line over the limit is refused whole: a part of it could be a valid but different
        // command.
        say(outcome::error, "a console line takes at most " +
                                std::to_string(line_splitter::MAX_LINE) + " bytes; this one had " +
                                std::to_string(size) + " and was not run");
    } else {
        // The text after the target, as typed, past the --queue flags.
        args flags_taken = a;
        bool queue = false;
        std::int64_t ttl = 0;
        std::string err;
        // Flags are taken from queueable commands alone; elsewhere --queue stays an ordinary
        // argument and counts as one.
        if (store_commands::queueable(a[0]) &&
            !store_commands::take_queue_flags(&flags_taken, &queue, &ttl, &err)) {
            say(outcome::error, err);
        } else {
            // Skips the command, the ID and the flag words. If three words of "send --queue --ttl
            // 60 T1 hi there" are taken as flags, 2 + 3 are skipped and "hi there" is left. This
            // relies on the flags standing before the text.
            const std::string rest = rest_of(line, 2 + (a.size() - flags_taken.size()));
            svc_.with_library([&] { go_on = run(rest, flags_taken, queue, ttl); });
        }
    }
    out_.set_request("");
    return go_on;
}

// rest is passed on as given while the flags are taken out of the copy a, so the caller's rest
// must already be without them. The request id is neither read nor changed here.
bool commands::run_words(const std::vector<std::string>& words, const std::string& rest) {
    if (words.empty()) return true;
    name_ = text::visible(words[0], 40);
    target_.clear();
    args a = words;
    bool queue = false;
    std::int64_t ttl = 0;
    std::string err;
    if (store_commands::queueable(a[0]) &&
        !store_commands::take_queue_flags(&a, &queue, &ttl, &err)) {
        say(outcome::error, err);
        return true;
    }
    bool go_on = true;
    svc_.with_library([&] { go_on = run(rest, a, queue, ttl); });
    return go_on;
}

// run is called without with_library, so the caller must already have the library to itself; a
// must not be empty, as a[0] is read at once.
bool commands::run_quiet(const std::vector<std::string>& a, const std::string& rest,
                         std::string* said) {
    // Both are overwritten below; without the copies the outer command would go on to answer under
    // the inner one's name.
    const std::string outer_name = name_, outer_target = target_;
    name_ = text::visible(a[0], 40);
    target_.clear();
    std::vector<std::string> lines;
    // The lines go into a local list and are dropped at the end. An earlier capture is put back
    // after run, so the outer command's answers go where they did before.
    std::vector<std::string>* before = out_.capture(&lines);
    // A run that says nothing then counts as failed, rather than passing on the outcome of the
    // command before.
    last_ = outcome::error;
    last_text_ = "nothing was run";
    run(rest, a);
    out_.capture(before);
    name_ = outer_name;
    target_ = outer_target;
    *said = last_text_;
    return last_ != outcome::error;
}

}  // namespace dsc
