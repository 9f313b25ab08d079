// Many terminals (--count N): each logs on (again until it is answered) and
// sends K data frames at an interval; a progress line each second and a
// summary at the end. The loop wakes the swarm for what a terminal receives
// and for each terminal's timers: its next frame, its next logon.
#include "terminal.h"

#include "frames.h"
#include "link.h"
#include "quarn_dll.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>

namespace term {
namespace {

using clock_type = std::chrono::steady_clock;

struct member {
    std::string id;
    link conn;
    bool logged_on = false;
    bool ever_logged_on = false;
    bool closed = false;
    int sent = 0;
    clock_type::time_point next_send;
    std::deque<clock_type::time_point> unacked;  // acks carry no number: oldest first
    ev::loop::timer_id retry = 0;                // the next logon while none is answered
    ev::loop::timer_id send = 0;                 // the next frame
};

// The id of the i-th terminal: the first id counted up, its width kept.
bool nth_id(const std::string& first, int i, std::string* out) {
    std::uint64_t n = 0;
    if (!text::parse_number(first, 99999999999ull, &n) ||
        first.find_first_not_of("0123456789") != std::string::npos)
        return false;
    std::string s = std::to_string(n + std::uint64_t(i));
    if (s.size() < first.size()) s.insert(0, first.size() - s.size(), '0');
    if (s.size() > 11) return false;
    *out = s;
    return true;
}

// Microseconds since 1970, comparable with the clocks of other processes.
long long wall_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double ms_between(clock_type::time_point a, clock_type::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

int ms_until(clock_type::time_point t) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - clock_type::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t at = static_cast<std::size_t>(std::lround(p * double(v.size() - 1)));
    return v[at];
}

class swarm {
public:
    swarm(ev::loop& loop, const options& opts)
        : loop_(loop), opts_(opts), interval_(opts.interval_ms < 0 ? 100 : opts.interval_ms),
          total_(opts.count * opts.frames) {}

    ~swarm() {
        for (auto& m : all_) forget(*m);
        loop_.cancel(progress_);
        loop_.cancel(quiet_);
    }

    // Connects every terminal; 0, or the exit status after saying why not.
    int connect() {
        for (int i = 0; i < opts_.count; ++i) {
            auto m = std::make_unique<member>();
            std::string err;
            if (!nth_id(opts_.id, i, &m->id)) {
                std::printf("error: --count needs a numeric first id with room to count up: %s\n",
                            opts_.id.c_str());
                return 2;
            }
            if (!m->conn.open(opts_.server, static_cast<std::uint16_t>(opts_.port), opts_.tcp,
                              &err)) {
                std::printf("error: terminal %s cannot connect to %s: %s\n", m->id.c_str(),
                            where(opts_).c_str(), err.c_str());
                return 1;
            }
            member* p = m.get();
            if (!loop_.watch(m->conn.socket(), [this, p] { receive(*p); })) {
                std::printf("error: terminal %s: its socket cannot be waited on\n", m->id.c_str());
                return 1;
            }
            all_.push_back(std::move(m));
        }
        return 0;
    }

    // Logs every terminal on and serves them until all is sent and answered,
    // nothing has moved for --wait ms, or the stop.
    void run() {
        start_ = last_activity_ = clock_type::now();
        for (auto& m : all_) logon(*m);
        progress_ = loop_.every(1000, [this] { progress(); });
        watch_quiet(opts_.wait_ms + 1);
        loop_.run();
    }

    // Logs the terminals out and prints the summary; the exit status.
    int finish() {
        const double seconds = ms_between(start_, clock_type::now()) / 1000.0;
        for (auto& m : all_)
            if (!m->closed) m->conn.send(header_frame(FRAME_LOGOUT, m->id));
        std::printf("summary: terminals %d, logons answered %d, logon retries %d, frames sent %d, "
                    "acks received %d, answered as not logged on %d, rate %.1f frames/s, "
                    "ack latency p50 %.2f ms p99 %.2f ms\n",
                    opts_.count, logons_, retries_, sent_, acks_, refused_,
                    seconds > 0 ? sent_ / seconds : 0.0, percentile(latencies_, 0.50),
                    percentile(latencies_, 0.99));
        if (logons_ < opts_.count)
            std::printf("error: %d of %d terminals never got a logon answer (0x81) from %s\n",
                        opts_.count - logons_, opts_.count, where(opts_).c_str());
        std::fflush(stdout);
        return logons_ == opts_.count && sent_ == total_ ? 0 : 1;
    }

private:
    // Sends a logon; unanswered, the next follows after --logon-retry ms.
    void logon(member& m) {
        m.conn.send(logon_frame(m.id, m.conn.local_addr(), m.conn.local_port()));
        arm_retry(m);
    }

