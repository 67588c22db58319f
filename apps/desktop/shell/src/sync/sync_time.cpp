/*
 * Converts between calendar dates and `UtcTime`: `parse_rfc3339` reads a server time with the
 * digit helpers and turns the date into a day count with `days_from_civil`, and `sync_time_text`
 * goes the other way through `civil_from_days`. Both day conversions count from a year starting on
 * 1 March, so a leap day falls at the end of the counted year, and both split years into 400-year
 * eras of 146097 days so negative counts work. `to_100ns`, `utc_now` and `file_time` give the
 * other times the sync compares.
 */
#include "sync/sync_time.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>

namespace corvane::shell {

namespace {

// Days from 1970-01-01 to a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as months 11 and 12 of the year before, so a leap day is the last
    // day of its counted year. Example 1970-01-01: y is 1969, era 4, yoe 369, doy 306, doe 135080,
    // and 4 × 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    // Rounds the era down for negative years, since plain division rounds toward zero.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A date as `civil_from_days` gives it; the year may be negative or above 9999.
struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// The proleptic Gregorian date of a day count from 1970-01-01.
Civil civil_from_days(std::int64_t z) {
    // Shifts the count so day 0 is 1 March of year 0, which is 719468 days before 1970-01-01; the
    // inverse of the last step of `days_from_civil`.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // Months 1 and 2 belong to the next calendar year, which undoes the shift in
    // `days_from_civil`.
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool leap_year(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in_month(unsigned y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

// Reads exactly `n` digits at `pos`.
std::optional<unsigned> digits(std::string_view s, std::size_t& pos, std::size_t n) {
    if (pos + n > s.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    pos += n;
    return v;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::optional<UtcTime> parse_rfc3339(std::string_view s) {
    std::size_t pos = 0;
    auto year = digits(s, pos, 4);
    if (!year || !expect(s, pos, '-')) return std::nullopt;
    auto month = digits(s, pos, 2);
    if (!month || *month < 1 || *month > 12 || !expect(s, pos, '-')) return std::nullopt;
    auto day = digits(s, pos, 2);
    // The day is checked against its own month and year, so 2023-02-29 is refused and 2024-02-29
    // accepted.
    if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
    if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't')) return std::nullopt;
    ++pos;
    auto hour = digits(s, pos, 2);
    if (!hour || *hour > 23 || !expect(s, pos, ':')) return std::nullopt;
    auto minute = digits(s, pos, 2);
    if (!minute || *minute > 59 || !expect(s, pos, ':')) return std::nullopt;
    auto second = digits(s, pos, 2);
    // 60 is let through as a leap second; the sum below makes 23:59:60 the first second of the
    // next day.
    if (!second || *second > 60) return std::nullopt;

    std::uint32_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t n = 0;
        for (; pos < s.size() && s[pos] >= '0' && s[pos] <= '9'; ++pos, ++n) {
            // Digits past the ninth are still consumed but not added, so ".123456789123" keeps
            // 123456789.
            if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[pos] - '0');
        }
        if (n == 0) return std::nullopt;
        // Pads to nanoseconds: ".5" reads 5 with n = 1, and eight more factors of ten give
        // 500000000.
        for (; n < 9; ++n) nanos *= 10;
    }

    std::int64_t offset = 0;  // seconds east of UTC
    // An offset is required; a time without "Z" or a sign is refused.
    if (pos >= s.size()) return std::nullopt;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        const bool east = s[pos] == '+';
        ++pos;
        auto oh = digits(s, pos, 2);
        if (!oh || *oh > 23 || !expect(s, pos, ':')) return std::nullopt;
        auto om = digits(s, pos, 2);
        if (!om || *om > 59) return std::nullopt;
        // Seconds east of UTC, taken away below: "-00:30" gives −1800, so 09:30 local becomes
        // 10:00 UTC.
        offset = (east ? 1 : -1) * static_cast<std::int64_t>(*oh * 3600 + *om * 60);
    } else {
        return std::nullopt;
    }
    // Nothing may follow the offset, not even a space.
    if (pos != s.size()) return std::nullopt;

    const std::int64_t days = days_from_civil(*year, *month, *day);
    const std::int64_t secs = days * 86400 + *hour * 3600 + *minute * 60 + *second - offset;
    return UtcTime{secs, nanos};
}

UtcTime to_100ns(UtcTime t) {
    // Cuts down rather than rounding: 123456789 becomes 123456700.
    t.nanos -= t.nanos % 100;
    return t;
}

UtcTime utc_now() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return UtcTime{ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)};
}

std::string sync_time_text(UtcTime time) {
    // Rounds down for times before 1970, so −1 second gives day −1 and second 86399 of it, that is
    // 1969-12-31T23:59:59.
    const std::int64_t days = (time.seconds >= 0 ? time.seconds : time.seconds - 86399) / 86400;
    const std::int64_t second_of_day = time.seconds - days * 86400;
    const Civil date = civil_from_days(days);
    // Four digits; a year outside 0-9999 (only an odd server time gives
    // one) with its sign.
    const auto year = static_cast<long long>(date.year);
    char buf[64];
    int n = year < 0      ? std::snprintf(buf, sizeof buf, "-%04lld", -year)
            : year > 9999 ? std::snprintf(buf, sizeof buf, "+%lld", year)
                          : std::snprintf(buf, sizeof buf, "%04lld", year);
    std::string text(buf, static_cast<std::size_t>(n));
    n = std::snprintf(buf, sizeof buf, "-%02u-%02uT%02d:%02d:%02d", date.month, date.day,
                      static_cast<int>(second_of_day / 3600),
                      static_cast<int>(second_of_day / 60 % 60),
                      static_cast<int>(second_of_day % 60));
    text.append(buf, static_cast<std::size_t>(n));
    if (time.nanos != 0) {
        // Picks the shortest of 3, 6 or 9 digits that holds the fraction: 500000000 gives ".500",
        // 1500000 gives ".001500".
        if (time.nanos % 1'000'000 == 0)
            n = std::snprintf(buf, sizeof buf, ".%03u", time.nanos / 1'000'000);
        else if (time.nanos % 1'000 == 0)
            n = std::snprintf(buf, sizeof buf, ".%06u", time.nanos / 1'000);
        else
            n = std::snprintf(buf, sizeof buf, ".%09u", time.nanos);
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text + "+00:00";
}

UtcTime file_time(const std::filesystem::path& path) {
    struct stat st {};
    // Any failure of `stat` gives the epoch, the same as a file that does not exist.
    if (::stat(path.c_str(), &st) != 0) return {};
    return UtcTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                   static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

}  // namespace corvane::shell
