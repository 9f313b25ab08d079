#include "commands.h"

#include "output.h"
#include "service.h"
#include "quarn_dll.h"
#include "tools/common/console.h"
#include "tools/common/param_table.h"
#include "tools/common/text.h"

#include <cstring>
#include <functional>
#include <vector>

namespace dsc {
namespace {

using args = std::vector<std::string>;

bool online(const std::string& id, user_info* u) {
    return get_user_info(id.c_str(), u) == 0 && u->online == 1;
}

void send_bytes(const std::string& id, const text::bytes& data) {
    if (data.empty() || data.size() > FRAME_MAX_DATA) {
        output::result(false, "data must be 1 to 1024 bytes");
        return;
    }
    int r = do_send_user_data(id.c_str(), data.data(), static_cast<uint32_t>(data.size()), 0);
    if (r == 0) output::result(true, "sent " + std::to_string(data.size()) + " bytes to " + id);
    else output::result(false, "not sent: " + id + " is not online");
}

std::string rest_of(const std::string& line, std::size_t skip_words) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < skip_words; ++i) {
        pos = line.find_first_not_of(' ', pos);
        pos = line.find(' ', pos);
        if (pos == std::string::npos) return "";
    }
    return line.substr(pos + 1);
}

void closing(const args& a) {
    char message[256] = {0};
    int r = -1;
    if (a[0] == "close") r = do_close_one_user(a[1].c_str(), message);
    else if (a[0] == "close2") r = do_close_one_user2(a[1].c_str(), message);
    else if (a[0] == "closeall") r = do_close_all_user(message);
    else r = do_close_all_user2(message);
    if (r != 0) {
        output::result(false, a[1] + " is not online");
        return;
    }
    std::string t = console::gbk_to_utf8(message);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    output::result(true, a[0] + (t.empty() ? "" : ": " + t));
}

void control(const args& a) {
    user_info u;
    // These always answer -1: whether the user was reached is the table's word.
    if (!online(a[1], &u)) {
        output::result(false, a[1] + " is not online");
        return;
    }
    if (a[0] == "disconnect") do_disconnect_ppp_link(a[1].c_str(), 0);
    else if (a[0] == "stopsend") do_stop_send_data(a[1].c_str(), 0);
    else if (a[0] == "startsend") do_start_send_data(a[1].c_str(), 0);
    else do_flush_cache_data(a[1].c_str(), 0);
    output::result(true, a[0] + " sent to " + a[1]);
}

void set_params(const args& a) {
    struct one {
        std::uint8_t id;
        text::bytes wire;
        std::string value;
    };
    std::vector<one> all;
    for (std::size_t i = 2; i < a.size(); ++i) {
        one p;
        std::string err;
        if (!params::parse_pair(a[i], &p.id, &p.wire, &err)) {
            output::result(false, err);
            return;
        }
        p.value = a[i].substr(a[i].find('=') + 1);
        all.push_back(p);
    }
    ClearParam();
    for (const one& p : all) {
        int32_t error = 0;
        // Parameter 18 goes to the library as its text, every other as wire bytes.
        int r = p.id == 18 ? SetParam(18, p.value.c_str(), static_cast<int32_t>(p.value.size()), &error)
                           : SetParam(p.id, p.wire.data(), static_cast<int32_t>(p.wire.size()), &error);
        if (r != 0) {
            ClearParam();
            output::result(false, "parameter " + std::to_string(p.id) + " refused (frame full?)");
            return;
        }
    }
    if (do_update_param(a[1].c_str(), 0) == 0)
        output::result(true, "parameter update sent to " + a[1]);
    else
        output::result(false, "not sent: " + a[1] + " is not online");
}

void show_params() {
    for (const params::info* p = params::begin(); p != params::end(); ++p) {
        std::uint8_t buf[256] = {0};
        int32_t size = sizeof buf;
        if (GetParam(p->id, buf, &size) != 0 || size <= 0) continue;
        text::bytes v(buf, buf + size);
        bool zero = true;
        for (std::uint8_t b : v) zero = zero && b == 0;
        if (p->type == params::kind::number && zero) continue;
        // An empty store reads as baud 0 with the lowest codes: not carried.
        if (p->type == params::kind::serial && std::string(v.begin(), v.end()) == "0-5-1-0-0")
            continue;
        // GetParam gives parameter 18 as its text already.
        output::param(p->id, p->type == params::kind::serial
                                 ? std::string(v.begin(), v.end())
                                 : params::format(*p, v));
    }
    output::result(true, "last parameter reply shown");
}

void channel_levels(const args& a) {
    std::uint64_t l[4];
    for (int i = 0; i < 4; ++i) {
        if (!text::parse_number(a[2 + i], 255, &l[i])) {
            output::result(false, "levels are numbers 0 to 255");
            return;
        }
    }
    int r = do_change_chlctrllevel_mem(a[1].c_str(), uint32_t(l[0]), uint32_t(l[1]),
                                       uint32_t(l[2]), uint32_t(l[3]), 0);
    if (r == 0) output::result(true, "channel-control levels sent to " + a[1]);
    else output::result(false, "not sent: " + a[1] + " is not online");
}

void list_users() {
    output::user_header();
    int shown = 0;
    for (uint32_t i = 0; i < MAX_USER_AMOUNT; ++i) {
        user_info u;
        if (get_user_at(i, &u) == 0 && u.user_id[0]) {
            output::user_row(u);
            ++shown;
        }
    }
    output::result(true, std::to_string(shown) + " users, " +
                             std::to_string(get_online_user_amount()) + " online");
}

