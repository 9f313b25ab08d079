// The log (--log FILE): opened for appending, each line flushed whole, and
// opened again under its name after a rotation moved the file. Its owner
// keeps writers apart.
#pragma once

#include <cstdio>
#include <string>

namespace output {

class log_file {
public:
    log_file() = default;
    ~log_file();
    log_file(const log_file&) = delete;
    log_file& operator=(const log_file&) = delete;

    // false with the reason.
    bool open(const std::string& path, std::string* err);
    // The name opened again; false with the reason, and the file in use
    // stays so (no line is lost).
    bool reopen(std::string* err);
    bool is_open() const { return f_ != nullptr; }
    const std::string& path() const { return path_; }
    void write(const std::string& line);

private:
    std::FILE* f_ = nullptr;
    std::string path_;
};

// A line and its end, flushed.
void write_line(std::FILE* f, const std::string& line);

}  // namespace output
