// One terminal: logs on, sends data, prints what the centre sends and
// answers it as a terminal does, logs out at the end.
#include "terminal.h"

#include "frames.h"
#include "link.h"
#include "tools/common/console.h"
#include "tools/common/line_reader.h"
#include "tools/common/param_table.h"

#include <chrono>
#include <cstdio>

namespace term {
namespace {

using clock_type = std::chrono::steady_clock;

void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string entry_text(std::uint8_t tag, const bytes& value) {
    const params::info* p = params::find(tag);
    std::string v = p ? params::format(*p, value) : text::hex(value.data(), value.size());
    return std::to_string(tag) + "=" + v;
}

class terminal {
public:
    explicit terminal(const options& opts) : opts_(opts), params_(opts.params) {}

    bool connect() {
        std::string err;
        if (!link_.open(opts_.server, static_cast<std::uint16_t>(opts_.port), opts_.tcp, &err)) {
            say("error: " + err);
            return false;
        }
        link_.send(logon_frame(opts_.id, link_.local_addr(), link_.local_port()));
        say("sent logon " + opts_.id + " from " + text::address(link_.local_addr()) + ":" +
            std::to_string(link_.local_port()));
        return true;
    }

    // Takes what the centre sent; false when the connection is gone for good.
    bool serve(int wait_ms) {
        std::vector<bytes> frames;
        bool up = link_.receive(wait_ms, &frames);
        for (const bytes& f : frames) answer(f);
        if (up) return true;
        say("connection closed by the centre");
        link_.close();
        if (!opts_.reconnect) return false;
        while (!console::stop_requested()) {
            plat::sleep_ms(1000);
            say("reconnecting");
            if (connect()) return true;
        }
        return false;
    }

    void send_data(const bytes& data) {
        if (link_.send(data_frame(opts_.id, data, opts_.tcp)))
            say("sent data len=" + std::to_string(data.size()) + " \"" +
                text::printable(data.data(), data.size()) + "\"");
        else
            say("error: data not sent");
    }

    void logout() {
        if (!link_.is_open()) return;
        link_.send(header_frame(0x02, opts_.id));
        say("sent logout " + opts_.id);
        // The centre answers with 0x82; wait briefly for it.
        serve(500);
    }

private:
    void answer(const bytes& f) {
        centre_frame c;
        if (!decode(f, opts_.tcp, &c)) {
            say("recv bad frame [" + text::hex(f.data(), f.size()) + "]");
            return;
        }
        std::string line = "recv " + type_name(c.type);
        switch (c.type) {
            case 0x89:
                line += " len=" + std::to_string(c.data.size()) + " [" +
                        text::hex(c.data.data(), c.data.size()) + "] \"" +
                        text::printable(c.data.data(), c.data.size()) + "\"";
                say(line);
                link_.send(header_frame(0x05, opts_.id));
                return;
            case 0x8B: {
                say(line);
                link_.send(param_reply(opts_.id, params_));
                say("sent param-reply " + std::to_string(params_.size()) + " parameters");
                return;
            }
            case 0x8D:
            case 0x8E:
                for (const auto& e : c.entries) {
                    line += " " + entry_text(e.first, e.second);
                    // Channel-control tags are levels, not parameters of the set.
                    if (c.type == 0x8D && params::find(e.first)) params_[e.first] = e.second;
                }
                say(line);
                link_.send(header_frame(0x0D, opts_.id));
                say("sent param-update-reply");
                return;
            default:
                say(line);
        }
    }

    const options& opts_;
    param_set params_;
    link link_;
};

}  // namespace

int run_one_terminal(const options& opts) {
    terminal t(opts);
    if (!t.connect()) return 1;
    const bool from_stdin = opts.interval_ms < 0;
    if (from_stdin) line_reader::start();
    auto next_send = clock_type::now();
    int counter = 0;
    while (!console::stop_requested()) {
        if (!t.serve(20)) return 1;
        if (from_stdin) {
            std::string line;
            int r;
            while ((r = line_reader::next(&line)) == 1)
                if (!line.empty()) t.send_data(bytes(line.begin(), line.end()));
            if (r < 0) break;
        } else if (clock_type::now() >= next_send) {
            std::string d = opts.data + " " + std::to_string(++counter);
            t.send_data(bytes(d.begin(), d.end()));
            next_send += std::chrono::milliseconds(opts.interval_ms);
        }
    }
    t.logout();
    return 0;
}

}  // namespace term