void send_command(const args& a) {
    std::uint64_t code = 0;
    user_info u;
    if (!text::parse_number(a[2], 255, &code)) output::result(false, "a code is 0 to 255");
    else if (get_user_info(a[1].c_str(), &u) != 0) output::result(false, "no user " + a[1]);
    else if (send_cmd(u.addr, u.port, a[1].c_str(), uint32_t(code)) != 0)
        output::result(false, "not sent");
    else output::result(true, "command " + a[2] + " sent to " + a[1]);
}

void read_params(const args& a) {
    if (do_read_param(a[1].c_str(), 0, 0) == 0) output::result(true, "parameter read sent to " + a[1]);
    else output::result(false, "not sent: " + a[1] + " is not online");
}

void set_ack_flag(const args& a) {
    if (a[1] != "on" && a[1] != "off") {
        output::result(false, "usage: ack on|off");
        return;
    }
    set_ack(a[1] == "on");
    output::result(true, std::string("acknowledgements ") + (ack() ? "on" : "off"));
}

void send_hex(const std::string& line) {
    text::bytes data;
    if (!text::parse_hex(rest_of(line, 2), &data)) output::result(false, "bad hex");
    else send_bytes(text::words(line)[1], data);
}

void show_help();

struct command {
    const char* name;
    const char* form;  // the arguments, for help and the usage error
    std::size_t min_args, max_args;
    std::function<void(const std::string& line, const args& a)> run;
    const char* what;
};

const std::size_t MANY = 1000;

const command k_commands[] = {
    {"help", "", 0, 0, [](auto&, auto&) { show_help(); }, "this list"},
    {"users", "", 0, 0, [](auto&, auto&) { list_users(); },
     "the user table: id, address, logon time, last time, online"},
    {"send", "ID TEXT...", 2, MANY,
     [](auto& line, auto& a) {
         std::string t = rest_of(line, 2);
         send_bytes(a[1], text::bytes(t.begin(), t.end()));
     },
     "send the text as data to an online user"},
    {"sendhex", "ID HEX...", 2, MANY, [](auto& line, auto&) { send_hex(line); },
     "send bytes given in hex (7B 01 ... or 7b01...)"},
    {"cmd", "ID CODE", 2, 2, [](auto&, auto& a) { send_command(a); },
     "send a command code (0-255) to the user's address"},
    {"ack", "on|off", 1, 1, [](auto&, auto& a) { set_ack_flag(a); },
     "acknowledge data frames or not"},
    {"close", "ID", 1, 1, [](auto&, auto& a) { closing(a); },
     "take a user off the table without telling it"},
    {"close2", "ID", 1, 1, [](auto&, auto& a) { closing(a); },
     "tell a user (0x82) and take it off the table"},
    {"closeall", "", 0, 0, [](auto&, auto& a) { closing(a); },
     "take every online user off the table"},
    {"closeall2", "", 0, 0, [](auto&, auto& a) { closing(a); },
     "tell every online user and take it off the table"},
    {"disconnect", "ID", 1, 1, [](auto&, auto& a) { control(a); },
     "ask a user to drop its link (0x83)"},
    {"stopsend", "ID", 1, 1, [](auto&, auto& a) { control(a); }, "control command: stop sending"},
    {"startsend", "ID", 1, 1, [](auto&, auto& a) { control(a); }, "control command: start sending"},
    {"flush", "ID", 1, 1, [](auto&, auto& a) { control(a); }, "control command: flush the cache"},
    {"readparam", "ID", 1, 1, [](auto&, auto& a) { read_params(a); },
     "ask a user for its parameters"},
    {"setparam", "ID N=VALUE...", 2, MANY, [](auto&, auto& a) { set_params(a); },
     "send parameters (18 as 9600-8-1-0-1, 38 as hex)"},
    {"params", "", 0, 0, [](auto&, auto&) { show_params(); }, "show the last parameter reply"},
    {"chl", "ID L1 L2 L3 L4", 5, 5, [](auto&, auto& a) { channel_levels(a); },
     "send the four channel-control levels"},
    {"stop", "", 0, 0, nullptr, "stop the service and exit (also quit)"},
    {"quit", "", 0, 0, nullptr, nullptr},
};

void show_help() {
    for (const command& c : k_commands) {
        if (!c.what) continue;
        std::string left = std::string(c.name) + (c.form[0] ? " " : "") + c.form;
        left.resize(left.size() < 26 ? 26 : left.size() + 1, ' ');
        output::info(left + c.what);
    }
}

// false when the line asks to stop.
bool run(const std::string& line, const args& a) {
    for (const command& c : k_commands) {
        if (a[0] != c.name) continue;
        std::size_t n = a.size() - 1;
        if (n < c.min_args || n > c.max_args) {
            output::result(false, std::string("usage: ") + c.name + " " + c.form);
        } else if (std::strncmp(c.form, "ID", 2) == 0 && a[1].size() > 11) {
            output::result(false, "a user id has at most 11 characters");
        } else if (!c.run) {
            return false;
        } else {
            c.run(line, a);
        }
        return true;
    }
    output::result(false, "unknown command '" + a[0] + "' (help lists them)");
    return true;
}

}  // namespace

bool run_command(const std::string& line) {
    args a = text::words(line);
    if (a.empty()) return true;
    bool go_on = true;
    with_library([&] { go_on = run(line, a); });
    return go_on;
}

}  // namespace dsc
