// One terminal: logs on (and again until the centre answers), sends data,
// prints what the centre sends and answers it as a terminal does, logs out
// at the end.
#include "terminal.h"

#include "frames.h"
#include "link.h"
#include "quarn_dll.h"
#include "tools/common/console_input.h"
#include "tools/common/param_table.h"

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>

namespace term {
namespace {

// A terminal that has waited this long for its logon answer says so.
constexpr int LOGON_WARNING_MS = 5000;
// How long the logout waits for its answer.
constexpr int LOGOUT_WAIT_MS = 500;
// --reconnect: the pause before each new try.
constexpr int RECONNECT_MS = 1000;
// Data lines kept while the terminal is not logged on.
constexpr std::size_t MAX_HELD = 1000;

void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string entry_text(std::uint8_t tag, const bytes& value) {
    return std::to_string(tag) + "=" + text::visible(value_text(tag, value), 300);
}

// What a parameter reply carried: its ids, and how many of the set did not fit.
std::string param_reply_line(const std::vector<std::uint8_t>& carried, std::size_t in_set) {
    std::string line = "sent param-reply with " + std::to_string(carried.size()) +
                       (carried.size() == 1 ? " parameter" : " parameters");
    for (std::size_t i = 0; i < carried.size(); ++i)
        line += (i ? ", " : ": ") + std::to_string(carried[i]);
    if (carried.size() < in_set)
        line += " (" + std::to_string(in_set - carried.size()) +
                " more of its set left out: a reply carries at most 35 entries in 1040 bytes)";
    return line;
}

class terminal {
public:
    terminal(ev::loop& loop, const options& opts)
        : loop_(loop), opts_(opts), params_(opts.params) {}

    ~terminal() {
        drop_link();
        loop_.cancel(reconnect_);
    }

    bool connect() {
        std::string err;
        if (!link_.open(opts_.server, static_cast<std::uint16_t>(opts_.port), opts_.tcp, &err)) {
            say("error: cannot connect to " + where(opts_) + ": " + err);
            return false;
        }
        if (!loop_.watch(link_.socket(), [this] { serve(); })) {
            say("error: the connection to " + where(opts_) + " cannot be waited on");
            link_.close();
            return false;
        }
        logged_on_ = false;
        if (logons_ == 0) start_waiting();
        send_logon("");
        return true;
    }

    // Set when the connection is gone for good (closed by the centre,
    // without --reconnect): the run then ends with status 1.
    bool lost() const { return lost_; }

    // Sends the data now when logged on; holds them until the logon answer
    // otherwise.
    void send_data(const bytes& data) {
        if (!logged_on_) {
            if (held_.size() == MAX_HELD) {
                say("error: data dropped: " + std::to_string(MAX_HELD) +
                    " lines already wait for the logon answer");
                return;
            }
            held_.push_back(data);
            say("data held until the logon is answered (" + std::to_string(held_.size()) +
                " waiting)");
            return;
        }
        if (link_.send(data_frame(opts_.id, data, opts_.tcp)))
            say("sent data len=" + std::to_string(data.size()) + " \"" +
                text::printable(data.data(), data.size()) + "\"");
        else
            say("error: data not sent");
    }

    bool logged_on() const { return logged_on_; }

    // Logs out when logged on. The exit status: 0, or 1 when the centre never
    // answered a logon or data were left unsent.
    int finish() {
        if (logged_on_) {
            logging_out_ = true;
            link_.send(header_frame(FRAME_LOGOUT, opts_.id));
            say("sent logout " + opts_.id);
            // The centre answers with 0x82; wait briefly for it.
            const ev::loop::timer_id t = loop_.after(LOGOUT_WAIT_MS, [this] { loop_.stop(); });
            loop_.run();
            loop_.cancel(t);
        }
        int status = 0;
        if (!ever_logged_on_) {
            say("error: never logged on: no logon answer (0x81) from " + where(opts_) + " to " +
                std::to_string(logons_) + (logons_ == 1 ? " logon" : " logons"));
            status = 1;
        }
        if (!held_.empty()) {
            say("error: " + std::to_string(held_.size()) +
                " data lines were never sent: the terminal was not logged on");
            status = 1;
        }
        return status;
    }

private:
    // Takes what the centre sent; a connection that is gone is given up, or
    // made again each second with --reconnect.
    void serve() {
        std::vector<bytes> frames;
        bool up = link_.receive(0, &frames);
        for (const bytes& f : frames) answer(f);
        if (logging_out_) {
            if (!up) say("connection closed by the centre");
            loop_.stop();
            return;
        }
        if (up) return;
        say("connection closed by the centre");
        drop_link();
        start_waiting();
        if (!opts_.reconnect) {
            lost_ = true;
            loop_.stop();
            return;
        }
        try_again();
    }

    void try_again() {
        reconnect_ = loop_.after(RECONNECT_MS, [this] {
            reconnect_ = 0;
            say("reconnecting");
            if (!connect()) try_again();
        });
    }

    void drop_link() {
        if (link_.is_open()) loop_.unwatch(link_.socket());
        link_.close();
        logged_on_ = false;
        loop_.cancel(retry_);
        loop_.cancel(warning_);
        retry_ = warning_ = 0;
    }

    // The terminal is not logged on from now: the logon warning counts from here.
    void start_waiting() {
        logged_on_ = false;
        loop_.cancel(warning_);
        warning_ = loop_.after(LOGON_WARNING_MS, [this] {
            warning_ = 0;
            if (logged_on_ || logging_out_ || !link_.is_open()) return;
            say("warning: no logon answer (0x81) from " + where(opts_) + " within 5 s (" +
                std::to_string(logons_) + (logons_ == 1 ? " logon" : " logons") +
                " sent): is the centre running there, and on this transport" +
                (opts_.tcp ? "" : " (--tcp for a TCP centre)") + "?");
        });
    }

