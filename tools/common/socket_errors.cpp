/*
 * Puts error numbers into words from a constant table, falling back to the system's text or the
 * bare number, and finds the number in a message by scanning back from its last digit.
 */
#include "socket_errors.h"

#include "platform/socket_errors.h"

#include <cctype>
#include <cstring>

namespace socket_errors {
namespace {

struct entry {
    int code;
    const char* words;
};

#define QUARN_ERROR_WORDS(name, number, winsock, e1, e2, words) {number, words},
const entry k_meanings[] = {QUARN_SOCKET_ERRORS(QUARN_ERROR_WORDS)};
#undef QUARN_ERROR_WORDS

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
    // In "Failed: 10048" the space is skipped and the colon accepted; "-5" or a text of digits
    // alone gives 0.
    if (begin == 0 || before == std::string::npos || text[before] != ':') return 0;
    // At most seven digits pass, so stoi cannot overflow.
    if (end - begin > 6) return 0;
    return std::stoi(text.substr(begin, end - begin + 1));
}

}  // namespace socket_errors
