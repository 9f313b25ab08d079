// The accept runs out of descriptors (EMFILE) while a terminal connects:
// once some are free again, that terminal and a later one are served. A
// binary of its own: it lowers the process's descriptor limit.
#include "tcp_fixture.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;

using Descriptors = TcpService;

// The highest descriptor open now.
int highest_open_descriptor() {
    int highest = 2;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return highest;
    while (dirent* e = readdir(fds))
        if (e->d_name[0] != '.') highest = std::max(highest, std::stoi(e->d_name));
    closedir(fds);
    return highest;
}

// Lowers the soft descriptor limit to a little above what is open and
// takes every descriptor left; the destructor gives them and the limit
// back.
class descriptor_shortage {
public:
    descriptor_shortage() {
        getrlimit(RLIMIT_NOFILE, &before_);
        rlimit low = before_;
        low.rlim_cur = static_cast<rlim_t>(highest_open_descriptor()) + 1 + 16;
        if (low.rlim_cur < before_.rlim_cur) setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
        out_of_descriptors_ = errno == EMFILE;
    }
    ~descriptor_shortage() {
        release();
        setrlimit(RLIMIT_NOFILE, &before_);
    }
    descriptor_shortage(const descriptor_shortage&) = delete;
    descriptor_shortage& operator=(const descriptor_shortage&) = delete;

    bool out_of_descriptors() const { return out_of_descriptors_ && !held_.empty(); }
    void free_one() {
        close(held_.back());
        held_.pop_back();
    }
    void release() {
        for (int fd : held_) close(fd);
        held_.clear();
    }

private:
    rlimit before_{};
    std::vector<int> held_;
    bool out_of_descriptors_ = false;
};

TEST_F(Descriptors, AnAcceptWithoutDescriptorsGoesOnOnceSomeAreFree) {
    start(WORK_MODE_BLOCKING);
    descriptor_shortage shortage;
    ASSERT_TRUE(shortage.out_of_descriptors());
    shortage.free_one();  // for the terminal's own socket
    tcp_terminal pending(port);
    ASSERT_TRUE(pending.connected());  // the system completes it; the accept fails
    pending.send(logon_frame("PENDING", 0x0A000001u, 7000));
    EXPECT_TRUE(no_frame_for(500)) << "taken although no descriptor was free";
    shortage.release();  // the lower limit stays, with room below it

    data_record rec;
    ASSERT_EQ(read_next(&rec), 0);
    EXPECT_EQ(rec.type, FRAME_LOGON);
    EXPECT_STREQ(rec.user_id, "PENDING");
    bytes answer;
    ASSERT_TRUE(pending.receive(&answer, 16));
    EXPECT_EQ(answer, header_frame(0x81, "PENDING"));
    tcp_terminal later(port);
    log_on(later, "LATER");
}

}  // namespace
