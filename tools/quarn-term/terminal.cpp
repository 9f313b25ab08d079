// One terminal: logs on (and again until the centre answers), sends data,
// prints what the centre sends and answers it as a terminal does, logs out
// at the end.
#include "terminal.h"

#include "frames.h"
#include "link.h"
#include "tools/common/console.h"
#include "tools/common/line_reader.h"
#include "tools/common/param_table.h"

#include <chrono>
#include <cstdio>
#include <deque>

namespace term {
namespace {

using clock_type = std::chrono::steady_clock;

// A terminal that has waited this long for its logon answer says so.
constexpr auto LOGON_WARNING = std::chrono::seconds(5);
// Data lines kept while the terminal is not logged on.
constexpr std::size_t MAX_HELD = 1000;

void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string entry_text(std::uint8_t tag, const bytes& value) {
    const params::info* p = params::find(tag);
    std::string v = p ? params::format(*p, value) : text::hex(value.data(), value.size());
    return std::to_string(tag) + "=" + text::visible(v, 300);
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
    explicit terminal(const options& opts) : opts_(opts), params_(opts.params) {}

    bool connect() {
        std::string err;
        if (!link_.open(opts_.server, static_cast<std::uint16_t>(opts_.port), opts_.tcp, &err)) {
            say("error: cannot connect to " + where(opts_) + ": " + err);
            return false;
        }
        logged_on_ = false;
        if (logons_ == 0) start_waiting();
        send_logon("");
        return true;
    }

    // Takes what the centre sent and resends an unanswered logon when it is
    // due; false when the connection is gone for good.
    bool serve(int wait_ms) {
        std::vector<bytes> frames;
        bool up = link_.receive(wait_ms, &frames);
        for (const bytes& f : frames) answer(f);
        if (up) {
            keep_logging_on();
            return true;
        }
        say("connection closed by the centre");
        link_.close();
        logged_on_ = false;
        start_waiting();
        if (!opts_.reconnect) return false;
        while (!console::stop_requested()) {
            plat::sleep_ms(1000);
            say("reconnecting");
            if (connect()) return true;
        }
        return false;
    }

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
            link_.send(header_frame(0x02, opts_.id));
            say("sent logout " + opts_.id);
            // The centre answers with 0x82; wait briefly for it.
            serve(500);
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
    // The terminal is not logged on from now: the logon warning counts from here.
    void start_waiting() {
        logged_on_ = false;
        waiting_since_ = clock_type::now();
        warned_ = false;
    }

    void send_logon(const std::string& why) {
        link_.send(logon_frame(opts_.id, link_.local_addr(), link_.local_port()));
        ++logons_;
        last_logon_ = clock_type::now();
        say("sent logon " + opts_.id + " from " + text::address(link_.local_addr()) + ":" +
            std::to_string(link_.local_port()) + why);
    }

    // Real terminals resend a logon until it is answered.
    void keep_logging_on() {
        if (logged_on_ || logging_out_ || !link_.is_open()) return;
        const auto now = clock_type::now();
        if (!warned_ && now - waiting_since_ >= LOGON_WARNING) {
            warned_ = true;
            say("warning: no logon answer (0x81) from " + where(opts_) + " within 5 s (" +
                std::to_string(logons_) + (logons_ == 1 ? " logon" : " logons") +
                " sent): is the centre running there, and on this transport" +
                (opts_.tcp ? "" : " (--tcp for a TCP centre)") + "?");
        }
        if (opts_.logon_retry_ms > 0 &&
            now - last_logon_ >= std::chrono::milliseconds(opts_.logon_retry_ms))
            send_logon(" (again: no answer yet)");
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
            case 0x81:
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
            case 0x82:
                say(line);
                if (logging_out_) return;
                // Taken off the centre's table (close2, closeall2): log on
                // again after the retry interval.
                start_waiting();
                last_logon_ = clock_type::now();
                if (opts_.logon_retry_ms > 0)
                    say("logged out by the centre; logging on again in " +
                        std::to_string(opts_.logon_retry_ms) + " ms");
                return;
            case 0x83:
                // The centre asks the terminal to drop its link, and answers
                // so the data of a terminal it does not count as logged on.
                say(line);
                lost_logon("the centre asked to drop the link or does not count it as logged on");
                return;
            case 0x89:
                line += " len=" + std::to_string(c.data.size()) + " [" +
                        text::hex(c.data.data(), c.data.size()) + "] \"" +
                        text::printable(c.data.data(), c.data.size()) + "\"";
                say(line);
                link_.send(header_frame(0x05, opts_.id));
                return;
            case 0x8B: {
                say(line);
                std::vector<std::uint8_t> carried;
                link_.send(param_reply(opts_.id, params_, &carried));
                say(param_reply_line(carried, params_.size()));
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
    bool logged_on_ = false;
    bool ever_logged_on_ = false;
    bool logging_out_ = false;
    bool warned_ = false;
    int logons_ = 0;
    clock_type::time_point last_logon_;
    clock_type::time_point waiting_since_;
    std::deque<bytes> held_;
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
            std::size_t size = 0;
            int r;
            while ((r = line_reader::next(&line, &size)) == 1) {
                if (size > 1024)
                    say("error: a line of " + std::to_string(size) +
                        " bytes is not sent: a data frame carries at most 1024");
                else if (!line.empty())
                    t.send_data(bytes(line.begin(), line.end()));
            }
            if (r < 0) break;
        } else if (clock_type::now() >= next_send) {
            // Readings are made only while logged on.
            if (t.logged_on()) {
                std::string d = opts.data + " " + std::to_string(++counter);
                t.send_data(bytes(d.begin(), d.end()));
                next_send += std::chrono::milliseconds(opts.interval_ms);
            } else {
                next_send = clock_type::now() + std::chrono::milliseconds(opts.interval_ms);
            }
        }
    }
    return t.finish();
}

}  // namespace term
