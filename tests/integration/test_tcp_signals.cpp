// Signals that the host takes with a handler of its own, installed without
// SA_RESTART: sent to each of the library's threads and to the process, they
// change nothing for the TCP service; and the library's threads, over TCP
// and UDP, never take a signal sent to the process. A binary of its own: it
// installs a signal handler. (That an interrupted call is made again is
// checked by tests/faults, which interrupts every call of the library.)
#include "host_window.h"
#include "tcp_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;

using Signals = TcpService;

std::atomic<int> g_taken{0};
std::atomic<pid_t> g_taken_by{0};
void on_signal(int) {
    g_taken_by.store(static_cast<pid_t>(syscall(SYS_gettid)));
    g_taken.fetch_add(1);
}

// The ids of the process's threads now.
std::set<pid_t> thread_ids() {
    std::set<pid_t> ids;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return ids;
    while (dirent* e = readdir(tasks))
        if (e->d_name[0] != '.') ids.insert(static_cast<pid_t>(std::stol(e->d_name)));
    closedir(tasks);
    return ids;
}

// SIGUSR1 taken by on_signal, without SA_RESTART, and blocked in this
// thread; at the end, pending ones are discarded and all is as before.
class usr1_handler {
public:
    usr1_handler() {
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGUSR1, &sa, &before_);
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &usr1, &mask_before_);
    }
    ~usr1_handler() {
        signal(SIGUSR1, SIG_IGN);  // discards what is pending, in every thread
        pthread_sigmask(SIG_SETMASK, &mask_before_, nullptr);
        sigaction(SIGUSR1, &before_, nullptr);
    }

private:
    struct sigaction before_ {};
    sigset_t mask_before_;
};

TEST_F(Signals, SignalsToTheLibrarysThreadsAndToTheProcessChangeNothing) {
    const std::set<pid_t> own = thread_ids();  // the test's (and a sanitizer's)
    host_window window;
    start(WORK_MODE_MESSAGE, window.handle(), 0x0401);
    constexpr int TERMINALS = 40;
    std::vector<std::unique_ptr<tcp_terminal>> terminals;
    for (int i = 0; i < TERMINALS; ++i) {
        terminals.push_back(std::make_unique<tcp_terminal>(port));
        log_on(*terminals.back(), "S" + std::to_string(i));
    }

    usr1_handler handler;
    int library_threads = 0;
    for (pid_t id : thread_ids()) {
        if (own.count(id)) continue;
        ASSERT_EQ(syscall(SYS_tgkill, getpid(), id, SIGUSR1), 0);
        ++library_threads;
    }
    EXPECT_GE(library_threads, 21) << "the accept thread and the 20 workers";
    // This thread blocks the signal: only the library's threads could take it.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Every connection is still served, none was closed.
    for (int i = 0; i < TERMINALS; ++i)
        terminals[i]->send(tcp_data_frame("S" + std::to_string(i), {static_cast<std::uint8_t>(i)}));
    std::set<std::string> data_from;
    for (int i = 0; i < TERMINALS; ++i) {
        data_record rec;
        ASSERT_EQ(read_next(&rec), 0);
        if (rec.type == 0) break;
        EXPECT_EQ(rec.type, FRAME_DATA) << rec.user_id;
        data_from.insert(rec.user_id);
    }
    EXPECT_EQ(data_from.size(), static_cast<std::size_t>(TERMINALS)) << "connections served";
    EXPECT_TRUE(no_frame_for(300)) << "no logout";

    // And the service still accepts.
    tcp_terminal late(port);
    log_on(late, "LATE");
}

// The signals a thread blocks, from the kernel's view of it (bit n - 1 for
// signal n); false when the thread has gone.
bool blocked_signals(pid_t thread, unsigned long long* mask) {
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0) return std::sscanf(line.c_str() + 7, "%llx", mask) == 1;
    return false;
}

// Every thread of the library, over TCP (the accept thread, the workers)
// and UDP (the idle notifier), blocks every signal but those of a fault,
// whatever the mask of the host's thread that started it: a signal sent to the process goes to a
// host's thread that takes it, or waits for one. This thread takes SIGUSR1 while it starts the
// service, and blocks it only before the signal is sent: a library thread
// with its starter's mask would take it. Caught by removing the blocking
// from plat::thread_start (with the retries of interrupted calls kept).
TEST_F(Signals, TheLibrarysThreadsNeverTakeTheProcessesSignals) {
    struct sigaction sa {
    }, before{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &before);
    sigset_t usr1, mask_before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_UNBLOCK, &usr1, &mask_before);
    // A sanitizer may start a thread of its own with the process's first
    // new thread (ThreadSanitizer does): one is made first, so that it
    // counts among the test's.
    std::thread([] {}).join();
    const std::set<pid_t> own = thread_ids();  // the test's (and a sanitizer's)
    const pid_t me = static_cast<pid_t>(syscall(SYS_gettid));
    const int faults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};

    host_window window;
    for (const bool tcp : {true, false}) {
        SCOPED_TRACE(tcp ? "TCP" : "UDP");
        g_taken.store(0);
        SetIdleTimeout(tcp ? 0 : 60);  // over UDP in the message mode: the idle notifier
        if (tcp) {
            start(WORK_MODE_MESSAGE, window.handle(), 0x0401);
        } else {
            SelectProtocol(PROTOCOL_UDP);
            port = free_udp_port();
            char text[1024] = {};
            ASSERT_EQ(start_gprs_server(window.handle(), 0x0401, port, text), 0) << text;
        }
        int library_threads = 0;
        for (pid_t id : thread_ids()) {
            unsigned long long mask = 0;
            if (own.count(id) || !blocked_signals(id, &mask)) continue;
            ++library_threads;
            // A thread just created blocks every signal until it has begun.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (((mask >> (SIGSEGV - 1)) & 1) && std::chrono::steady_clock::now() < end &&
                   blocked_signals(id, &mask))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (int sig = 1; sig < 32; ++sig) {
                if (sig == SIGKILL || sig == SIGSTOP) continue;  // never blocked
                const bool fault =
                    std::find(std::begin(faults), std::end(faults), sig) != std::end(faults);
                EXPECT_EQ((mask >> (sig - 1)) & 1, fault ? 0u : 1u)
                    << "thread " << id << ", signal " << sig << (fault ? " (a fault)" : "");
            }
        }
        EXPECT_GE(library_threads, tcp ? 21 : 1)
            << (tcp ? "the accept thread and the 20 workers" : "the idle notifier");

        // Sent to the process with this thread blocking it, the signal waits.
        pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
        ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sigset_t pending;
        sigpending(&pending);
        EXPECT_EQ(g_taken.load(), 0) << "taken by thread " << g_taken_by.load();
        EXPECT_TRUE(sigismember(&pending, SIGUSR1)) << "no thread waits for it any more";
        // Unblocked, it comes here.
        pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
        EXPECT_EQ(g_taken.load(), 1);
        EXPECT_EQ(g_taken_by.load(), me);
        stop_gprs_server(nullptr);
    }
    SetIdleTimeout(0);
    pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    sigaction(SIGUSR1, &before, nullptr);
}

}  // namespace
