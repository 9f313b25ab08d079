#include "log_file.h"

#include <cerrno>
#include <cstring>

namespace output {

void write_line(std::FILE* f, const std::string& line) {
    std::fputs(line.c_str(), f);
    std::fputc('\n', f);
    std::fflush(f);
}

log_file::~log_file() {
    if (f_) std::fclose(f_);
}

bool log_file::open(const std::string& path, std::string* err) {
    std::FILE* f = std::fopen(path.c_str(), "a");
    if (!f) {
        *err = "cannot open the log " + path + ": " + std::strerror(errno);
        return false;
    }
    if (f_) std::fclose(f_);
    f_ = f;
    path_ = path;
    return true;
}

bool log_file::reopen(std::string* err) {
    std::FILE* f = std::fopen(path_.c_str(), "a");
    if (!f) {
        *err = "cannot reopen the log " + path_ + ": " + std::strerror(errno) +
               "; writing on to the file it was";
        return false;
    }
    std::fclose(f_);
    f_ = f;
    return true;
}

void log_file::write(const std::string& line) {
    if (f_) write_line(f_, line);
}

}  // namespace output
