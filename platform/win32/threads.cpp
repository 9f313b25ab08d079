// Threads, park/unpark, locks and sleep on Windows.
#include "platform/platform.h"

#include <windows.h>
#include <process.h>

#include <new>

namespace plat {

struct thread {
    HANDLE handle;
    thread_fn fn;
    void* arg;
};

namespace {

unsigned __stdcall thread_main(void* p) {
    thread* t = static_cast<thread*>(p);
    t->fn(t->arg);
    return 0;
}

}  // namespace

thread* thread_start(thread_fn fn, void* arg, std::size_t stack_bytes) {
    thread* t = new (std::nothrow) thread{};
    if (!t) return nullptr;
    t->fn = fn;
    t->arg = arg;
    // STACK_SIZE_PARAM_IS_A_RESERVATION: the size reserves address space;
    // pages are committed as the stack grows.
    uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), thread_main, t,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == 0) {
        delete t;
        return nullptr;
    }
    t->handle = reinterpret_cast<HANDLE>(h);
    return t;
}

bool thread_join(thread* t, int timeout_ms) {
    if (!t) return true;
    DWORD wait = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    if (WaitForSingleObject(t->handle, wait) != WAIT_OBJECT_0) return false;
    CloseHandle(t->handle);
    delete t;
    return true;
}

// An auto-reset event is exactly a park permit: a SetEvent before the wait
// lets the wait return at once, and several count as one.
struct parker {
    HANDLE event;
};

parker* parker_create() {
    HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!e) return nullptr;
    parker* p = new (std::nothrow) parker{e};
    if (!p) CloseHandle(e);
    return p;
}

void parker_destroy(parker* p) {
    if (!p) return;
    CloseHandle(p->event);
    delete p;
}

void park(parker* p) { WaitForSingleObject(p->event, INFINITE); }

bool park_for(parker* p, int timeout_ms) {
    return WaitForSingleObject(p->event, static_cast<DWORD>(timeout_ms)) == WAIT_OBJECT_0;
}

void unpark(parker* p) { SetEvent(p->event); }

struct lock {
    CRITICAL_SECTION cs;
};

lock* lock_create() {
    lock* l = new (std::nothrow) lock;
    if (l) InitializeCriticalSection(&l->cs);
    return l;
}

void lock_destroy(lock* l) {
    if (!l) return;
    DeleteCriticalSection(&l->cs);
    delete l;
}

void lock_acquire(lock* l) { EnterCriticalSection(&l->cs); }
void lock_release(lock* l) { LeaveCriticalSection(&l->cs); }

void sleep_ms(int ms) { Sleep(ms > 0 ? static_cast<DWORD>(ms) : 0); }

}  // namespace plat
