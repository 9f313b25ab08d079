/*
 * Turns refusals into operator lines for each address and reason, holding back quick repeats as
 * counts. A refusal found in a read's record goes to add, which either prints it at once or adds
 * it to a waiting count and sees that a check is armed. The check runs on the loop's thread,
 * prints the counts whose second has passed and is armed again while others wait. The map of
 * sources is shared between threads and touched only under lock_; lines are written after it is
 * released.
 */
#include "refusals.h"

#include "record_view.h"
#include "tools/common/text.h"

#include <cstring>
#include <vector>

namespace dsc {
namespace {

constexpr auto LINE_EVERY = std::chrono::seconds(1);
// While counts wait, they are looked at this often.
constexpr int CHECK_MS = 250;
// Sources remembered at most; those beyond are counted under address 0.
constexpr std::size_t MAX_SOURCES = 4096;

struct reason_text {
    std::uint8_t code;
    const char* name;
    const char* words;
};

const reason_text k_reasons[] = {
    {REFUSED_MALFORMED, "malformed", "not a frame of the protocol (Error packet)"},
    {REFUSED_BY_TYPE, "by-type", "a logon of a wrong length or a notice without its end byte"},
    {REFUSED_WRONG_ID, "wrong-id",
     "a frame this connection may not send (before its logon only a logon, after it only its own "
     "id)"},
    {REFUSED_NOT_ONLINE, "not-online", "a parameter reply from a user that is not online"},
    {REFUSED_TABLE_FULL, "table-full", "the user table is full: every entry is online"},
    {REFUSED_ADDRESS_LIMIT, "address-limit",
     "a logon over the limit of users online from one address (--logons-per-address)"},
    {REFUSED_SLOTS_FULL, "slots-full", "every connection slot is busy: the connection was closed"},
    {REFUSED_NO_LOGON, "no-logon",
     "no logon within the deadline (--logon-deadline): the connection was closed"},
    {REFUSED_NO_FRAME, "no-frame", "bytes that are no frame, dropped"},
    {REFUSED_SHORT, "short", "a datagram shorter than a frame"},
};

const reason_text* find_reason(std::uint8_t code) {
    for (const reason_text& r : k_reasons)
        if (r.code == code) return &r;
    return nullptr;
}

}  // namespace

bool refusal_in(const data_record& rec, std::int32_t result, refusal_info* out) {
    // A data record's bytes are its payload; the others carry a refusal
    // only where the header says.
    const bool may_carry = result != 0 ? true : rec.type == 0 || rec.type == FRAME_LOGON;
    if (!may_carry) return false;
    std::memcpy(out, rec.data, sizeof *out);
    // With result 0 a logon counts as refused only for REFUSED_TABLE_FULL; other bytes in that
    // place are not taken for a reason. By then out is already overwritten, so a caller may use it
    // only after true.
    if (result == 0 && rec.type == FRAME_LOGON && out->reason != REFUSED_TABLE_FULL) return false;
    return out->reason != 0;
}

const char* refusal_words(std::uint8_t reason) {
    const reason_text* r = find_reason(reason);
    return r ? r->words : "refused for a reason this program does not know";
}

const char* refusal_name(std::uint8_t reason) {
    const reason_text* r = find_reason(reason);
    return r ? r->name : "unknown";
}

refusal_lines::~refusal_lines() { loop_.cancel(timer_); }

void refusal_lines::add(const refusal_info& info, const std::string& user) {
    const clock::time_point now = clock::now();
    bool now_line = false;
    source copy;
    {
        std::lock_guard<std::mutex> hold(lock_);
        key k{info.addr, info.reason};
        // A full map takes no new address: the newcomer shares the address 0 entry of its reason,
        // so the map can pass MAX_SOURCES only by those shared entries.
        if (sources_.size() >= MAX_SOURCES && !sources_.count(k)) k.first = 0;
        auto found = sources_.find(k);
        // Decided before sources_[k] below creates the entry, which would make a new source look
        // like a known one. A waiting count also bars an immediate line, so that the refusal joins
        // that count.
        const bool quiet = found == sources_.end() || (found->second.waiting == 0 &&
                                                       now - found->second.last_line >= LINE_EVERY);
        source& s = sources_[k];
        s.last = info;
        if (k.first == 0) s.last.addr = 0, s.last.port = 0;
        s.user = user;
        if (quiet) {
            s.last_line = now;
            copy = s;
            now_line = true;
        } else {
            // For example, after a line at 0 s, refusals of count 1 at 0.1, 0.2 and 0.3 s wait as
            // 3, and the check at about 1.1 s prints them.
            s.waiting += info.count;
        }
    }
    if (now_line)
        line(copy, info.count);
    else if (!armed_.exchange(true))
        loop_.post([this] { arm(); });  // one post a flush
}

void refusal_lines::arm() {
    timer_ = loop_.after(CHECK_MS, [this] {
        // Cleared before the flush: a refusal added once the flush has looked at the map then arms
        // a new check. Cleared afterwards, its count could be left waiting.
        armed_.store(false);
        flush(false);
    });
}

void refusal_lines::flush_all() { flush(true); }

void refusal_lines::flush(bool all) {
    const clock::time_point now = clock::now();
    std::vector<std::pair<source, std::uint32_t>> due;
    bool waiting = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto i = sources_.begin(); i != sources_.end();) {
            source& s = i->second;
            const bool second_over = now - s.last_line >= LINE_EVERY;
            if (s.waiting > 0 && (all || second_over)) {
                due.emplace_back(s, s.waiting);
                s.waiting = 0;
                s.last_line = now;
            } else if (s.waiting == 0 && now - s.last_line >= 2 * LINE_EVERY) {
                i = sources_.erase(i);  // quiet again: its next refusal shows at once
                continue;
            }
            waiting = waiting || s.waiting > 0;
            ++i;
        }
    }
    for (const auto& d : due) line(d.first, d.second);
    if (waiting && !armed_.exchange(true)) arm();
}

void refusal_lines::line(const source& s, std::uint32_t count) {
    const refusal_info& r = s.last;
    std::string peer = "-";
    // The shared entry of a full map has address 0 too, so its peer shows as - or as several
    // addresses, beside the user seen last.
    if (r.addr != 0)
        peer = text::address(r.addr) + ":" + std::to_string(r.port);
    else if (r.reason == REFUSED_SLOTS_FULL || r.reason == REFUSED_NO_LOGON ||
             r.reason == REFUSED_NO_FRAME)
        peer = "several addresses";
    output::fields f;
    f.text("user", s.user)
        .text("peer", peer)
        .text("reason", refusal_name(r.reason))
        .number("code", r.reason)
        .text("text", refusal_words(r.reason))
        .number("count", count);
    std::string readable =
        (s.user.empty() ? "-" : s.user) + "  refused  " + peer + "  " + refusal_words(r.reason);
    if (count > 1) readable += "  (" + std::to_string(count) + " since the last line)";
    out_.service_event("refused", f, readable);
    if (listener_) listener_(output::json_object("refused", output::now(), "", f));
}

}  // namespace dsc
