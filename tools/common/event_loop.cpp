// The part of the event loop that is the same on every target: the timers,
// the work posted from other threads and the turn that runs them; the
// backend waits (event_loop_backend.h).
#include "event_loop.h"

#include "event_loop_backend.h"

#include <chrono>
#include <climits>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace ev {

using clock_type = std::chrono::steady_clock;

struct loop::state {
    struct timer {
        clock_type::time_point due;
        std::chrono::milliseconds period{0};  // 0: once
        std::shared_ptr<handler> fn;
    };

    std::unique_ptr<backend> waits = backend::make();
    std::map<timer_id, timer> timers;
    std::set<std::pair<clock_type::time_point, timer_id>> by_due;
    timer_id next_timer = 1;
    bool stopping = false;  // the loop's thread only

    handler turn_end;
    std::mutex posted_lock;  // posted is filled by any thread
    std::deque<handler> posted;

    timer_id add_timer(int ms, int period_ms, handler fn) {
        const timer_id id = next_timer++;
        timer t;
        t.due = clock_type::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
        t.period = std::chrono::milliseconds(period_ms);
        t.fn = std::make_shared<handler>(std::move(fn));
        by_due.emplace(t.due, id);
        timers.emplace(id, std::move(t));
        return id;
    }

    // One at a time, so that a stop in one leaves the rest for later.
    void run_posted() {
        while (!stopping) {
            handler fn;
            {
                std::lock_guard<std::mutex> hold(posted_lock);
                if (posted.empty()) return;
                fn = std::move(posted.front());
                posted.pop_front();
            }
            fn();
        }
    }

    // The timers due now that were there before this turn: a handler that
    // sets a timer of 0 ms sees it run at the next turn, not in this one.
    void run_due_timers() {
        const clock_type::time_point now = clock_type::now();
        const timer_id newest = next_timer;
        while (!stopping && !by_due.empty() && by_due.begin()->first <= now) {
            auto first = by_due.begin();
            const timer_id id = first->second;
            if (id >= newest) break;
            by_due.erase(first);
            auto t = timers.find(id);
            std::shared_ptr<handler> fn = t->second.fn;
            if (t->second.period.count() > 0) {
                t->second.due += t->second.period;
                if (t->second.due <= now) t->second.due = now + t->second.period;
                by_due.emplace(t->second.due, id);
            } else {
                timers.erase(t);
            }
            (*fn)();
        }
    }

    // Until the next timer, rounded up so that the wait does not end early;
    // -1 when there is none.
    int wait_ms() const {
        if (by_due.empty()) return -1;
        const auto left = by_due.begin()->first - clock_type::now();
        if (left <= clock_type::duration::zero()) return 0;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }
};

loop::loop() : s_(new state) {}
loop::~loop() = default;

bool loop::ready(std::string* err) const { return s_->waits->ready(err); }

bool loop::watch(descriptor d, handler on_readable) {
    return s_->waits->watch(d, std::make_shared<handler>(std::move(on_readable)));
}

void loop::unwatch(descriptor d) { s_->waits->unwatch(d); }

loop::timer_id loop::after(int ms, handler fn) { return s_->add_timer(ms, 0, std::move(fn)); }

loop::timer_id loop::every(int ms, handler fn) {
    if (ms < 1) ms = 1;
    return s_->add_timer(ms, ms, std::move(fn));
}

void loop::cancel(timer_id id) {
    auto t = s_->timers.find(id);
    if (t == s_->timers.end()) return;
    s_->by_due.erase({t->second.due, id});
    s_->timers.erase(t);
}

void loop::post(handler fn) {
    bool first;
    {
        std::lock_guard<std::mutex> hold(s_->posted_lock);
        first = s_->posted.empty();
        s_->posted.push_back(std::move(fn));
    }
    // A wake-up is pending already when work was waiting.
    if (first) s_->waits->wake();
}

void loop::at_turn_end(handler fn) { s_->turn_end = std::move(fn); }

void loop::run() {
    s_->stopping = false;
    while (!s_->stopping) {
        s_->run_posted();
        s_->run_due_timers();
        if (s_->stopping) break;
        if (s_->turn_end) s_->turn_end();
        // The handlers of what is ready run in here.
        s_->waits->wait(s_->wait_ms(), s_->stopping);
    }
    // The last turn's end.
    if (s_->turn_end) s_->turn_end();
}

void loop::stop() { s_->stopping = true; }

void loop::run_pending() {
    s_->stopping = false;
    s_->run_posted();
    s_->run_due_timers();
    if (s_->turn_end) s_->turn_end();
    s_->stopping = true;
}

}  // namespace ev
