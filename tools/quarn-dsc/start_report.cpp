/*
 * Cuts a start report at its separators into port, host and addresses; parsed is set last, so a
 * text that fails a check returns the defaults.
 */
#include "start_report.h"

#include <cctype>
#include <cstdlib>

namespace dsc {

start_report parse_start_report(const std::string& text) {
    start_report r;
    // The started text holds no ASCII digit: the first digits are the port.
    std::size_t at = text.find_first_of("-0123456789");
    if (at == std::string::npos) return r;
    std::size_t digits = text.find_first_not_of("0123456789", at + 1);
    std::size_t open = text.find('(', digits);
    std::size_t close = text.rfind(')');
    // The npos test on digits must come first, as compare throws for a position past the end. In
    // "X8080---pc(a  b  )" digits is 5 and open 10, so the host is the 2 characters from 8.
    if (digits == std::string::npos || text.compare(digits, 3, "---") != 0 ||
        open == std::string::npos || close == std::string::npos || close < open)
        return r;
    r.port = std::strtol(text.c_str() + at, nullptr, 10);
    r.host = text.substr(digits + 3, open - digits - 3);
    std::string inner = text.substr(open + 1, close - open - 1);
    for (std::size_t p = 0; p < inner.size();) {
        std::size_t b = inner.find_first_not_of(' ', p);
        if (b == std::string::npos) break;
        std::size_t e = inner.find(' ', b);
        if (e == std::string::npos) e = inner.size();
        r.addresses.push_back(inner.substr(b, e - b));
        p = e;
    }
    r.parsed = true;
    return r;
}

}  // namespace dsc
