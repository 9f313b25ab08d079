#include "socket_errors.h"

#include <cctype>
#include <cstring>

namespace socket_errors {
namespace {

struct entry {
    int code;
    const char* words;
};

const entry k_meanings[] = {
    {10004, "interrupted call"},
    {10009, "bad file handle"},
    {10013, "permission denied (a port below 1024 needs privileges)"},
    {10014, "bad address"},
    {10022, "invalid argument"},
    {10024, "too many open sockets"},
    {10035, "nothing waiting (would block)"},
    {10036, "operation in progress"},
    {10037, "operation already in progress"},
    {10038, "not a socket"},
    {10039, "destination address required"},
    {10040, "datagram too long (more than 1040 bytes; it was lost)"},
    {10041, "wrong protocol for the socket"},
    {10042, "bad protocol option"},
    {10043, "protocol not supported"},
    {10045, "operation not supported"},
    {10047, "address family not supported"},
    {10048, "address in use: another program holds the port"},
    {10049, "address not available: not an address of this host"},
    {10050, "network is down"},
    {10051, "network unreachable"},
    {10052, "network dropped the connection"},
    {10053, "connection aborted"},
    {10054, "connection reset by the other end"},
    {10055, "no buffer space"},
    {10056, "already connected"},
    {10057, "not connected"},
    {10058, "connection shut down"},
    {10060, "timed out"},
    {10061, "connection refused: nothing listens there"},
    {10063, "name too long"},
    {10064, "host is down"},
    {10065, "no route to host"},
    {10093, "socket layer not started"},
    {11001, "host not found"},
};

}  // namespace

std::string meaning(int code) {
    for (const entry& e : k_meanings)
        if (e.code == code) return e.words;
    // An errno passed on as it is.
    if (code > 0 && code < 10000) {
        const char* s = std::strerror(code);
        if (s && *s) return s;
    }
    return "error " + std::to_string(code);
}

std::string described(int code) { return std::to_string(code) + " (" + meaning(code) + ")"; }

int code_in(const std::string& text) {
    std::size_t end = text.find_last_of("0123456789");
    if (end == std::string::npos) return 0;
    std::size_t begin = end;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1]))) --begin;
    // The number follows "errorcode:" or "Failed: ", never a minus sign.
    std::size_t before = text.find_last_not_of(' ', begin == 0 ? 0 : begin - 1);
    if (begin == 0 || before == std::string::npos || text[before] != ':') return 0;
    if (end - begin > 6) return 0;
    return std::stoi(text.substr(begin, end - begin + 1));
}

}  // namespace socket_errors
