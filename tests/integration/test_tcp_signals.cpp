// Signals that the host takes with a handler of its own, installed without
// SA_RESTART: sent to each of the library's threads and to the process, they
// change nothing for the TCP service. A binary of its own: it installs a
// signal handler.
#include "host_window.h"
#include "tcp_fixture.h"

#include <csignal>
#include <dirent.h>
#include <memory>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;

using Signals = TcpService;

void on_signal(int) {}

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

}  // namespace
