#include "text.h"

#include <cctype>
#include <cstdio>
#include <sstream>

namespace text {

std::string hex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    char two[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, i ? " %02X" : "%02X", p[i]);
        s += two;
    }
    return s;
}

std::string printable(const std::uint8_t* p, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += (p[i] >= 0x20 && p[i] < 0x7F) ? char(p[i]) : '.';
    return s;
}

bool parse_hex(const std::string& s, bytes* out) {
    bytes b;
    int high = -1;
    for (char c : s) {
        if (c == ' ') {
            if (high >= 0) return false;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                            : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            b.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    if (high >= 0) return false;
    *out = b;
    return true;
}

namespace {

const char REPLACEMENT[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 sequence at s[i], or 0 when the byte there
// starts none.
std::size_t utf8_length(const std::string& s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = at(i);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;   // no overlong forms
        if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (i + n > s.size() || at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

std::string clean_utf8(const std::string& s) {
    std::string o;
    o.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_length(s, i);
        if (n == 0) {
            o += REPLACEMENT;
            ++i;
        } else {
            o.append(s, i, n);
            i += n;
        }
    }
    return o;
}

std::string visible(const std::string& s, std::size_t max) {
    std::string o;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_length(s, i);
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const bool control = n == 1 && (c < 0x20 || c == 0x7F);
        const std::size_t width = n == 0 || control ? sizeof REPLACEMENT - 1 : n;
        if (o.size() + width > max) {
            return o + "... (" + std::to_string(s.size()) + " bytes)";
        }
        if (n == 0 || control) o += REPLACEMENT;
        else o.append(s, i, n);
        i += n == 0 ? 1 : n;
    }
    return o;
}

std::string json_string(const std::string& raw) {
    const std::string s = clean_utf8(raw);
    std::string o = "\"";
    char u[8];
    for (unsigned char c : s) {
        switch (c) {
            case '"': o += "\\\""; break;
            case '\\': o += "\\\\"; break;
            case '\n': o += "\\n"; break;
            case '\r': o += "\\r"; break;
            case '\t': o += "\\t"; break;
            default:
                if (c < 0x20) {
                    std::snprintf(u, sizeof u, "\\u%04x", c);
                    o += u;
                } else {
                    o += static_cast<char>(c);
                }
        }
    }
    return o + "\"";
}

std::string address(std::uint32_t a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
                  a & 255);
    return buf;
}

bool parse_address(const std::string& s, std::uint32_t* addr_host) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(s.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    *addr_host = (a << 24) | (b << 16) | (c << 8) | d;
    return true;
}

namespace {

// Digits of one base only, no greater than max.
bool parse_digits(const std::string& s, unsigned base, std::uint64_t max, std::uint64_t* out) {
    if (s.empty()) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        const unsigned char u = static_cast<unsigned char>(c);
        unsigned d;
        if (u >= '0' && u <= '9') d = u - '0';
        else if (base == 16 && std::isxdigit(u)) d = unsigned(std::tolower(u) - 'a' + 10);
        else return false;
        if (d > max || v > (max - d) / base) return false;
        v = v * base + d;
    }
    *out = v;
    return true;
}

}  // namespace

bool parse_number(const std::string& s, std::uint64_t max, std::uint64_t* out) {
    return parse_digits(s, 10, max, out);
}

bool parse_code(const std::string& s, std::uint64_t max, std::uint64_t* out) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        return parse_digits(s.substr(2), 16, max, out);
    return parse_digits(s, 10, max, out);
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    std::string one;
    while (in >> one) w.push_back(one);
    return w;
}

}  // namespace text
