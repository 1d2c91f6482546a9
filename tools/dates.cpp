/*
 * Turns the text of one cell into a key that sorts by time. A cursor moves left to right over the
 * trimmed text, and each step either consumes the characters it expects or rejects the whole cell,
 * so trailing text is never ignored. The calendar date becomes a day count, then seconds; a time
 * of day is added and a zone offset taken away. The helpers keep no state: the cursor and the
 * parsed parts live in the parsing function and are passed by reference.
 */
#include "dates.h"

namespace veltrane::csv {

namespace {

// Reads exactly `n` digits at `s[at]` into `value`, moving `at` past them.
bool digits(std::string_view s, std::size_t &at, int n, int &value)
{
    // Callers keep `at` no greater than s.size(), so this unsigned subtraction cannot wrap; the
    // test also keeps the loop's reads in bounds.
    if (s.size() - at < static_cast<std::size_t>(n))
        return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const char c = s[at + static_cast<std::size_t>(i)];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    at += static_cast<std::size_t>(n);
    value = v;
    return true;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // `month` must already be 1 to 12, as it indexes the table; parse_date checks it before the
    // day.
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar,
// counted in eras of 400 years (146097 days each) that start on 1 March,
// so that the leap day falls at the end of a year.
std::int64_t days_from_civil(int year, int month, int day)
{
    // January and February count as months 10 and 11 of the year before. 1970-01-01 gives y 1969,
    // era 4, year_of_era 369 and day_of_year 306, so 584388 + 135080 - 719468 = 0.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    // Division truncates toward zero, so negative years are shifted to round down: 0000-01-01 has
    // y = -1, era -1 and year_of_era 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t year_of_era = y - era * 400;                       // 0 to 399
    const int shifted = month > 2 ? month - 3 : month + 9;                // March is 0
    const std::int64_t day_of_year = (153 * shifted + 2) / 5 + day - 1;   // 0 to 365
    const std::int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;  // 719468: days from 0000-03-01 to 1970-01-01
}

}  // namespace

bool parse_date(std::string_view s, DateKey &key)
{
    if (s.size() > kLongestDate)
        return false;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    std::size_t at = 0;
    int year = 0, month = 0, day = 0;
    if (!digits(s, at, 4, year) || at == s.size())
        return false;
    const char separator = s[at];
    // A digit here is already the first of the month, so `at` stays on it in the compact form.
    const bool compact = separator >= '0' && separator <= '9';
    if (!compact) {
        if (separator != '-' && separator != '/')
            return false;
        ++at;
    }
    if (!digits(s, at, 2, month) || month < 1 || month > 12)
        return false;
    if (!compact) {
        // The second separator must match the first: 2024-01/02 is rejected.
        if (at == s.size() || s[at] != separator)
            return false;
        ++at;
    }
    if (!digits(s, at, 2, day) || day < 1 || day > days_in_month(year, month))
        return false;

    std::int64_t seconds = days_from_civil(year, month, day) * 86400;  // seconds a day
    std::uint64_t fraction = 0;
    if (at < s.size()) {
        if (compact || (s[at] != 'T' && s[at] != ' '))
            return false;
        ++at;
        int hour = 0, minute = 0, second = 0;
        if (!digits(s, at, 2, hour) || hour > 23 || at == s.size() || s[at] != ':')
            return false;
        ++at;
        if (!digits(s, at, 2, minute) || minute > 59)
            return false;
        if (at < s.size() && s[at] == ':') {
            ++at;
            if (!digits(s, at, 2, second) || second > 60)
                return false;
            if (at < s.size() && s[at] == '.') {
                ++at;
                // 18 digits, the most a 64-bit count holds whole; later
                // ones are dropped, and times that differ only there tie.
                int kept = 0;
                const std::size_t first = at;
                for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at)
                    if (kept < 18) {
                        fraction = fraction * 10 + static_cast<std::uint64_t>(s[at] - '0');
                        ++kept;
                    }
                if (at == first)
                    return false;
                // Pads to 18 digits so fractions of different lengths compare by value: .5 and .50
                // both become 500000000000000000.
                for (; kept < 18; ++kept)
                    fraction *= 10;
            }
        }
        // Second 60 carries over, so 23:59:60 gets the same key as 00:00:00 of the next day.
        seconds += hour * 3600 + minute * 60 + second;
        if (at < s.size()) {
            const char sign = s[at++];
            if (sign == 'Z') {
                if (at != s.size())
                    return false;
            } else if (sign == '+' || sign == '-') {
                int zone_hours = 0, zone_minutes = 0;
                if (!digits(s, at, 2, zone_hours) || zone_hours > 23)
                    return false;
                if (at < s.size()) {  // minutes, after a colon or not
                    if (s[at] == ':')
                        ++at;
                    if (!digits(s, at, 2, zone_minutes) || zone_minutes > 59)
                        return false;
                }
                if (at != s.size())
                    return false;
                const int offset = zone_hours * 3600 + zone_minutes * 60;
                // 01:00+02:00 gives 3600 - 7200 = -3600, which is 23:00 UTC on the day before.
                seconds -= sign == '+' ? offset : -offset;  // local time minus its offset: UTC
            } else {
                return false;
            }
        }
    }
    // The key is written only here, after the last check that can fail.
    key.seconds = seconds;
    key.fraction = fraction;
    key.compact = compact;
    return true;
}

}  // namespace veltrane::csv
