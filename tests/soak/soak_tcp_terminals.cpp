// TCP terminals of the soak. Each connection logs on, then sends data frames
// (within a window of frames the host has not read), garbage, oversized
// headers and, on a dirty connection, bytes that make the stream
// resynchronise and frames cut short. It ends with an orderly close, a half
// close, a reset or a frame cut short by the close, or is replaced by a new
// connection that logs on with the same id. A terminal checks every frame
// the centre sends it and waits, bounded, for what the host must see.
#include "frame_bytes.h"
#include "loopback.h"
#include "quarn_dll.h"
#include "soak_terminals.h"
#include "socket_extras.h"
#include "tcp_terminal.h"
#include "udp_terminal.h"

#include <chrono>
#include <random>
#include <thread>

namespace soak {
namespace {

using testing_support::bytes;
using clock_type = std::chrono::steady_clock;

constexpr int WAIT_MS = 15000;  // for any answer the service owes

struct connection {
    plat::socket_t sock = plat::NO_SOCKET;
    std::uint32_t tag = 0;
    bool dirty = false;
    std::uint32_t sent = 0;  // data frames
    bytes in;                // what the centre sent, not yet cut into frames
    bool logon_answered = false;
    bool ended = false;      // end of stream (or reset) from the centre
    int logout_answers = 0;  // 0x82 frames
    int end_error = 0;       // how the stream ended: 0 end of stream, else the error
};

enum class state {
    idle = T_IDLE,
    logging_on = T_LOGGING_ON,
    active = T_ACTIVE,
    awaiting_logout = T_AWAITING_LOGOUT,
    replacing = T_REPLACING,
};

struct terminal {
    int index = 0;
    std::string id;
    state st = state::idle;
    connection cur, old;  // old: the connection a replacing logon closes
    bool half_closed = false;
    const char* end_kind = "";  // how the terminal ended its last connection
    bool end_dirty = false;
    clock_type::time_point deadline;
    std::uint32_t conn_count = 0;
    int answers_at_quiesce = 0;
    std::uint32_t seen_sent = 0, seen_read = 0;  // progress of the current connection
    bool waiting = false;  // for something the service owes it, since deadline - WAIT_MS
};

class driver {
public:
    driver(cycle* c, int first, int count, party* me)
        : c_(c), book_(*c->book), me_(*me),
          rng_(c->seed * 7919u + static_cast<std::uint32_t>(first)) {
        terms_.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            terms_[i].index = first + i;
            terms_[i].id = tcp_id(first + i);
        }
    }

    void run() {
        me_.join();
        me_.enter("stepping its terminals");
        bool reported = false;
        while (c_->now.load() != phase::stopped) {
            const bool running = c_->now.load() == phase::run;
            bool busy = false;
            // Once quiet the terminals only take what comes: the host's
            // closing of all users follows, which finish() checks.
            for (terminal& t : terms_) {
                if (reported) {
                    drain(t, t.cur);
                    drain(t, t.old);
                    t.waiting = false;
                } else {
                    t.waiting = step(t, running);
                    busy |= t.waiting;
                }
            }
            publish();
            if (!running && !busy && !reported) {
                for (terminal& t : terms_) t.answers_at_quiesce = t.cur.logout_answers;
                c_->quiescent.fetch_add(1);
                reported = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        finish();
        me_.leave();
    }

private:
    std::uint32_t pick(std::uint32_t n) { return rng_() % n; }
    bool chance(std::uint32_t percent) { return pick(100) < percent; }
    bool expired(const terminal& t) const { return clock_type::now() > t.deadline; }
    void wait_from_now(terminal& t) {
        t.deadline = clock_type::now() + std::chrono::milliseconds(WAIT_MS);
    }

    // For the watchdog: the terminals by state, and the one waiting longest.
    void publish() {
        int count[T_STATES] = {};
        const terminal* longest = nullptr;
        for (const terminal& t : terms_) {
            ++count[static_cast<int>(t.st)];
            if (t.waiting && (!longest || t.deadline < longest->deadline)) longest = &t;
        }
        for (int i = 0; i < T_STATES; ++i) me_.in_state[i].store(count[i]);
        me_.longest_index.store(longest ? longest->index : -1);
        if (longest) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                longest->deadline - clock_type::now());
            me_.longest_since.store(now_ms() + left.count() - WAIT_MS);
            me_.longest_state.store(static_cast<int>(longest->st));
            me_.longest_sent.store(longest->cur.sent);
            me_.longest_read.store(longest->seen_read);
        }
        me_.beat();
    }

    void fail(const terminal& t, const std::string& what) {
        book_.fail("terminal " + t.id + ": " + what);
    }

