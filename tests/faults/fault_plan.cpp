// The plan of the fault injector: parsed once, kept immutable while calls
// read it (a new plan is a new object; the old ones stay, a few per
// process, all held by g_plans), and the counts.
#include "fault_plan.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace faults {
namespace {

// Indexed by the call enum, so the order here must follow it: parse turns a name into an
// enumerator through its position, and the summary goes the other way.
const char* const CALL_NAMES[CALLS] = {"recv",   "recvfrom", "send",      "sendto",
                                       "accept", "poll",     "epoll_wait"};
// In the order of the kind enum, for the same reason.
const char* const KIND_NAMES[KINDS] = {"eintr",   "eagain", "short",       "econnreset",
                                       "enobufs", "emfile", "econnaborted"};

// Sets of calls and sets of faults are both held as masks with one bit per enumerator.
constexpr unsigned bit(int k) { return 1u << k; }

// The faults each call can get (fault_control.h).
const unsigned ALLOWED[CALLS] = {
    bit(EINTR_F) | bit(EAGAIN_F) | bit(SHORT_F) | bit(ECONNRESET_F) | bit(ENOBUFS_F),  // recv
    bit(EINTR_F) | bit(EAGAIN_F) | bit(ECONNRESET_F) | bit(ENOBUFS_F),                 // recvfrom
    bit(EINTR_F) | bit(EAGAIN_F) | bit(SHORT_F) | bit(ECONNRESET_F) | bit(ENOBUFS_F),  // send
    bit(EINTR_F) | bit(EAGAIN_F) | bit(ENOBUFS_F),                                     // sendto
    bit(EINTR_F) | bit(EMFILE_F) | bit(ENOBUFS_F) | bit(ECONNABORTED_F),               // accept
    bit(EINTR_F),                                                                      // poll
    bit(EINTR_F),                                                                      // epoll_wait
};

// What the library must absorb without a trace, by call.
const unsigned TRANSPARENT[CALLS] = {
    bit(EINTR_F) | bit(EAGAIN_F) | bit(SHORT_F),                          // recv
    bit(EINTR_F),                                                         // recvfrom
    bit(EINTR_F) | bit(SHORT_F),                                          // send
    bit(EINTR_F),                                                         // sendto
    bit(EINTR_F) | bit(EMFILE_F) | bit(ENOBUFS_F) | bit(ECONNABORTED_F),  // accept
    bit(EINTR_F),                                                         // poll
    bit(EINTR_F),                                                         // epoll_wait
};

enum class when { every, share, once };

// Filled in by parse and not changed once it is published in g_plan, so threads read it without a
// lock.
struct plan {
    std::string text;
    std::uint64_t seed = 1;
    when rule = when::every;
    std::uint64_t n = 0;  // every N, share in hundredths of a per cent, once K
    // Every call by default: with seven calls this is 127, bits 0 to 6.
    unsigned calls = (1u << CALLS) - 1;
    // 0 for a call the plan does not count, and also where none of the faults asked for can happen
    // to that call.
    unsigned kinds[CALLS] = {};  // per call: the faults the plan gives
    // Stays 0 when the rule hits none of the first 1000000 numbers.
    std::uint64_t first_failing = 0;
};

// Null means no plan: calls then go through uncounted.
std::atomic<const plan*> g_plan{nullptr};
// Every plan made; never freed, since a call may still read an old one.
std::mutex g_plans_lock;
// Allocated and never deleted, so no destructor runs at exit while another thread may still be
// using it.
std::vector<plan*>* const g_plans = new std::vector<plan*>;
std::atomic<bool> g_env_read{false};
// The numbers given out so far, shared by all threads and all counted calls; the next call gets
// this plus one.
std::atomic<std::uint64_t> g_number{0};
std::atomic<std::uint64_t> g_calls[CALLS];
std::atomic<std::uint64_t> g_injected[CALLS][KINDS];

std::uint64_t mix(std::uint64_t x) {  // splitmix64
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A pure function of seed, number and what, which is why a seed replays. what sits in the top byte
// and separates independent draws for one call: 0 whether it fails, 1 which fault, 2 the length of
// a short transfer.
std::uint64_t draw(const plan& p, std::uint64_t number, std::uint64_t what) {
    return mix(mix(p.seed ^ (what << 56)) ^ number);
}

// Looks at the number alone, not at which call it is. With every=3, calls 3, 6 and 9 fail; with
// share=25, n is 2500 and a call fails when its draw modulo 10000 is below that. parse refuses 0,
// so the modulo never divides by zero.
bool fails(const plan& p, std::uint64_t number) {
    switch (p.rule) {
        case when::every: return number % p.n == 0;
        case when::share: return draw(p, number, 0) % 10000 < p.n;
        case when::once: return number == p.n;
    }
    return false;
}

int index_of(const char* const* names, int count, const std::string& name) {
    for (int i = 0; i < count; ++i)
        if (name == names[i]) return i;
    return -1;
}

bool number_of(const std::string& v, std::uint64_t* out) {
    // strtoull would accept leading blanks and a sign; only plain digits get past this check.
    if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = std::strtoull(v.c_str(), nullptr, 10);
    return true;
}

// The plan of text, or null with the reason in error.
plan* parse(const char* text, std::string* error) {
    plan* p = new plan;
    p->text = text;
    bool have_rule = false;
    unsigned kinds_asked = 0;
    bool transparent = true, visible = false;  // the default: transparent
    std::string rest = text;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string item = rest.substr(0, comma);
        // A comma at the very end leaves rest empty and is accepted; an empty item between two
        // commas matches no key and is refused.
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        const std::size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        std::uint64_t v = 0;
        // A known key with a bad value, or a second rule after the first, fails its condition and
        // falls through to the "cannot use" error at the end of the chain.
        if (key == "seed" && number_of(value, &v)) {
            p->seed = v;
        } else if ((key == "every" || key == "share" || key == "once") && number_of(value, &v) &&
                   v > 0 && !have_rule && (key != "share" || v <= 100)) {
            p->rule = key == "every" ? when::every : key == "share" ? when::share : when::once;
            // Kept in hundredths of a per cent, the scale fails compares with: share=5 becomes 500
            // of 10000.
            p->n = key == "share" ? v * 100 : v;
            have_rule = true;
        } else if (key == "calls" || key == "faults") {
            unsigned set = 0;
            bool t = false, vis = false;
            // The added plus ends the last name like the others: "recv+send" becomes "recv+send+"
            // and yields two names. An empty value yields one empty name, which is refused.
            std::string names = value + "+";
            for (std::size_t at; (at = names.find('+')) != std::string::npos;
                 names.erase(0, at + 1)) {
                const std::string name = names.substr(0, at);
                const int i = key == "calls" ? index_of(CALL_NAMES, CALLS, name)
                                             : index_of(KIND_NAMES, KINDS, name);
                if (i >= 0) {
                    set |= bit(i);
                } else if (key == "faults" && name == "transparent") {
                    t = true;
                } else if (key == "faults" && name == "visible") {
                    vis = true;
                } else {
                    *error =
                        "no " + std::string(key == "calls" ? "call" : "fault") + " '" + name + "'";
                    delete p;
                    return nullptr;
                }
            }
            if (key == "calls") {
                p->calls = set;
            } else {
                // Replaces the default as a whole: faults=eagain turns the transparent group off
                // unless it is named too, as in faults=transparent+eagain.
                kinds_asked = set;
                transparent = t;
                visible = vis;
            }
        } else {
            *error = "cannot use '" + item + "'";
            delete p;
            return nullptr;
        }
    }
    if (!have_rule) {
        *error = "no every=, share= or once=";
        delete p;
        return nullptr;
    }
    for (int c = 0; c < CALLS; ++c) {
        // Single faults are cut down to what the call can give: faults=emfile leaves recv with
        // none and accept with one.
        unsigned k = kinds_asked & ALLOWED[c];
        if (transparent) k |= TRANSPARENT[c];
        if (visible) k |= ALLOWED[c] & ~TRANSPARENT[c];
        p->kinds[c] = (p->calls & bit(c)) ? k : 0;
    }
    // Runs the same test the calls will meet, so every=7 gives 7 and once=40 gives 40. The bound
    // ends the search for a rule that fires very late.
    for (std::uint64_t number = 1; number <= 1000000 && !p->first_failing; ++number)
        if (fails(*p, number)) p->first_failing = number;
    std::lock_guard<std::mutex> hold(g_plans_lock);
    g_plans->push_back(p);
    return p;
}

void clear_counts() {
    g_number.store(0);
    for (int c = 0; c < CALLS; ++c) {
        g_calls[c].store(0);
        for (int k = 0; k < KINDS; ++k) g_injected[c][k].store(0);
    }
}

// The first caller parses QUARN_FAULTS inside the initializer of a local static, which runs once
// while other threads arriving here wait for it. After that the flag alone skips the block.
const plan* current() {
    if (!g_env_read.load(std::memory_order_acquire)) {
        static const bool read = [] {
            const char* text = std::getenv("QUARN_FAULTS");
            if (text && *text) {
                std::string error;
                plan* p = parse(text, &error);
                if (!p) {
                    std::fprintf(stderr, "faults: QUARN_FAULTS='%s': %s\n", text, error.c_str());
                    // An unusable plan ends the process, since a run without faults would look
                    // like a passed one.
                    std::abort();
                }
                g_plan.store(p);
            }
            // Set after g_plan, with release against the acquire above, so a thread that sees the
            // flag also sees the plan.
            g_env_read.store(true, std::memory_order_release);
            return true;
        }();
        (void)read;
    }
    return g_plan.load();
}

int popcount(unsigned v) {
    int n = 0;
    // Each step clears the lowest set bit, so the loop runs once per bit.
    for (; v; v &= v - 1) ++n;
    return n;
}

}  // namespace

