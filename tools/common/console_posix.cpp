/*
 * Turns signals into calls on the loop's thread and converts GBK text with iconv. The handler does
 * no more than write one byte to a pipe; the loop's watch on the other end reads it and runs
 * on_stop or on_reopen, where ordinary code is allowed. The pipe must be ready before the handlers
 * go in, and the handlers must be out before it closes.
 */
#include "console.h"

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace console {

// The self-pipe: the handler writes the signal's number, the loop reads it.
struct signals::target {
    int read_end = -1;
    int write_end = -1;
    struct sigaction old_int, old_term, old_hup;
};

namespace {

// Written before the handlers are installed and after they are removed.
volatile std::sig_atomic_t g_write_end = -1;

void on_signal(int sig) {
    // The handler can interrupt code that is about to read errno after a failed call, so its own
    // write must not change it.
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    // A full pipe already holds more signals than the loop needs to see.
    if (g_write_end >= 0 && ::write(g_write_end, &b, 1) < 0) {
    }
    errno = saved;
}

std::string reason_of(int sig) {
    switch (sig) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        default: return "signal " + std::to_string(sig);
    }
}

}  // namespace

void init() {}

std::string gbk_to_utf8(const std::string& gbk) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return gbk;
    std::string out;
    char buf[256];
    char* in = const_cast<char*>(gbk.data());
    size_t in_left = gbk.size();
    while (in_left > 0) {
        char* o = buf;
        size_t o_left = sizeof buf;
        size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buf, static_cast<size_t>(o - buf));
        // No output in a whole round means iconv is stuck on the current byte. For A followed by
        // 0xFF, the first round yields A and stops; the second yields nothing, so 0xFF becomes
        // U+FFFD and is skipped. A merely full buffer has output and just goes round again.
        if (r == static_cast<size_t>(-1) && o_left == sizeof buf) {
            // Not GBK, or cut short: mark the byte and go on after it.
            out += "\xEF\xBF\xBD";
            ++in;
            --in_left;
        }
    }
    iconv_close(cd);
    return out;
}

signals::signals(ev::loop& loop, std::function<void(const std::string&)> on_stop,
                 std::function<void()> on_reopen)
    : loop_(loop), on_stop_(std::move(on_stop)), on_reopen_(std::move(on_reopen)),
      target_(new target) {
    int p[2];
    if (::pipe(p) == 0) {
        // Non-blocking lets the read loop below end once the pipe is empty, and keeps the handler
        // from hanging on a full one. Close-on-exec keeps both ends out of programs started later.
        for (int fd : p) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        target_->read_end = p[0];
        target_->write_end = p[1];
        g_write_end = p[1];
        loop_.watch(p[0], [this] {
            unsigned char b[16];
            ssize_t n;
            while ((n = ::read(target_->read_end, b, sizeof b)) > 0) {
                for (ssize_t i = 0; i < n; ++i) {
                    if (b[i] == SIGHUP) {
                        // Without on_reopen a SIGHUP is read and dropped; it does not count as a
                        // stop.
                        if (on_reopen_) on_reopen_();
                    } else {
                        on_stop_(reason_of(b[i]));
                    }
                }
            }
        });
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &target_->old_int);
    sigaction(SIGTERM, &sa, &target_->old_term);
    sigaction(SIGHUP, &sa, &target_->old_hup);
}

signals::~signals() {
    // Puts back the handlers that were in place before the constructor ran, not the system
    // defaults.
    sigaction(SIGINT, &target_->old_int, nullptr);
    sigaction(SIGTERM, &target_->old_term, nullptr);
    sigaction(SIGHUP, &target_->old_hup, nullptr);
    g_write_end = -1;
    if (target_->read_end >= 0) {
        loop_.unwatch(target_->read_end);
        ::close(target_->read_end);
        ::close(target_->write_end);
    }
    delete target_;
}

}  // namespace console
