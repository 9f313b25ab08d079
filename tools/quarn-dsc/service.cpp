#include "service.h"

#include "param_values.h"
#include "tools/common/text.h"

#include <cstring>

namespace dsc {
namespace {

// Reads before the loop's other work gets its turn (polling and message
// modes).
constexpr int READS_PER_TURN = 256;
// The polling mode's pause when nothing waited; the blocking mode's after a
// TCP read that found nothing.
constexpr int POLL_MS = 20;

std::uint32_t net_order(const std::string& dotted) {
    std::uint32_t host = 0;
    text::parse_address(dotted, &host);
    const std::uint8_t b[4] = {std::uint8_t(host >> 24), std::uint8_t(host >> 16),
                               std::uint8_t(host >> 8), std::uint8_t(host)};
    std::uint32_t net;
    std::memcpy(&net, b, sizeof net);
    return net;
}

}  // namespace

// The reader first: its reads use the members declared after it.
service::~service() { reader_.reset(); }

bool service::start(const options& opts) {
    ack_ = opts.ack;
    tcp_ = opts.tcp;
    SelectProtocol(opts.tcp ? PROTOCOL_TCP : PROTOCOL_UDP);
    SetWorkMode(opts.mode);
    SetIdleTimeout(opts.idle_timeout);
    SetAddressLogonLimit(opts.logons_per_address);
    SetLogonDeadline(opts.logon_deadline);
    // A second address of a prefix already held is refused: it is hidden anyway.
    for (const std::string& h : opts.hidden) AddFilterIP(net_order(h));
    if (!opts.bind.empty()) SetCustomIP(net_order(opts.bind));
    quarn_window w = nullptr;
    if (opts.mode == WORK_MODE_MESSAGE) {
        // A notification says that frames wait: all are read, not one per
        // notification, so that a frame whose notification was lost (a
        // full message queue) is not left unread.
        window_ = std::make_unique<host_window>(loop_, [this] {
            if (reading_) drain();
        });
        w = window_->handle();
    }
    // Large enough for every text of the library (see the header).
    char report[2048] = {0};
    if (start_gprs_server(w, READ_MESSAGE, opts.port, report) != 0) {
        out_.start_failed(opts, report);
        window_.reset();
        return false;
    }
    running_ = true;
    reading_ = true;
    blocking_ = opts.mode == WORK_MODE_BLOCKING;
    out_.started(opts, report);
    if (opts.mode == WORK_MODE_NONBLOCKING) poll_timer_ = loop_.after(0, [this] { poll(); });
    // The blocking read waits on the reader's thread, where no turn of the
    // loop ends: its record is written at once.
    if (opts.mode == WORK_MODE_BLOCKING)
        reader_ = std::make_unique<blocking_reader>(
            [this] {
                const bool took = read_one();
                out_.flush();
                return took;
            },
            opts.tcp ? POLL_MS : 0);
    return true;
}

int service::read_batch() {
    int taken = 0;
    while (taken < READS_PER_TURN && read_one()) ++taken;
    return taken;
}

void service::poll() {
    if (!reading_) return;
    poll_timer_ = loop_.after(read_batch() == 0 ? POLL_MS : 0, [this] { poll(); });
}

void service::drain() {
    // A full batch may leave frames behind: the next turn goes on, after
    // the loop's other work (notifications that come meanwhile find less).
    if (read_batch() == READS_PER_TURN && drain_timer_ == 0)
        drain_timer_ = loop_.after(0, [this] {
            drain_timer_ = 0;
            if (reading_) drain();
        });
}

void service::end_reading() {
    if (reader_) reader_->end_reading();
}

void service::stop_reading() {
    reading_ = false;
    reader_.reset();
    loop_.cancel(poll_timer_);
    poll_timer_ = 0;
    loop_.cancel(drain_timer_);
    drain_timer_ = 0;
}

void service::stop(const std::string& reason) {
    if (!running_) return;
    running_ = false;
    stop_reading();
    refusals_.flush_all();
    char text[256] = {0};
    stop_gprs_server(text);
    window_.reset();
    out_.stopped(reason, text);
}

bool service::read_one() {
    data_record rec;
    char message[256] = {0};
    const bool ack = ack_;
    // A keeper that acknowledges does so once the record is kept.
    const bool keeper_acks = keeper_ && keeper_->acknowledges();
    const int r = do_read_proc(&rec, message, ack && !keeper_acks ? 1 : 0);
    // Who was refused and why: one counted line per source (refusals.h).
    refusal_info why;
    const bool refusal = refusal_in(rec, r, &why);
    if (refusal) refusals_.add(why, output::id_text(rec.user_id, sizeof rec.user_id));
    if (r == 0 && rec.type == 0) return refusal;
    if (r != 0) {
        // Nothing waiting is no news in the polling and message modes.
        if (refusal) return true;
        if (std::strstr(message, "errorcode:10035")) return false;
        out_.read_error(message[0] ? message : "the read failed without a text");
        return true;
    }
    // A parameter reply's values, while the library holds them.
    output::param_values values;
    const output::param_values* params = nullptr;
    if (rec.type == FRAME_PARAM_READ_REPLY) {
        values = reply_values();
        params = &values;
        std::lock_guard<std::mutex> hold(reply_lock_);
        reply_.user = output::id_text(rec.user_id, sizeof rec.user_id);
        reply_.time = output::field(rec.recv_time, sizeof rec.recv_time);
        reply_.values = values;
    }
    user_info u;
    const bool known = get_user_info(rec.user_id, &u) == 0;
    const user_info* user = known ? &u : nullptr;
    if (keeper_ && !keeper_->keep(rec, user, params, ack)) return true;
    const bool refused = output::is_refused_logon(rec, user);
    if (!refused)
        out_.record(rec, user, params);
    else if (!refusal)
        out_.logon_refused(rec);  // (the refusal line said it)
    if (listener_) listener_(rec, user, params);
    if (keeper_ && rec.type == FRAME_LOGON && !refused) {
        const std::string id(rec.user_id, strnlen(rec.user_id, sizeof rec.user_id));
        // The blocking mode reads on a thread of its own; the keeper's
        // work after a logon is the loop's.
        if (blocking_)
            loop_.post([this, id] { with_library([&] { keeper_->logged_on(id); }); });
        else
            keeper_->logged_on(id);
    }
    return true;
}

param_reply service::last_param_reply() const {
    std::lock_guard<std::mutex> hold(reply_lock_);
    return reply_;
}

void service::with_library(const std::function<void()>& fn) {
    if (reader_)
        reader_->with_library(fn);
    else
        fn();
}

}  // namespace dsc