    void send_logon(const std::string& why) {
        link_.send(logon_frame(opts_.id, link_.local_addr(), link_.local_port()));
        ++logons_;
        say("sent logon " + opts_.id + " from " + text::address(link_.local_addr()) + ":" +
            std::to_string(link_.local_port()) + why);
        retry_later();
    }

    // Real terminals resend a logon until it is answered.
    void retry_later() {
        loop_.cancel(retry_);
        retry_ = 0;
        if (opts_.logon_retry_ms <= 0) return;
        retry_ = loop_.after(opts_.logon_retry_ms, [this] {
            retry_ = 0;
            if (logged_on_ || logging_out_ || !link_.is_open()) return;
            send_logon(" (again: no answer yet)");
        });
    }

    // The centre no longer counts the terminal as logged on.
    void lost_logon(const std::string& why) {
        const bool was = logged_on_;
        if (was) start_waiting();
        if (opts_.logon_retry_ms == 0) {
            say(why + "; not logging on again (--logon-retry 0)");
            return;
        }
        // Logs on again at once; when it was waiting for an answer already,
        // the retry timer goes on as it was.
        if (was) send_logon(" (again: " + why + ")");
    }

    void answer(const bytes& f) {
        centre_frame c;
        if (!decode(f, opts_.tcp, &c)) {
            say("recv bad frame [" + text::hex(f.data(), f.size()) + "]");
            return;
        }
        std::string line = "recv " + type_name(c.type);
        switch (c.type) {
            case FRAME_LOGON_ACK:
                say(line);
                if (!logged_on_) {
                    logged_on_ = true;
                    ever_logged_on_ = true;
                    while (!held_.empty()) {
                        bytes d = held_.front();
                        held_.pop_front();
                        send_data(d);
                    }
                }
                return;
            case FRAME_LOGOUT_ACK:
                say(line);
                if (logging_out_) return;
                // Taken off the centre's table (close2, closeall2): log on
                // again after the retry interval.
                start_waiting();
                retry_later();
                if (opts_.logon_retry_ms > 0)
                    say("logged out by the centre; logging on again in " +
                        std::to_string(opts_.logon_retry_ms) + " ms");
                return;
            case FRAME_DISCONNECT_PPP_LINK:
                // The centre asks the terminal to drop its link, and answers
                // so the data of a terminal it does not count as logged on.
                say(line);
                lost_logon("the centre asked to drop the link or does not count it as logged on");
                return;
            case FRAME_SEND_DATA:
                line += " len=" + std::to_string(c.data.size()) + " [" +
                        text::hex(c.data.data(), c.data.size()) + "] \"" +
                        text::printable(c.data.data(), c.data.size()) + "\"";
                say(line);
                link_.send(header_frame(FRAME_DATA_REPLY, opts_.id));
                return;
            case FRAME_PARAM_READ: {
                say(line);
                std::vector<std::uint8_t> carried;
                link_.send(param_reply(opts_.id, params_, &carried));
                say(param_reply_line(carried, params_.size()));
                return;
            }
            case FRAME_PARAM_UPDATE:
            case FRAME_CHLCTRLLEVEL_UPDATE:
                for (const auto& e : c.entries) {
                    line += " " + entry_text(e.first, e.second);
                    // Channel-control tags are levels, not parameters of the set.
                    if (c.type == FRAME_PARAM_UPDATE && params::find(e.first))
                        params_[e.first] = e.second;
                }
                say(line);
                link_.send(header_frame(FRAME_PARAM_UPDATE_REPLY, opts_.id));
                say("sent param-update-reply");
                return;
            default: say(line);
        }
    }

    ev::loop& loop_;
    const options& opts_;
    param_set params_;
    link link_;
    bool logged_on_ = false;
    bool ever_logged_on_ = false;
    bool logging_out_ = false;
    bool lost_ = false;
    int logons_ = 0;
    ev::loop::timer_id retry_ = 0;      // the next logon while none is answered
    ev::loop::timer_id warning_ = 0;    // the word that no answer has come
    ev::loop::timer_id reconnect_ = 0;  // --reconnect: the next try
    std::deque<bytes> held_;
};

}  // namespace

int run_one_terminal(ev::loop& loop, const options& opts) {
    terminal t(loop, opts);
    if (!t.connect()) return 1;
    std::unique_ptr<console::input> input;
    // --interval: a reading each time, made only while logged on.
    int counter = 0;
    ev::loop::timer_id next_reading = 0;
    std::function<void()> reading = [&] {
        if (t.logged_on()) {
            std::string d = opts.data + " " + std::to_string(++counter);
            t.send_data(bytes(d.begin(), d.end()));
        }
        next_reading = loop.after(opts.interval_ms, reading);
    };
    if (opts.interval_ms >= 0) {
        next_reading = loop.after(0, reading);
    } else {
        // Each line of standard input is data; its end ends the run.
        input = std::make_unique<console::input>(
            loop,
            [&t](const std::string& line, std::size_t size) {
                if (size > 1024)
                    say("error: a line of " + std::to_string(size) +
                        " bytes is not sent: a data frame carries at most 1024");
                else if (!line.empty())
                    t.send_data(bytes(line.begin(), line.end()));
                return true;
            },
            [&loop] { loop.stop(); });
    }
    loop.run();
    input.reset();
    loop.cancel(next_reading);
    return t.lost() ? 1 : t.finish();
}

}  // namespace term