decision next(call c, bool allowed_short) {
    const plan* p = current();
    // Calls outside the plan take no number, so they do not shift which of the counted ones fail.
    if (!p || !(p->calls & bit(c))) return {false, EINTR_F, 0};
    g_calls[c].fetch_add(1);
    // fetch_add hands each call its own number, even when threads race.
    const std::uint64_t number = g_number.fetch_add(1) + 1;
    if (!fails(*p, number)) return {false, EINTR_F, 0};
    unsigned kinds = p->kinds[c];
    if (!allowed_short) kinds &= ~bit(SHORT_F);
    // The number stays used although nothing is injected, so later calls keep theirs.
    if (!kinds) return {false, EINTR_F, 0};
    // Picks the position among the set bits. With eintr and short set (bits 0 and 2) and a pick of
    // 1, the loop passes bit 0, skips the clear bit 1 and stops at bit 2, short.
    int pick = static_cast<int>(draw(*p, number, 1) % static_cast<std::uint64_t>(popcount(kinds)));
    int k = 0;
    for (;; ++k)
        if ((kinds & bit(k)) && pick-- == 0) break;
    g_injected[c][k].fetch_add(1);
    return {true, static_cast<kind>(k), draw(*p, number, 2)};
}

}  // namespace faults

QUARN_FAULT_API int quarn_fault_plan(const char* text, char* error) {
    faults::current();  // QUARN_FAULTS first, so that it cannot replace this plan later
    if (!text || !*text) {
        faults::g_plan.store(nullptr);
        faults::clear_counts();
        return 0;
    }
    std::string why;
    faults::plan* p = faults::parse(text, &why);
    if (!p) {
        if (error) std::snprintf(error, 200, "%s", why.c_str());
        return -1;
    }
    // No plan is in force while the counts are cleared, so a call that looks for one meanwhile
    // takes no number; numbering under the new plan then starts from 1.
    faults::g_plan.store(nullptr);
    faults::clear_counts();
    faults::g_plan.store(p);
    return 0;
}

