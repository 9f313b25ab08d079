// bed_host: the centre of the GPRS test bed, a host on the library's exported
// API only. It starts a UDP or TCP service in the message work mode, reads
// one frame per notification and prints one line per record; it answers a
// few questions on standard input and stops at end of input or "stop".
//
// Usage: bed_host [--tcp] [--port N] [--ack] [--bind ADDR] [--idle-timeout N]
//
// Output, one line each, flushed:
//   ready PORT                     the service runs
//   rec TYPE ID HEX                a record (TYPE two hex digits, HEX the
//                                  data or "-")
//   bad RESULT TEXT                a read that failed (other than nothing waiting)
//   users N                        answer to "users"
//   user ID online|offline A P     answer to "user ID" (A, P: last sender)
//   user ID unknown
//   sent ID RESULT                 answer to "send ID HEX" and "cmd ID CODE"
//   stopped
#include "host_window.h"
#include "quarn_dll.h"
#include "tools/common/line_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t READ_MESSAGE = 0x401;  // WM_USER + 1

struct options {
    bool tcp = false;
    bool ack = false;
    int port = 5001;
    std::string bind;
    int idle_timeout = -1;  // not set
};

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s.empty() ? "-" : s;
}

bool unhex(const std::string& s, std::vector<std::uint8_t>* out) {
    if (s.size() % 2) return false;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        char* end = nullptr;
        const std::string two = s.substr(i, 2);
        const long v = std::strtol(two.c_str(), &end, 16);
        if (*end) return false;
        out->push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

std::string dotted(std::uint32_t host_order) {
    char b[16];
    std::snprintf(b, sizeof b, "%u.%u.%u.%u", host_order >> 24, (host_order >> 16) & 255,
                  (host_order >> 8) & 255, host_order & 255);
    return b;
}

// The bind address in network byte order, as SetCustomIP takes it.
std::uint32_t net_order(const std::string& text) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    const std::uint8_t bytes[4] = {std::uint8_t(a), std::uint8_t(b), std::uint8_t(c),
                                   std::uint8_t(d)};
    std::uint32_t net;
    std::memcpy(&net, bytes, sizeof net);
    return net;
}

void read_one(bool ack) {
    data_record rec;
    char text[512] = {0};
    const int r = do_read_proc(&rec, text, ack ? 1 : 0);
    if (r != 0) {
        if (std::strstr(text, "errorcode:10035")) return;  // nothing waiting
        std::string t = text;
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
        say("bad " + std::to_string(r) + " " + t);
        return;
    }
    if (rec.type == 0) return;
    char type[3];
    std::snprintf(type, sizeof type, "%02x", rec.type);
    say(std::string("rec ") + type + " " + std::string(rec.user_id, strnlen(rec.user_id, 11)) +
        " " + hex(rec.data, rec.data_len));
}

// One console line; false for "stop".
bool command(const std::string& line) {
    std::istringstream in(line);
    std::string word, id, arg;
    in >> word >> id >> arg;
    if (word == "stop") return false;
    if (word == "users") {
        say("users " + std::to_string(get_online_user_amount()));
    } else if (word == "user") {
        user_info u;
        if (get_user_info(id.c_str(), &u) != 0)
            say("user " + id + " unknown");
        else
            say("user " + id + (u.online ? " online " : " offline ") + dotted(u.addr) + " " +
                std::to_string(u.port));
    } else if (word == "send") {
        std::vector<std::uint8_t> data;
        const int r = unhex(arg, &data)
                          ? do_send_user_data(id.c_str(), data.data(),
                                              static_cast<std::uint32_t>(data.size()), 0)
                          : -1;
        say("sent " + id + " " + std::to_string(r));
    } else if (word == "cmd") {
        // To where the table says the user is, as a host answers a user.
        user_info u;
        const int r = get_user_info(id.c_str(), &u) == 0 && u.online
                          ? send_cmd(u.addr, u.port, id.c_str(),
                                     static_cast<std::uint32_t>(std::atoi(arg.c_str())))
                          : -1;
        say("sent " + id + " " + std::to_string(r));
    } else if (!word.empty()) {
        say("unknown " + word);
    }
    return true;
}

bool parse(int argc, char** argv, options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--tcp")
            o->tcp = true;
        else if (a == "--ack")
            o->ack = true;
        else if (a == "--port" && has_value)
            o->port = std::atoi(argv[++i]);
        else if (a == "--bind" && has_value)
            o->bind = argv[++i];
        else if (a == "--idle-timeout" && has_value)
            o->idle_timeout = std::atoi(argv[++i]);
        else
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    options opts;
    if (!parse(argc, argv, &opts)) {
        std::fputs("usage: bed_host [--tcp] [--port N] [--ack] [--bind ADDR] [--idle-timeout N]\n",
                   stderr);
        return 2;
    }
    SelectProtocol(opts.tcp ? PROTOCOL_TCP : PROTOCOL_UDP);
    SetWorkMode(WORK_MODE_MESSAGE);
    if (!opts.bind.empty()) SetCustomIP(net_order(opts.bind));
    if (opts.idle_timeout >= 0 && SetIdleTimeout(opts.idle_timeout) != 0) {
        say("error SetIdleTimeout refused " + std::to_string(opts.idle_timeout));
        return 1;
    }
    testing_support::host_window window;
    static char report[8192];
    if (start_gprs_server(window.handle(), READ_MESSAGE, opts.port, report) != 0) {
        say("error start failed");
        return 1;
    }
    say("ready " + std::to_string(opts.port));
    line_reader::start();

    for (bool running = true; running;) {
        std::uint32_t message = 0;
        std::uintptr_t wparam = 0;
        std::intptr_t lparam = 0;
        // One read per notification, as the library expects.
        if (window.wait_message(&message, &wparam, &lparam, 50) && message == READ_MESSAGE)
            read_one(opts.ack);
        std::string line;
        int r = 0;
        while (running && (r = line_reader::next(&line)) == 1) running = command(line);
        if (r == -1) running = false;
    }
    char text[256] = {0};
    stop_gprs_server(text);
    say("stopped");
    return 0;
}
