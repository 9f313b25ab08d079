// The event loop's wait on POSIX: poll over the watched descriptors and a
// pipe that post() writes to. poll, not epoll: standard input may be a
// regular file, which epoll refuses.
#include "event_loop_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

namespace ev {
namespace {

class poll_backend : public loop::backend {
public:
    poll_backend() {
        int p[2];
        if (::pipe(p) != 0) {
            error_ =
                std::string("cannot make the event loop's wake-up pipe: ") + std::strerror(errno);
            return;
        }
        for (int fd : p) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        wake_read_ = p[0];
        wake_write_ = p[1];
    }

    ~poll_backend() override {
        if (wake_read_ >= 0) ::close(wake_read_);
        if (wake_write_ >= 0) ::close(wake_write_);
    }

    bool ready(std::string* err) const override {
        if (err) *err = error_;
        return error_.empty();
    }

    bool watch(loop::descriptor d, std::shared_ptr<loop::handler> fn) override {
        if (d < 0 || !watched_.emplace(static_cast<int>(d), std::move(fn)).second) return false;
        changed_ = true;
        return true;
    }

    void unwatch(loop::descriptor d) override {
        if (watched_.erase(static_cast<int>(d)) > 0) changed_ = true;
    }

    void wait(int timeout_ms, const bool& stopping) override {
        if (changed_) rebuild();
        if (::poll(fds_.data(), fds_.size(), timeout_ms) <= 0) return;  // timed out, or a signal
        if (fds_[0].revents) drain_wake();
        for (std::size_t i = 1; i < fds_.size() && !stopping; ++i) {
            if (!fds_[i].revents) continue;
            // A handler before this one may have unwatched the descriptor,
            // and perhaps watched a new one under the same number.
            auto w = watched_.find(fds_[i].fd);
            if (w == watched_.end() || w->second != handlers_[i]) continue;
            std::shared_ptr<loop::handler> fn = w->second;
            (*fn)();
        }
    }

    void wake() override {
        const char b = 1;
        // A full pipe holds a wake-up already.
        while (::write(wake_write_, &b, 1) < 0 && errno == EINTR) {
        }
    }

private:
    void rebuild() {
        fds_.assign(1, pollfd{wake_read_, POLLIN, 0});
        handlers_.assign(1, nullptr);
        for (const auto& w : watched_) {
            fds_.push_back(pollfd{w.first, POLLIN, 0});
            handlers_.push_back(w.second);
        }
        changed_ = false;
    }

    void drain_wake() {
        char buf[64];
        while (::read(wake_read_, buf, sizeof buf) > 0) {
        }
    }

    std::string error_;
    int wake_read_ = -1;
    int wake_write_ = -1;
    std::map<int, std::shared_ptr<loop::handler>> watched_;
    bool changed_ = true;
    // The poll set as last built, with the handler each entry had then.
    std::vector<pollfd> fds_;
    std::vector<std::shared_ptr<loop::handler>> handlers_;
};

}  // namespace

std::unique_ptr<loop::backend> loop::backend::make() { return std::make_unique<poll_backend>(); }

}  // namespace ev