    void send(connection& k, const bytes& b) {
        std::size_t at = 0;
        const auto end = clock_type::now() + std::chrono::milliseconds(WAIT_MS);
        while (at < b.size() && clock_type::now() < end) {
            const int r = plat::sock_send(k.sock, b.data() + at, static_cast<int>(b.size() - at));
            if (r > 0)
                at += static_cast<std::size_t>(r);
            else if (plat::last_error() == plat::ERR_WOULDBLOCK)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else
                return;  // the centre has closed it; the end shows on the read side
            me_.beat();
        }
    }

    // Takes what the centre sent and checks each frame: a command or data
    // frame for this terminal's id, whole, with its end byte.
    void drain(terminal& t, connection& k) {
        if (k.sock == plat::NO_SOCKET || k.ended) return;
        std::uint8_t buf[4096];
        for (;;) {
            const int r = plat::sock_recv(k.sock, buf, sizeof buf);
            if (r > 0) {
                k.in.insert(k.in.end(), buf, buf + r);
                continue;
            }
            if (r == 0 || plat::last_error() != plat::ERR_WOULDBLOCK) {
                k.ended = true;
                k.end_error = r == 0 ? 0 : plat::last_error();
            }
            break;
        }
        while (k.in.size() >= 4) {
            const std::size_t len = (k.in[2] << 8) | k.in[3];
            if (k.in[0] != 0x7B || len < 16 || len > 1040) {
                fail(t, "a malformed frame from the centre: " + testing_support::hex(k.in));
                k.in.clear();
                return;
            }
            if (k.in.size() < len) return;
            const std::uint8_t type = k.in[1];
            const bytes expected_id = testing_support::header_frame(0, t.id);
            const bool known = type == 0x81 || type == 0x82 || type == 0x83 || type == 0x84 ||
                               type == 0x85 || type == 0x89;
            if (!known || k.in[len - 1] != 0x7B ||
                !std::equal(k.in.begin() + 4, k.in.begin() + 15, expected_id.begin() + 4) ||
                (type != 0x89 && len != 16))
                fail(t, "an unexpected frame from the centre: " +
                            testing_support::hex(bytes(k.in.begin(), k.in.begin() + len)));
            if (type == 0x81) k.logon_answered = true;
            if (type == 0x82) ++k.logout_answers;
            k.in.erase(k.in.begin(), k.in.begin() + static_cast<long>(len));
        }
    }

    void close_socket(connection& k) {
        if (k.sock != plat::NO_SOCKET) plat::sock_close(k.sock);
        k = connection{};
    }

    // A new connection that logs on, clean or dirty.
    bool open(terminal& t, connection& k) {
        k = connection{};
        k.sock = plat::sock_tcp();
        bool connected;
        {
            doing_scope d(me_, "connecting to the centre", t.index);
            connected = plat::sock_connect(k.sock, loopback(c_->port));
        }
        if (!connected) {
            fail(t, "connect failed");
            close_socket(k);
            return false;
        }
        plat::sock_set_nonblocking(k.sock, true);
        k.tag = make_tag(t.index, ++t.conn_count);
        k.dirty = chance(30);
        {
            std::lock_guard<std::mutex> g(book_.tcp[t.index].m);
            book_.tcp[t.index].conns[k.tag].lossy = k.dirty;
        }
        book_.fig.connections.fetch_add(1);
        bytes logon = testing_support::logon_frame(t.id, 0x0A000001u, 7000, chance(50) ? 22 : 33);
        if (logon[3] == 33) {
            logon.pop_back();
            logon.resize(32, 'x');  // the library reads nothing past offset 20
            logon.push_back(0x7B);
        }
        send(k, logon);
        return true;
    }

    std::uint32_t delivered(const terminal& t, std::uint32_t tag, bool* lossy) {
        std::lock_guard<std::mutex> g(book_.tcp[t.index].m);
        const conn_book& cb = book_.tcp[t.index].conns[tag];
        if (lossy) *lossy = cb.lossy;
        return cb.delivered;
    }

    static bytes letters(std::mt19937& rng, std::size_t n) {
        bytes b(n);
        for (auto& c : b) c = static_cast<std::uint8_t>('A' + rng() % 26);
        return b;
    }

    void send_data(terminal& t) {
        connection& k = t.cur;
        const std::uint32_t in_flight = k.sent - delivered(t, k.tag, nullptr);
        if (!k.dirty && in_flight >= WINDOW) return;
        if (k.dirty && k.sent >= 2 * WINDOW) return;  // a lossy one never learns of loss
        const std::uint32_t room = k.dirty ? 1 : WINDOW - in_flight;
        bytes b;
        const std::uint32_t n = 1 + pick(room);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::size_t filler = chance(10) ? FRAME_MAX_DATA - PAYLOAD_HEAD : pick(200);
            const bytes f = testing_support::tcp_data_frame(
                t.id, make_payload(k.tag, k.sent++, k.dirty, filler));
            b.insert(b.end(), f.begin(), f.end());
        }
        book_.fig.tcp_frames_sent.fetch_add(n);
        send(k, b);
    }

