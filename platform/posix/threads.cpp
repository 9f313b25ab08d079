// Threads, park/unpark, locks and sleep on POSIX.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <limits.h>
#include <new>
#include <pthread.h>

namespace plat {

// Wraps pthreads behind small heap records whose pointers the caller holds. thread_start passes a
// record to the new thread through thread_main, and thread_join frees it once the thread has
// ended. A parker is a mutex, a condition and one permit: unpark sets the permit, park and
// park_for consume it, so a wake-up that comes before the wait is not lost. Timed waits take
// absolute deadlines from deadline_after, on the clock their wait measures against.
struct thread {
    pthread_t id;
    thread_fn fn;
    void* arg;
};

namespace {

void* thread_main(void* p) {
    thread* t = static_cast<thread*>(p);
    t->fn(t->arg);
    return nullptr;
}

// ms must not be negative, as only an excess of nanoseconds is carried: 1500 ms after 10.7 s gives
// 11 s and 1200000000 ns, then 12 s and 200000000 ns.
timespec deadline_after(clockid_t clock, int ms) {
    timespec ts;
    clock_gettime(clock, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

}  // namespace

thread* thread_start(thread_fn fn, void* arg, std::size_t stack_bytes) {
    thread* t = new (std::nothrow) thread{};
    if (!t) return nullptr;
    t->fn = fn;
    t->arg = arg;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack_bytes > 0) {
        const std::size_t min_stack = static_cast<std::size_t>(PTHREAD_STACK_MIN);
        // pthread_attr_setstacksize refuses a size below the minimum, and the default would stay
        // in force; a request of 0 asks for that default.
        if (stack_bytes < min_stack) stack_bytes = min_stack;
        pthread_attr_setstacksize(&attr, stack_bytes);
    }
    // The new thread inherits the mask in force here: all but the signals
    // of a fault, which must reach the thread that caused them.
    sigset_t all, before;
    sigfillset(&all);
    const int faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};
    for (int fault : faults) sigdelset(&all, fault);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    int r = pthread_create(&t->id, &attr, thread_main, t);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    pthread_attr_destroy(&attr);
    // No thread was made, so nothing else holds the record.
    if (r != 0) {
        delete t;
        return nullptr;
    }
    return t;
}

bool thread_join(thread* t, int timeout_ms) {
    if (!t) return true;
    int r;
    if (timeout_ms < 0) {
        r = pthread_join(t->id, nullptr);
    } else {
        // pthread_timedjoin_np measures against the realtime clock.
        timespec ts = deadline_after(CLOCK_REALTIME, timeout_ms);
        r = pthread_timedjoin_np(t->id, nullptr, &ts);
    }
    // After a timeout the record stays valid and the caller may join again; after true the pointer
    // is dead.
    if (r != 0) return false;
    delete t;
    return true;
}

struct parker {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool permit;
};

parker* parker_create() {
    parker* p = new (std::nothrow) parker{};
    if (!p) return nullptr;
    pthread_mutex_init(&p->mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // park_for computes its deadline on this same clock, so the two must change together.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&p->cond, &attr);
    pthread_condattr_destroy(&attr);
    p->permit = false;
    return p;
}

void parker_destroy(parker* p) {
    if (!p) return;
    pthread_cond_destroy(&p->cond);
    pthread_mutex_destroy(&p->mutex);
    delete p;
}

void park(parker* p) {
    pthread_mutex_lock(&p->mutex);
    while (!p->permit) pthread_cond_wait(&p->cond, &p->mutex);
    p->permit = false;
    pthread_mutex_unlock(&p->mutex);
}

bool park_for(parker* p, int timeout_ms) {
    // Fixed once before the loop, so spurious wake-ups do not lengthen the wait.
    timespec ts = deadline_after(CLOCK_MONOTONIC, timeout_ms);
    pthread_mutex_lock(&p->mutex);
    while (!p->permit) {
        if (pthread_cond_timedwait(&p->cond, &p->mutex, &ts) == ETIMEDOUT) break;
    }
    // Read under the mutex rather than taken from the wait's result: a permit set just as the time
    // ran out still counts.
    const bool woken = p->permit;
    p->permit = false;
    pthread_mutex_unlock(&p->mutex);
    return woken;
}

void unpark(parker* p) {
    pthread_mutex_lock(&p->mutex);
    // A flag, not a count: two unparks before a park release only one park.
    p->permit = true;
    pthread_cond_signal(&p->cond);
    pthread_mutex_unlock(&p->mutex);
}

struct lock {
    pthread_mutex_t mutex;
};

// Held for a few copies at most: a waiter spins a little before it sleeps,
// which spares most of the sleeps and wake-ups when threads meet on it.
lock* lock_create() {
    lock* l = new (std::nothrow) lock{};
    if (!l) return nullptr;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&l->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return l;
}

void lock_destroy(lock* l) {
    if (!l) return;
    pthread_mutex_destroy(&l->mutex);
    delete l;
}

void lock_acquire(lock* l) { pthread_mutex_lock(&l->mutex); }
void lock_release(lock* l) { pthread_mutex_unlock(&l->mutex); }

void sleep_ms(int ms) {
    if (ms <= 0) return;
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the time left into ts, so an interrupted sleep goes on instead of starting
    // over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace plat
