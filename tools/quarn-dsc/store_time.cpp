/*
 * Converts between milliseconds since 1970 and the store's UTC text. Both directions go through a
 * day count and a pair of calendar functions that undo each other. utc_text() splits a time into
 * days and the rest of a day; parse_utc() checks the form and ranges, then uses the round trip
 * through both functions to refuse dates that do not exist.
 */
#include "store_time.h"

#include <chrono>
#include <cstdio>

namespace store {
namespace {

// Days since 1970-01-01 of a civil date, and back (the proleptic Gregorian
// calendar; no time zone database needed for UTC).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day falls at the end and January and February
    // belong to the year before. 1970-01-01 becomes year 1969: era 4, yoe 369, doy 306, doe
    // 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, int* y, unsigned* m, unsigned* d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2));
}

bool digits(const std::string& s, std::size_t at, std::size_t n, unsigned* v) {
    // Checked before any character is read, so callers may ask past the end of a short string.
    if (at + n > s.size()) return false;
    *v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        *v = *v * 10 + unsigned(s[i] - '0');
    }
    return true;
}

}  // namespace

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string utc_text(std::int64_t ms) {
    std::int64_t days = ms / 86400000, rest = ms % 86400000;
    // Division truncates towards zero, so a time before 1970 leaves a negative rest. For -1 ms,
    // days 0 and rest -1 become -1 and 86399999: 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    int y;
    unsigned m, d;
    civil_from_days(days, &y, &m, &d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", y, m, d,
                  int(rest / 3600000), int(rest / 60000 % 60), int(rest / 1000 % 60),
                  int(rest % 1000));
    return buf;
}

bool parse_utc(const std::string& in, std::int64_t* ms) {
    std::string s = in;
    if (!s.empty() && s.back() == 'Z') s.pop_back();
    unsigned y, mo, d, h = 0, mi = 0, sec = 0, milli = 0;
    // The size test stands before s[4] and s[7] are read; || stops at the first failure.
    if (!digits(s, 0, 4, &y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, &mo) ||
        s[7] != '-' || !digits(s, 8, 2, &d))
        return false;
    std::size_t at = 10;
    if (s.size() > at) {
        // Hours need minutes: "2026-12-25T10" is refused.
        if ((s[at] != 'T' && s[at] != ' ') || !digits(s, at + 1, 2, &h) || s.size() < at + 6 ||
            s[at + 3] != ':' || !digits(s, at + 4, 2, &mi))
            return false;
        at += 6;
        if (s.size() > at) {
            if (s[at] != ':' || !digits(s, at + 1, 2, &sec)) return false;
            at += 3;
            if (s.size() > at && (s[at] != '.' || !digits(s, at + 1, 3, &milli))) return false;
            // A fraction has exactly three digits and nothing after it.
            if (s.size() > at && s.size() != at + 4) return false;
        }
    }
    static const unsigned month_days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1 || d > month_days[mo - 1] || h > 23 || mi > 59 || sec > 59)
        return false;
    const std::int64_t days = days_from_civil(y, mo, d);
    int cy;
    unsigned cm, cd;
    civil_from_days(days, &cy, &cm, &cd);
    // The table lets 29 February through in every year; 2025-02-29 comes back from the day count
    // as 1 March and is refused here.
    if (cm != mo || cd != d) return false;  // 29 February of a common year
    *ms = ((days * 24 + h) * 60 + mi) * 60000 + std::int64_t(sec) * 1000 + milli;
    return true;
}

}  // namespace store