    // Bytes the stream drops without losing a frame: no start byte in them,
    // or a header that declares more than the largest frame.
    void send_harmless_junk(terminal& t) {
        if (chance(70)) {
            book_.fig.garbage.fetch_add(1);
            send(t.cur, letters(rng_, 1 + pick(60)));
        } else {
            book_.fig.oversized.fetch_add(1);
            bytes h = testing_support::header_frame(0x09, t.id, 1041 + pick(2000));
            h.pop_back();
            const bytes body = letters(rng_, 100 + pick(900));
            h.insert(h.end(), body.begin(), body.end());
            send(t.cur, h);
        }
    }

    // Dirty only: start bytes among the junk, and frames cut short, after
    // which the stream resynchronises (and may lose the next frame).
    void send_resync_junk(terminal& t) {
        bytes b = letters(rng_, 4 + pick(40));
        for (int i = 0; i < 3; ++i) b[pick(static_cast<std::uint32_t>(b.size()))] = 0x7B;
        if (chance(50)) {
            book_.fig.truncated.fetch_add(1);
            const bytes f = testing_support::tcp_data_frame(t.id, letters(rng_, 10 + pick(100)));
            b.insert(b.end(), f.begin(),
                     f.begin() + 1 + pick(static_cast<std::uint32_t>(f.size() - 1)));
        }
        book_.fig.garbage.fetch_add(1);
        send(t.cur, b);
    }

    // The terminal ends its connection. Unless the host closed the user
    // quietly, the connection was bound: exactly one logout must follow.
    void end_connection(terminal& t) {
        terminal_book& tb = book_.tcp[t.index];
        bool logout_due;
        {
            std::lock_guard<std::mutex> g(tb.m);
            tb.active_tag = 0;  // the host leaves it alone from here
            logout_due = tb.unbound_tag != t.cur.tag;
            if (logout_due) ++tb.expected_logouts;
        }
        const std::uint32_t how = pick(100);
        t.half_closed = false;
        t.end_dirty = t.cur.dirty;
        t.end_kind = how < 25                 ? "reset"
                     : how < 50 && logout_due ? "half close"
                     : how < 65               ? "cut frame and close"
                                              : "close";
        if (how < 25) {
            book_.fig.resets.fetch_add(1);
            reset_close(t.cur.sock);
            t.cur.sock = plat::NO_SOCKET;
        } else if (how < 50 && logout_due) {
            book_.fig.half_closes.fetch_add(1);
            shutdown_send(t.cur.sock);  // the centre closes once it sees the end
            t.half_closed = true;
        } else {
            if (how < 65) {
                book_.fig.truncated.fetch_add(1);
                const bytes f = testing_support::tcp_data_frame(t.id, letters(rng_, 50));
                send(t.cur, bytes(f.begin(),
                                  f.begin() + 1 + pick(static_cast<std::uint32_t>(f.size() - 1))));
            }
            plat::sock_close(t.cur.sock);
            t.cur.sock = plat::NO_SOCKET;
        }
        if (!t.half_closed) close_socket(t.cur);
        if (logout_due) {
            t.st = state::awaiting_logout;
            wait_from_now(t);
        } else {
            t.st = state::idle;
        }
    }

    // A new connection logs on with the same id: the centre closes the old
    // one, without a logout.
    void replace(terminal& t) {
        {
            std::lock_guard<std::mutex> g(book_.tcp[t.index].m);
            book_.tcp[t.index].active_tag = 0;
        }
        book_.fig.replaced.fetch_add(1);
        t.old = t.cur;
        t.cur = connection{};
        if (!open(t, t.cur)) {
            t.cur = t.old;
            t.old = connection{};
            return;
        }
        t.st = state::replacing;
        wait_from_now(t);
    }

    void become_active(terminal& t) {
        t.seen_sent = t.seen_read = 0;
        wait_from_now(t);
        std::lock_guard<std::mutex> g(book_.tcp[t.index].m);
        book_.tcp[t.index].active_tag = t.cur.tag;
    }

