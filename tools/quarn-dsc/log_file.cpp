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

}  // namespace

void write_line(std::FILE* f, const std::string& line) {
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

log_file::~log_file() {
    if (f_) std::fclose(f_);
}

bool log_file::open(const std::string& path, const log_bound& bound, std::string* err) {
    std::FILE* f = open_append(path);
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
    std::FILE* f = open_append(path_);
    if (!f) {
        *err = "cannot reopen the log " + path_ + ": " + std::strerror(errno) +
               "; writing on to the file it was";
        return false;
    }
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
    f_ = open_append(path_);
    if (!f_) {
        // The bound is of no use to a log that is gone: the old file, if
        // it was not moved, or the first old one takes the lines.
        f_ = open_append(bound_.keep > 0 ? old_name(1) : path_);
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
    write_line(f_, line);
    const long at = std::ftell(f_);
    size_ = at > 0 ? static_cast<std::uint64_t>(at) : size_ + line.size() + 1;
}

}  // namespace output
