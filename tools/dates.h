// Dates in a CSV column: the forms read, and a key that orders them in
// time, so that the tool can tell a file written newest first (or in no
// order) from one written oldest first.
//
// Only forms that cannot be mistaken are read: the year first, four
// digits, then month and day of two digits each:
//
//   YYYY-MM-DD  YYYY/MM/DD  YYYYMMDD
//
// and after the first two a time, after 'T' or a space: HH:MM, HH:MM:SS
// or HH:MM:SS.F (any number of fraction digits), then optionally a zone,
// 'Z' or +HH:MM, -HH:MM, +HHMM, +HH.  A time with a zone is compared in
// UTC; one without is compared as written.  Month and day must exist
// (29 February only in a leap year), hours run to 23, minutes to 59,
// seconds to 60 (a leap second).  Day-first and month-first forms
// (01/02/2024) are not read: nothing in them says which is which.
#ifndef VELTRANE_TOOLS_DATES_H
#define VELTRANE_TOOLS_DATES_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veltrane::csv {

// A point in time: seconds from 1970-01-01 00:00 (UTC when the cell gave
// a zone), then the fraction of its second as 18 decimal digits (more are
// dropped).  Keys compare as the times they stand for.
struct DateKey {
    std::int64_t seconds = 0;
    std::uint64_t fraction = 0;
    bool compact = false;  // written YYYYMMDD, which a number may also be

    friend bool operator<(const DateKey &a, const DateKey &b)
    {
        return a.seconds != b.seconds ? a.seconds < b.seconds : a.fraction < b.fraction;
    }
    friend bool operator==(const DateKey &a, const DateKey &b)
    {
        return a.seconds == b.seconds && a.fraction == b.fraction;
    }
};

// The longest cell read as a date, spaces around it included: room for
// any time with a zone and 30 fraction digits.
constexpr std::size_t kLongestDate = 64;

// Reads a cell as a date (spaces and tabs around it ignored).  Returns
// false, leaving `key` alone, when it is not one of the forms above or is
// longer than kLongestDate.
bool parse_date(std::string_view text, DateKey &key);

}  // namespace veltrane::csv

#endif