    // One step of a terminal: true while it waits for something it is owed.
    bool step(terminal& t, bool running) {
        drain(t, t.cur);
        drain(t, t.old);
        switch (t.st) {
            case state::idle:
                if (running && chance(5) && open(t, t.cur)) {
                    t.st = state::logging_on;
                    wait_from_now(t);
                }
                return false;
            case state::logging_on:
                if (t.cur.logon_answered) {
                    t.st = state::active;
                    become_active(t);
                } else if (expired(t) || t.cur.ended) {
                    fail(t, t.cur.ended ? "closed before the logon was answered"
                                        : "no answer to the logon");
                    close_socket(t.cur);
                    t.st = state::idle;
                }
                return true;
            case state::replacing:
                if (t.cur.logon_answered && t.old.ended) {
                    close_socket(t.old);
                    t.st = state::active;
                    become_active(t);
                } else if (expired(t)) {
                    fail(t, t.old.ended ? "no answer to the replacing logon"
                                        : "the replaced connection stayed open");
                    close_socket(t.old);
                    t.st = state::active;
                    become_active(t);
                }
                return true;
            case state::awaiting_logout: {
                terminal_book& tb = book_.tcp[t.index];
                bool seen;
                {
                    std::lock_guard<std::mutex> g(tb.m);
                    seen = tb.logouts_seen >= tb.expected_logouts;
                }
                const bool closed = !t.half_closed || t.cur.ended;
                if (seen && closed) {
                    close_socket(t.cur);
                    t.st = state::idle;
                } else if (expired(t)) {
                    fail(t, seen ? "a half-closed connection was never closed"
                                 : std::string("no logout for a closed logged-on connection (") +
                                       t.end_kind + (t.end_dirty ? ", dirty)" : ", clean)"));
                    close_socket(t.cur);
                    t.st = state::idle;
                }
                return !(seen && closed);
            }
            case state::active: return active_step(t, running);
        }
        return false;
    }

    bool active_step(terminal& t, bool running) {
        terminal_book& tb = book_.tcp[t.index];
        bool lossy = false;
        const std::uint32_t read = delivered(t, t.cur.tag, &lossy);
        {
            std::lock_guard<std::mutex> g(tb.m);
            if (tb.unbound_tag == t.cur.tag) {
                // Closed quietly by the host: this connection is nobody's now.
                tb.active_tag = 0;
                close_socket(t.cur);
                t.st = state::idle;
                return false;
            }
        }
        if (t.cur.ended) {
            fail(t, "the centre closed an active connection (" + std::to_string(t.cur.end_error) +
                        ", connection " + std::to_string(t.cur.tag & 0xFFFFF) +
                        (t.cur.dirty ? ", dirty)" : ", clean)"));
            {
                std::lock_guard<std::mutex> g(tb.m);
                tb.active_tag = 0;
            }
            close_socket(t.cur);
            t.st = state::idle;
            return false;
        }
        if (read != t.seen_read || t.cur.sent != t.seen_sent) {
            t.seen_read = read;
            t.seen_sent = t.cur.sent;
            wait_from_now(t);
        }
        // A clean connection must see every frame it sent read by the host.
        bool waiting = !lossy && !t.cur.dirty && read != t.cur.sent;
        if (waiting && expired(t)) {
            fail(t, "frames of a clean connection never read: sent " + std::to_string(t.cur.sent) +
                        ", read " + std::to_string(read));
            std::lock_guard<std::mutex> g(tb.m);
            tb.conns[t.cur.tag].lossy = true;  // reported once
            waiting = false;
        }
        if (!running || !chance(20)) return waiting;
        const std::uint32_t what = pick(100);
        if (what < 60) {
            send_data(t);
        } else if (what < 72) {
            send_harmless_junk(t);
        } else if (what < 82) {
            if (t.cur.dirty) send_resync_junk(t);
        } else if (what < 92 && !waiting) {
            end_connection(t);
        } else if (what < 96 && !waiting) {
            replace(t);
        }
        return waiting;
    }

    // After the stop: every connection still open is closed by the centre.
    // Those that were logged on when the host closed all users telling them
    // got a logout answer first.
    void finish() {
        for (terminal& t : terms_) {
            doing_scope d(me_, "waiting for the centre to close its connections", t.index);
            const auto end = clock_type::now() + std::chrono::milliseconds(WAIT_MS);
            for (connection* k : {&t.cur, &t.old}) {
                while (k->sock != plat::NO_SOCKET && !k->ended && clock_type::now() < end) {
                    drain(t, *k);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (k->sock != plat::NO_SOCKET && !k->ended) fail(t, "still open after the stop");
            }
            if (t.st == state::active && c_->closed_all_telling.load()) {
                std::uint32_t told;
                {
                    std::lock_guard<std::mutex> g(book_.tcp[t.index].m);
                    told = book_.tcp[t.index].told_tag;
                }
                if (told != t.cur.tag && t.cur.logout_answers <= t.answers_at_quiesce)
                    fail(t, "no logout answer from closing all users");
            }
            close_socket(t.cur);
            close_socket(t.old);
        }
    }

    cycle* c_;
    ledger& book_;
    party& me_;
    std::mt19937 rng_;
    std::vector<terminal> terms_;
};

}  // namespace

void run_tcp_terminals(cycle* c, int first, int count, party* me) {
    plat::net_startup();
    {
        driver d(c, first, count, me);
        d.run();
    }
    plat::net_cleanup();
}

}  // namespace soak