// The counters are loaded one by one, so figures taken while calls are running may not match each
// other exactly.
QUARN_FAULT_API void quarn_fault_counts(faults::counts* out) {
    const faults::plan* p = faults::current();
    for (int c = 0; c < faults::CALLS; ++c) {
        out->calls[c] = faults::g_calls[c].load();
        for (int k = 0; k < faults::KINDS; ++k)
            out->injected[c][k] = faults::g_injected[c][k].load();
    }
    out->first_failing = p ? p->first_failing : 0;
}

QUARN_FAULT_API void quarn_fault_summary(char* out, int size) {
    faults::counts n;
    quarn_fault_counts(&n);
    std::string text;
    std::uint64_t calls = 0, injected = 0;
    for (int c = 0; c < faults::CALLS; ++c) {
        calls += n.calls[c];
        for (int k = 0; k < faults::KINDS; ++k) {
            if (!n.injected[c][k]) continue;
            injected += n.injected[c][k];
            text += std::string(text.empty() ? "" : ", ") + faults::CALL_NAMES[c] + " " +
                    faults::KIND_NAMES[k] + " " + std::to_string(n.injected[c][k]);
        }
    }
    // For example "3 faults in 40 calls (recv eintr 2, send short 1)"; the brackets are left out
    // when nothing was injected.
    text = std::to_string(injected) + " faults in " + std::to_string(calls) + " calls" +
           (text.empty() ? "" : " (" + text + ")");
    std::snprintf(out, static_cast<std::size_t>(size), "%s", text.c_str());
}

QUARN_FAULT_API void quarn_fault_plan_text(char* out, int size) {
    const faults::plan* p = faults::current();
    std::snprintf(out, static_cast<std::size_t>(size), "%s", p ? p->text.c_str() : "");
}