    void arm_retry(member& m) {
        loop_.cancel(m.retry);
        m.retry = 0;
        if (opts_.logon_retry_ms <= 0) return;
        member* p = &m;
        m.retry = loop_.after(opts_.logon_retry_ms, [this, p] {
            p->retry = 0;
            if (p->logged_on || p->closed) return;
            logon(*p);
            ++retries_;
        });
    }

    void receive(member& m) {
        frames_.clear();
        if (!m.conn.receive(0, &frames_)) {
            m.closed = true;
            forget(m);
        }
        for (const bytes& f : frames_) {
            centre_frame c;
            if (decode(f, opts_.tcp, &c)) answer(m, c);
        }
        send_due(m);
        check_done();
    }

    void answer(member& m, const centre_frame& c) {
        const auto now = clock_type::now();
        last_activity_ = now;
        if (c.type == FRAME_LOGON_ACK && !m.logged_on) {
            m.logged_on = true;
            m.next_send = now;
            if (!m.ever_logged_on) ++logons_;
            m.ever_logged_on = true;
        } else if (c.type == FRAME_DISCONNECT_PPP_LINK && m.logged_on) {
            // The centre does not count it as logged on (it restarted, or
            // the entry was closed): its frame is lost; log on again.
            ++refused_;
            if (!m.unacked.empty()) m.unacked.pop_front();
            m.logged_on = false;
            if (opts_.logon_retry_ms > 0) {
                logon(m);
                ++retries_;
            }
        } else if (c.type == FRAME_LOGOUT_ACK && m.logged_on) {
            // Logged out by the centre (close2, closeall2): log on again
            // after the retry interval.
            m.logged_on = false;
            arm_retry(m);
        } else if (c.type == FRAME_DATA_ACK && !m.unacked.empty()) {
            latencies_.push_back(ms_between(m.unacked.front(), now));
            m.unacked.pop_front();
            ++acks_;
        } else if (c.type == FRAME_PARAM_READ) {
            m.conn.send(param_reply(m.id, opts_.params));
        } else if (c.type == FRAME_SEND_DATA) {
            m.conn.send(header_frame(FRAME_DATA_REPLY, m.id));
        }
    }

    // Sends the terminal's next frame when it is due, and sets the timer
    // for the one after.
    void send_due(member& m) {
        if (!m.logged_on || m.closed || m.sent >= opts_.frames) return;
        const auto now = clock_type::now();
        if (now >= m.next_send) {
            std::string d = opts_.data + " " + std::to_string(m.sent + 1);
            if (opts_.stamp) d += " t=" + std::to_string(wall_us());
            if (m.conn.send(data_frame(m.id, bytes(d.begin(), d.end()), opts_.tcp))) {
                m.unacked.push_back(now);
                ++m.sent;
                ++sent_;
                last_activity_ = now;
            }
            m.next_send += std::chrono::milliseconds(interval_);
        }
        if (m.sent >= opts_.frames || m.send) return;
        member* p = &m;
        m.send = loop_.after(ms_until(m.next_send), [this, p] {
            p->send = 0;
            send_due(*p);
            check_done();
        });
    }

    void progress() {
        std::printf("progress: logons %d/%d, logon retries %d, frames sent %d/%d, acks %d\n",
                    logons_, opts_.count, retries_, sent_, total_, acks_);
        std::fflush(stdout);
    }

    // Done when everything is sent and answered.
    void check_done() {
        if (logons_ == opts_.count && sent_ == total_ && acks_ == sent_) loop_.stop();
    }

    // Ends the run when nothing has moved for --wait ms.
    void watch_quiet(int ms) {
        quiet_ = loop_.after(ms, [this] {
            const auto quiet = clock_type::now() - last_activity_;
            const auto wait = std::chrono::milliseconds(opts_.wait_ms);
            if (quiet > wait)
                loop_.stop();
            else
                watch_quiet(ms_until(last_activity_ + wait) + 1);
        });
    }

    // The loop no longer serves the terminal.
    void forget(member& m) {
        loop_.unwatch(m.conn.socket());
        loop_.cancel(m.retry);
        loop_.cancel(m.send);
        m.retry = m.send = 0;
    }

    ev::loop& loop_;
    const options& opts_;
    const int interval_;
    const int total_;
    std::vector<std::unique_ptr<member>> all_;
    std::vector<bytes> frames_;  // kept between receives
    clock_type::time_point start_;
    clock_type::time_point last_activity_;
    int logons_ = 0, sent_ = 0, acks_ = 0, retries_ = 0, refused_ = 0;
    std::vector<double> latencies_;
    ev::loop::timer_id progress_ = 0;
    ev::loop::timer_id quiet_ = 0;
};

}  // namespace

int run_swarm(ev::loop& loop, const options& opts) {
    swarm s(loop, opts);
    if (int status = s.connect()) return status;
    s.run();
    return s.finish();
}

}  // namespace term
