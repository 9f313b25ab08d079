#include "log_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace output {

// The log holds what terminals sent: not for every user of the machine.
std::FILE* open_append(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "a");
    if (!f) ::close(fd);
    return f;
}

}  // namespace output
