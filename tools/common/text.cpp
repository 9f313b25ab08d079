/*
 * Converts raw bytes, numbers and IPv4 addresses to text and back, and filters text of uncertain
 * encoding. The append_ functions write onto the end of the caller's string; hex, printable,
 * json_string and address run them on a fresh one. utf8_length alone decides what valid UTF-8 is,
 * for the two filters, the check and the JSON writer. The parsers return false on bad input and
 * leave *out as it was.
 */
#include "text.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace text {

void append_hex(std::string* out, const std::uint8_t* p, std::size_t n) {
    static const char DIGITS[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < n; ++i) {
        // The blank goes before a byte, not after it, so there is none at either end: the bytes 7B
        // 81 give "7B 81", and n = 0 adds nothing.
        if (i) *out += ' ';
        *out += DIGITS[p[i] >> 4];
        *out += DIGITS[p[i] & 15];
    }
}

void append_printable(std::string* out, const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) *out += (p[i] >= 0x20 && p[i] < 0x7F) ? char(p[i]) : '.';
}

std::string hex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    s.reserve(n * 3);
    append_hex(&s, p, n);
    return s;
}

std::string printable(const std::uint8_t* p, std::size_t n) {
    std::string s;
    s.reserve(n);
    append_printable(&s, p, n);
    return s;
}

bool parse_hex(const std::string& s, bytes* out) {
    bytes b;
    // high holds the first digit of a pair until the second comes, and is -1 while no pair is
    // open. For "7B", 7 is kept, then 7 * 16 + 11 gives 123.
    int high = -1;
    for (char c : s) {
        if (c == ' ') {
            if (high >= 0) return false;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            b.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    // A half pair left at the end fails, as "7 B" does above. An empty string succeeds with no
    // bytes.
    if (high >= 0) return false;
    *out = b;
    return true;
}

namespace {

const char REPLACEMENT[] = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 sequence at p[i] (of n bytes), or 0 when
// the byte there starts none.
std::size_t utf8_length(const unsigned char* p, std::size_t n_all, std::size_t i) {
    // i must be below n_all, as this byte is read before any length check.
    const unsigned char c = p[i];
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;   // no overlong forms
        if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        // 80 to BF can only continue a sequence, C0 and C1 could start only overlong forms, and F5
        // and up would pass U+10FFFF.
        return 0;
    }
    // The length test has to come first: it keeps p[i + 1] and the loop below inside the buffer
    // when a sequence is cut off at the end.
    if (i + n > n_all || p[i + 1] < low || p[i + 1] > high) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (p[i + k] < 0x80 || p[i + k] > 0xBF) return 0;
    return n;
}

std::size_t utf8_length(const std::string& s, std::size_t i) {
    return utf8_length(reinterpret_cast<const unsigned char*>(s.data()), s.size(), i);
}

// A control character in the valid UTF-8 sequence of k bytes at p[i]: C0,
// DEL (0x7F) and C1 (U+0080 to U+009F, C2 80 to C2 9F, which a terminal may
// act on as it does on ESC).
bool is_control(const unsigned char* p, std::size_t i, std::size_t k) {
    if (k == 1) return p[i] < 0x20 || p[i] == 0x7F;
    return k == 2 && p[i] == 0xC2 && p[i + 1] <= 0x9F;
}

}  // namespace

std::string clean_utf8(const std::string& s) {
    std::string o;
    o.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_length(s, i);
        // One byte is skipped, not the length its lead byte promised, so a good character after a
        // broken sequence survives: E2 82 41 becomes two U+FFFD and "A".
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

// max is held against what is written, not what is read: a one-byte control character costs the
// three bytes of U+FFFD. The ending with the byte count comes on top of max and gives the size of
// the whole input.
std::string visible(const std::string& s, std::size_t max) {
    std::string o;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8_length(s, i);
        const bool control =
            n > 0 && is_control(reinterpret_cast<const unsigned char*>(s.data()), i, n);
        const std::size_t width = n == 0 || control ? sizeof REPLACEMENT - 1 : n;
        // Tested before the character is added, so a cut falls between characters: with max 60, 59
        // letters and a two-byte character stop at 59.
        if (o.size() + width > max) {
            return o + "... (" + std::to_string(s.size()) + " bytes)";
        }
        if (n == 0 || control)
            o += REPLACEMENT;
        else
            o.append(s, i, n);
        i += n == 0 ? 1 : n;
    }
    return o;
}

bool is_utf8(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n;) {
        // ASCII runs are the common case: eight bytes at a time.
        if (i + 8 <= n) {
            std::uint64_t eight;
            // memcpy, since p + i need not be aligned for a 64-bit read. The mask tests the top
            // bit of each byte, so the machine's byte order does not matter.
            std::memcpy(&eight, p + i, sizeof eight);
            if ((eight & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const std::size_t k = utf8_length(p, n, i);
        if (k == 0) return false;
        i += k;
    }
    return true;
}

void append_json_string(std::string* out, const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    static const char DIGITS[] = "0123456789abcdef";
    *out += '"';
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c >= 0x80) {
            const std::size_t k = utf8_length(p, n, i);
            if (k == 0) {
                *out += REPLACEMENT;
                ++i;
            } else if (is_control(p, i, k)) {  // C1: its code point is the second byte
                *out += "\\u00";
                *out += DIGITS[p[i + 1] >> 4];
                *out += DIGITS[p[i + 1] & 15];
                i += k;
            } else {
                out->append(reinterpret_cast<const char*>(p + i), k);
                i += k;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"': *out += "\\\""; break;
            case '\\': *out += "\\\\"; break;
            case '\n': *out += "\\n"; break;
            case '\r': *out += "\\r"; break;
            case '\t': *out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    *out += "\\u00";
                    *out += DIGITS[c >> 4];
                    *out += DIGITS[c & 15];
                } else {
                    *out += static_cast<char>(c);
                }
        }
    }
    *out += '"';
}

std::string json_string(const std::string& raw) {
    std::string o;
    o.reserve(raw.size() + 2);
    append_json_string(&o, raw.data(), raw.size());
    return o;
}

void append_number(std::string* out, long long v) {
    // Room for the 19 digits of a 64-bit value and its sign, filled from the end because the
    // lowest digit comes out first.
    char buf[24];
    char* end = buf + sizeof buf;
    char* at = end;
    // The magnitude as unsigned: the most negative value has no positive.
    unsigned long long m =
        v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        *--at = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m);
    if (v < 0) *--at = '-';
    out->append(at, static_cast<std::size_t>(end - at));
}

