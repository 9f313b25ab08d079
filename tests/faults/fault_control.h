// The fault injector of the test-only copies of the library (quarn_dll_faults
// and quarn_static_faults, Linux): the system calls below the platform
// layer fail by a plan, and tests set the plan and read what was injected.
//
// A plan is one line of comma-separated settings (the same in QUARN_FAULTS,
// read at the first call, and in quarn_fault_plan):
//   seed=N          the decisions' seed (default 1)
//   every=N         every Nth call fails            (one of these three)
//   share=P         a seeded P per cent of them
//   once=K          the Kth call only
//   calls=A+B...    which calls count: recv recvfrom send sendto accept
//                   poll epoll_wait (default all)
//   faults=A+B...   how they fail: eintr eagain short econnreset enobufs
//                   emfile econnaborted, or the groups transparent and
//                   visible (default transparent)
// Calls are numbered from 1 in the order they are made, over all threads.
// A call that the plan fails gets one of the faults that both the plan and
// the call allow, picked from the seed and its number. So a seed replays
// the plan exactly: which call numbers fail and how; with several threads
// the order of the calls can differ from run to run.
//
// The faults each call can get, as the system gives them:
//   recv        eintr eagain short econnreset enobufs
//   recvfrom    eintr eagain econnreset enobufs
//   send        eintr eagain short econnreset enobufs
//   sendto      eintr eagain enobufs
//   accept      eintr emfile enobufs econnaborted
//   poll, epoll_wait   eintr
// A failed call does nothing (the bytes, the datagram, the connection stay
// for the next call). A short read takes 1 to 16 bytes, a short write
// sends part of what it was given, never twice running on one thread and
// socket (the kernel has room for the rest by the next send).
// transparent: what the library must absorb without a trace: eintr
// everywhere, eagain and short on recv, short on send, emfile enobufs and
// econnaborted on accept (the connection is taken on the next try).
// visible: the rest, which the host must see reported as specified.
#pragma once

#include <cstdint>

namespace faults {

enum call : int { RECV, RECVFROM, SEND, SENDTO, ACCEPT, POLL, EPOLL_WAIT, CALLS };
enum kind : int {
    EINTR_F,
    EAGAIN_F,
    SHORT_F,
    ECONNRESET_F,
    ENOBUFS_F,
    EMFILE_F,
    ECONNABORTED_F,
    KINDS
};

struct counts {
    std::uint64_t calls[CALLS];            // calls made that the plan counts
    std::uint64_t injected[CALLS][KINDS];  // faults given
    // The number of the first call the plan fails: a run that made fewer
    // calls was given none, by design (0 when no plan is set).
    std::uint64_t first_failing;
};

}  // namespace faults

#define QUARN_FAULT_API extern "C" __attribute__((visibility("default")))

// Sets the plan ("" for none) and clears the counts: 0, or -1 (the plan
// stays as it was) with the reason in error (when given, at least 200 bytes).
QUARN_FAULT_API int quarn_fault_plan(const char* plan, char* error);
QUARN_FAULT_API void quarn_fault_counts(faults::counts* out);
// "N faults in M calls (recv eintr 3, ...)" into out of size bytes.
QUARN_FAULT_API void quarn_fault_summary(char* out, int size);
// The plan in force, as given ("" when none), into out of size bytes.
QUARN_FAULT_API void quarn_fault_plan_text(char* out, int size);
