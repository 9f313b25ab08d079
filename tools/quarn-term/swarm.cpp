// Many terminals (--count N): each logs on (again until it is answered) and
// sends K data frames at an interval; a progress line each second and a
// summary at the end.
#include "terminal.h"

#include "frames.h"
#include "link.h"
#include "quarn_dll.h"
#include "tools/common/console.h"

#include <algorithm>
#include <chrono>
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
    clock_type::time_point last_logon;
    int sent = 0;
    clock_type::time_point next_send;
    std::deque<clock_type::time_point> unacked;  // acks carry no number: oldest first
};

// The id of the i-th terminal: the first id counted up, its width kept.
bool nth_id(const std::string& first, int i, std::string* out) {
    std::uint64_t n = 0;
    if (!text::parse_number(first, 99999999999ull, &n) || first.find_first_not_of("0123456789") != std::string::npos)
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

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t at = static_cast<std::size_t>(p * double(v.size() - 1) + 0.5);
    return v[at];
}

}  // namespace

int run_swarm(const options& opts) {
    std::vector<std::unique_ptr<member>> all;
    for (int i = 0; i < opts.count; ++i) {
        auto m = std::make_unique<member>();
        std::string err;
        if (!nth_id(opts.id, i, &m->id)) {
            std::printf("error: --count needs a numeric first id with room to count up: %s\n",
                        opts.id.c_str());
            return 2;
        }
        if (!m->conn.open(opts.server, static_cast<std::uint16_t>(opts.port), opts.tcp, &err)) {
            std::printf("error: terminal %s cannot connect to %s: %s\n", m->id.c_str(),
                        where(opts).c_str(), err.c_str());
            return 1;
        }
        all.push_back(std::move(m));
    }
    const auto start = clock_type::now();
    auto logon = [](member& m) {
        m.conn.send(logon_frame(m.id, m.conn.local_addr(), m.conn.local_port()));
        m.last_logon = clock_type::now();
    };
    for (auto& m : all) logon(*m);
    const auto retry = std::chrono::milliseconds(opts.logon_retry_ms);

    const int interval = opts.interval_ms < 0 ? 100 : opts.interval_ms;
    int logons = 0, sent = 0, acks = 0, retries = 0, refused = 0;
    std::vector<double> latencies;
    auto last_progress = start;
    auto last_activity = start;
    const int total = opts.count * opts.frames;
    std::vector<bytes> frames;
    while (!console::stop_requested()) {
        auto now = clock_type::now();
        for (auto& m : all) {
            frames.clear();
            if (!m->closed && !m->conn.receive(0, &frames)) m->closed = true;
            for (const bytes& f : frames) {
                centre_frame c;
                if (!decode(f, opts.tcp, &c)) continue;
                last_activity = now;
                if (c.type == FRAME_LOGON_ACK && !m->logged_on) {
                    m->logged_on = true;
                    m->next_send = now;
                    if (!m->ever_logged_on) ++logons;
                    m->ever_logged_on = true;
                } else if (c.type == FRAME_DISCONNECT_PPP_LINK && m->logged_on) {
                    // The centre does not count it as logged on (it restarted,
                    // or the entry was closed): its frame is lost; log on again.
                    ++refused;
                    if (!m->unacked.empty()) m->unacked.pop_front();
                    m->logged_on = false;
                    if (opts.logon_retry_ms > 0) {
                        logon(*m);
                        ++retries;
                    }
                } else if (c.type == FRAME_LOGOUT_ACK && m->logged_on) {
                    // Logged out by the centre (close2, closeall2): log on
                    // again after the retry interval.
                    m->logged_on = false;
                    m->last_logon = now;
                } else if (c.type == FRAME_DATA_ACK && !m->unacked.empty()) {
                    latencies.push_back(ms_between(m->unacked.front(), now));
                    m->unacked.pop_front();
                    ++acks;
                } else if (c.type == FRAME_PARAM_READ) {
                    m->conn.send(param_reply(m->id, opts.params));
                } else if (c.type == FRAME_SEND_DATA) {
                    m->conn.send(header_frame(FRAME_DATA_REPLY, m->id));
                }
            }
            if (!m->logged_on && !m->closed && opts.logon_retry_ms > 0 &&
                now - m->last_logon >= retry) {
                logon(*m);
                ++retries;
            }
            if (m->logged_on && !m->closed && m->sent < opts.frames && now >= m->next_send) {
                std::string d = opts.data + " " + std::to_string(m->sent + 1);
                if (opts.stamp) d += " t=" + std::to_string(wall_us());
                if (m->conn.send(data_frame(m->id, bytes(d.begin(), d.end()), opts.tcp))) {
                    m->unacked.push_back(now);
                    ++m->sent;
                    ++sent;
                    last_activity = now;
                }
                m->next_send += std::chrono::milliseconds(interval);
            }
        }
        if (ms_between(last_progress, now) >= 1000) {
            last_progress = now;
            std::printf("progress: logons %d/%d, logon retries %d, frames sent %d/%d, acks %d\n",
                        logons, opts.count, retries, sent, total, acks);
            std::fflush(stdout);
        }
        bool all_sent = logons == opts.count && sent == total;
        // Done when everything is sent and answered, or nothing moved for --wait ms.
        if ((all_sent && acks == sent) || ms_between(last_activity, now) > opts.wait_ms) break;
        plat::sleep_ms(1);
    }
    const double seconds = ms_between(start, clock_type::now()) / 1000.0;
    for (auto& m : all)
        if (!m->closed) m->conn.send(header_frame(FRAME_LOGOUT, m->id));
    std::printf("summary: terminals %d, logons answered %d, logon retries %d, frames sent %d, "
                "acks received %d, answered as not logged on %d, rate %.1f frames/s, "
                "ack latency p50 %.2f ms p99 %.2f ms\n",
                opts.count, logons, retries, sent, acks, refused,
                seconds > 0 ? sent / seconds : 0.0, percentile(latencies, 0.50),
                percentile(latencies, 0.99));
    if (logons < opts.count)
        std::printf("error: %d of %d terminals never got a logon answer (0x81) from %s\n",
                    opts.count - logons, opts.count, where(opts).c_str());
    std::fflush(stdout);
    return logons == opts.count && sent == total ? 0 : 1;
}

}  // namespace term
