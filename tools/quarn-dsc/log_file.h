// The log (--log FILE): opened for appending, its lines kept until the
// owner's flush (at the end of each turn of the event loop) and then written
// with one system call, and opened again under its name after a rotation
// moved the file. With a size bound it rotates itself: FILE becomes FILE.1,
// FILE.1 FILE.2 and so on, and the oldest beyond the number kept goes.
// Lines kept are written into the file they belong to before a rotation, a
// reopen or the close. Its owner keeps writers apart.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace output {

// --log-max-mb and --log-keep: max_bytes 0 is no bound.
struct log_bound {
    std::uint64_t max_bytes = 0;
    int keep = 0;  // old files kept beside FILE
};

class log_file {
public:
    log_file() = default;
    ~log_file();
    log_file(const log_file&) = delete;
    log_file& operator=(const log_file&) = delete;

    // false with the reason. A new file is readable by its owner and group
    // only (POSIX).
    bool open(const std::string& path, const log_bound& bound, std::string* err);
    // The name opened again (the lines kept go to the file before); false
    // with the reason, and the file in use stays so (no line is lost).
    bool reopen(std::string* err);
    bool is_open() const { return f_ != nullptr; }
    const std::string& path() const { return path_; }
    // Whether a line of n bytes would take the file past its bound (and a
    // rotation is due before it is written).
    bool full(std::size_t n) const;
    // Moves the files along and starts FILE anew; false with the reason,
    // and the file in use stays so until it has grown by another bound.
    bool rotate(std::string* err);
    // The name FILE.1 has after a rotation.
    std::string old_name(int n) const { return path_ + "." + std::to_string(n); }
    // Keeps the line (and its end) for the next flush.
    void write(const std::string& line);
    // Writes what is kept. false with the reason when a write failed for the
    // first time (a full disk, an I/O error): the lines it held are lost, and
    // so are those of the flushes after it until one succeeds, which returns
    // false again with the count of lines lost. true otherwise.
    bool flush(std::string* err);

    // Since a write failed, until one succeeds.
    bool failing() const { return failing_; }

private:
    std::FILE* f_ = nullptr;
    std::string kept_;        // lines not yet written
    std::uint64_t lost_ = 0;  // lines lost since writing failed
    bool failing_ = false;    // the last write failed
    std::string path_;
    log_bound bound_;
    std::uint64_t size_ = 0;       // where the file ends, as last seen
    std::uint64_t rotate_at_ = 0;  // the size that calls for a rotation
};

// A line and its end, flushed.
void write_line(std::FILE* f, const std::string& line);
// The lines (their ends) in s from byte from on: what a write that stopped
// there lost.
std::uint64_t count_lines(const std::string& s, std::size_t from);
// Bytes as they stand, flushed: the count written.
std::size_t write_all(std::FILE* f, const std::string& bytes);

// FILE opened for appending, created with the mode a log takes (POSIX:
// 0640 before the umask); null with errno set.
std::FILE* open_append(const std::string& path);

}  // namespace output
