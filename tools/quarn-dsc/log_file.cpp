#include "log_file.h"

#include <cerrno>
#include <cstring>

namespace output {
namespace {

std::uint64_t end_of(std::FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return 0;
    const long at = std::ftell(f);
    return at > 0 ? static_cast<std::uint64_t>(at) : 0;
}

// The FILE keeps no buffer of its own: the log keeps its lines itself and
// writes them in one call (flush).
std::FILE* open_unbuffered(const std::string& path) {
    std::FILE* f = open_append(path);
    if (f) std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

}  // namespace

void write_line(std::FILE* f, const std::string& line) {
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

std::size_t write_all(std::FILE* f, const std::string& bytes) {
    const std::size_t n = std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
    return n;
}

log_file::~log_file() {
    if (!f_) return;
    std::string err;
    flush(&err);
    std::fclose(f_);
}

std::uint64_t count_lines(const std::string& s, std::size_t from) {
    std::uint64_t n = 0;
    for (std::size_t i = from; i < s.size(); ++i) n += s[i] == '\n';
    return n;
}

bool log_file::flush(std::string* err) {
    if (kept_.empty() || !f_) return true;
    // One write system call (open_unbuffered); a short one says what did
    // not reach the file.
    const std::size_t written = std::fwrite(kept_.data(), 1, kept_.size(), f_);
    const bool failed = written < kept_.size() || std::ferror(f_);
    const int error = errno;
    std::clearerr(f_);
    if (failed) {
        lost_ += count_lines(kept_, written);
        kept_.clear();
        size_ = end_of(f_);
        if (failing_) return true;
        failing_ = true;
        *err = "cannot write the log " + path_ + ": " + std::strerror(error) +
               "; its lines are lost until a write succeeds";
        return false;
    }
    kept_.clear();
    if (!failing_) return true;
    failing_ = false;
    *err = "the log " + path_ + " is written again; " + std::to_string(lost_) +
           " lines were lost while it could not be";
    lost_ = 0;
    return false;
}

bool log_file::open(const std::string& path, const log_bound& bound, std::string* err) {
    std::FILE* f = open_unbuffered(path);
    if (!f) {
        *err = "cannot open the log " + path + ": " + std::strerror(errno);
        return false;
    }
    if (f_) std::fclose(f_);
    f_ = f;
    path_ = path;
    bound_ = bound;
    size_ = end_of(f_);
    rotate_at_ = bound_.max_bytes;
    return true;
}

bool log_file::reopen(std::string* err) {
    std::FILE* f = open_unbuffered(path_);
    if (!f) {
        *err = "cannot reopen the log " + path_ + ": " + std::strerror(errno) +
               "; writing on to the file it was";
        return false;
    }
    std::string ignored;  // a failure shows at the next flush's count
    flush(&ignored);
    std::fclose(f_);
    f_ = f;
    size_ = end_of(f_);
    rotate_at_ = bound_.max_bytes;
    return true;
}

bool log_file::full(std::size_t n) const {
    // A line longer than the bound still goes into a file of its own.
    return f_ && bound_.max_bytes > 0 && size_ > 0 && size_ + n + 1 > rotate_at_;
}

bool log_file::rotate(std::string* err) {
    // The lines kept belong to the file that is moved.
    std::string ignored;
    flush(&ignored);
    // Closed first: Windows renames no open file.
    std::fclose(f_);
    f_ = nullptr;
    std::string failed;
    auto fail = [&](const std::string& what) {
        if (failed.empty()) failed = what + ": " + std::strerror(errno);
    };
    const std::string oldest = bound_.keep > 0 ? old_name(bound_.keep) : path_;
    if (std::remove(oldest.c_str()) != 0 && errno != ENOENT) fail("cannot remove " + oldest);
    for (int n = bound_.keep - 1; n >= 1; --n)
        if (std::rename(old_name(n).c_str(), old_name(n + 1).c_str()) != 0 && errno != ENOENT)
            fail("cannot rename " + old_name(n));
    if (bound_.keep > 0 && std::rename(path_.c_str(), old_name(1).c_str()) != 0)
        fail("cannot rename " + path_);
    f_ = open_unbuffered(path_);
    if (!f_) {
        // The bound is of no use to a log that is gone: the old file, if
        // it was not moved, or the first old one takes the lines.
        f_ = open_unbuffered(bound_.keep > 0 ? old_name(1) : path_);
        fail("cannot open " + path_ + " again");
    }
    if (!f_) {
        *err = "the log " + path_ + " could not be rotated (" + failed +
               ") and no log is written from here on";
        return false;
    }
    size_ = end_of(f_);
    rotate_at_ = size_ + bound_.max_bytes;
    if (!failed.empty()) {
        *err = "the log " + path_ + " could not be rotated (" + failed +
               "); writing on, and trying again when it has grown by its bound";
        return false;
    }
    rotate_at_ = bound_.max_bytes;
    return true;
}

void log_file::write(const std::string& line) {
    if (!f_) return;
    kept_ += line;
    kept_ += '\n';
    size_ += line.size() + 1;
}

}  // namespace output
