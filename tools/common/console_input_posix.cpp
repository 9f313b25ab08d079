/*
 * Takes standard input in blocks of up to 4096 bytes when the loop reports it readable, and hands
 * each finished line to on_line. Reading stops for good once on_line returns false, or when input
 * ends or fails. Only an end or failure leads to on_end, and not if the last line was refused.
 */
#include "console_input.h"

#include <unistd.h>

#include <cerrno>

namespace console {

struct input::reader {
    ev::loop& loop;
    line_handler on_line;
    std::function<void()> on_end;
    line_splitter lines;
    bool done = false;

    void take() {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        for (ssize_t i = 0; i < n && !done; ++i) {
            if (!lines.feed(buf[i])) continue;
            std::size_t size = 0;
            const std::string line = lines.take(&size);
            if (!on_line(line, size)) finish();
        }
        if (n > 0 || done) return;
        // The end of input, or a failure to read it.
        std::size_t size = 0;
        // Input may end without a line end; what is left is still delivered as a line before
        // on_end.
        if (lines.finish()) {
            const std::string line = lines.take(&size);
            if (!on_line(line, size)) {
                finish();
                return;
            }
        }
        finish();
        on_end();
    }

    void finish() {
        done = true;
        loop.unwatch(STDIN_FILENO);
    }
};

input::input(ev::loop& loop, line_handler on_line, std::function<void()> on_end)
    : reader_(new reader{loop, std::move(on_line), std::move(on_end), {}, false}) {
    reader* r = reader_.get();
    if (!loop.watch(STDIN_FILENO, [r] { r->take(); })) {
        // Not watchable: as an input that has ended, once the loop runs.
        std::shared_ptr<reader> keep = reader_;
        // The lambda shares ownership of the reader, so it may run after the input object is gone.
        // The destructor has set done by then, and on_end is not called.
        loop.post([keep] {
            if (keep->done) return;
            keep->done = true;
            keep->on_end();
        });
    }
}

input::~input() {
    if (!reader_->done) reader_->finish();
}

}  // namespace console