void append_address(std::string* out, std::uint32_t a) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        append_number(out, (a >> shift) & 255);
        if (shift) *out += '.';
    }
}

std::string address(std::uint32_t a) {
    std::string s;
    append_address(&s, a);
    return s;
}

// Four decimal numbers of 0 to 255 between dots, nothing else: sscanf's %u
// would take a sign, blanks, and wrap a number past 32 bits on one target
// while refusing it on the other.
bool parse_address(const std::string& s, std::uint32_t* addr_host) {
    std::uint32_t a = 0;
    std::size_t from = 0;
    for (int part = 0; part < 4; ++part) {
        // The last part takes whatever is left, so in "1.2.3.4.5" it is "4.5", which parse_number
        // refuses; empty parts fail there too.
        const std::size_t dot = part < 3 ? s.find('.', from) : s.size();
        if (dot == std::string::npos) return false;
        std::uint64_t n;
        if (!parse_number(s.substr(from, dot - from), 255, &n)) return false;
        a = (a << 8) | static_cast<std::uint32_t>(n);
        from = dot + 1;
    }
    *addr_host = a;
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
        if (u >= '0' && u <= '9')
            d = u - '0';
        else if (base == 16 && std::isxdigit(u))
            d = unsigned(std::tolower(u) - 'a' + 10);
        else
            return false;
        // Tested before the multiplication, so v * base + d can neither pass max nor wrap; d > max
        // comes first to keep max - d from going below zero. With max 255 and v = 25, a 5 passes
        // (250 / 10 = 25) and a 6 does not (249 / 10 = 24).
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
    // A bare "0x" is too short for this branch and fails as decimal at the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        return parse_digits(s.substr(2), 16, max, out);
    return parse_digits(s, 10, max, out);
}

// Any run of white space separates, tabs included, so no word is empty and a blank line gives an
// empty list.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    std::string one;
    while (in >> one) w.push_back(one);
    return w;
}

}  // namespace text
