/*
 * Reads a secret from the first line of a file and shuts the process off from core dumps. Both
 * functions report a failure as false with the reason in err, and the secret is handed out only
 * once the line has passed every check.
 */
#include "secret_file.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace secret {

bool read_first_line(const std::string& path, const std::string& what, std::string* out,
                     std::string* err) {
    const std::string cannot = "cannot read " + what + " from " + path + ": ";
    // The mode is checked on the file opened, not on the name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *err = cannot + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *err = cannot + "it is not a regular file";
        ::close(fd);
        return false;
    }
    // Only the read bit for others decides here: 0644 is refused, 0640 passes.
    if (st.st_mode & S_IROTH) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        *err = path + " holds " + what + " but every user of the machine may read it (mode " +
               mode + "): make it readable by its owner only (chmod 600 " + path + ")";
        ::close(fd);
        return false;
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    while (text.find('\n') == std::string::npos && (n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    // Without a newline find gives npos and the whole text stays; a line "key" ended by \r\n is
    // "key" after both cuts.
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) {
        *err = "the first line of " + path + " (" + what + ") is empty";
        return false;
    }
    *out = text;
    return true;
}

bool keep_out_of_dumps(std::string* err) {
    // The hard limit falls to 0 as well, which an unprivileged process cannot raise again; it
    // stays so even if prctl then fails.
    const struct rlimit none { 0, 0 };
    if (::setrlimit(RLIMIT_CORE, &none) != 0 || ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        *err = std::string("cannot keep the process out of core dumps: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace secret
