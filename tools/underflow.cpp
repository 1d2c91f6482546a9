// Below 2^-125 the floats are the multiples of 2^-149 (the subnormals, then
// the first binade of normal floats), so rounding |x| to float there is
// rounding x * 2^149 to an integer k, and k is also the float's bit
// pattern (exponent field and fraction side by side).
//
// x is first read as a double d = RN53(x) (std::from_chars, correctly
// rounded; x >= 10^-46 is a normal double).  Rounding d instead of x gives
// the same k except when d lands exactly on a midpoint m = (2j+1) * 2^-150
// between two floats: every midpoint is a double, and rounding is
// monotonic, so x < m gives d <= m and x > m gives d >= m; only d == m
// leaves the side of x unknown.  Then x is compared with m exactly, as
// decimal digit strings (m has a finite decimal expansion,
// (2j+1) * 5^150 * 10^-150).
#include "underflow.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace veltrane::csv {

namespace {

// |x| = 0.digits * 10^exponent, digits without leading or trailing zeros
// (empty for zero).
struct Decimal {
    bool negative = false;
    std::string digits;
    std::int64_t exponent = 0;
};

// Returns false for text that is not a decimal number (no digit before the
// exponent, anything left over).
bool decompose(std::string_view t, Decimal &d)
{
    std::size_t i = 0;
    bool mantissa = false;
    if (i < t.size() && t[i] == '-') {
        d.negative = true;
        ++i;
    }
    std::int64_t before_point = 0;  // mantissa digits before the point
    bool point = false;
    for (; i < t.size() && ((t[i] >= '0' && t[i] <= '9') || (t[i] == '.' && !point)); ++i) {
        mantissa = mantissa || t[i] != '.';
        if (t[i] == '.') {
            point = true;
        } else if (d.digits.empty() && t[i] == '0') {
            if (!point)
                ++before_point;
            --d.exponent;  // a leading zero: one more place before the first digit
        } else {
            d.digits.push_back(t[i]);
            if (!point)
                ++before_point;
        }
    }
    d.exponent += before_point;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        const bool minus = i < t.size() && t[i] == '-';
        if (i < t.size() && (t[i] == '-' || t[i] == '+'))
            ++i;
        if (i == t.size())
            return false;
        // The exponent saturates far beyond any float: 10^15 decimal places.
        constexpr std::int64_t kSaturated = 1000000000000000;
        std::int64_t e = 0;
        for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
            e = std::min<std::int64_t>(e * 10 + (t[i] - '0'), kSaturated);
        d.exponent += minus ? -e : e;
    }
    while (!d.digits.empty() && d.digits.back() == '0')
        d.digits.pop_back();
    if (d.digits.empty())
        d.exponent = 0;
    return mantissa && i == t.size();
}

// The midpoint odd * 2^-150 as a Decimal: the digits of odd * 5^150.
Decimal midpoint(std::uint32_t odd)
{
    std::vector<std::uint32_t> limbs{odd};  // base 10^9, least significant first
    const auto multiply = [&](std::uint32_t factor) {
        std::uint64_t carry = 0;
        for (std::uint32_t &limb : limbs) {
            const std::uint64_t v = std::uint64_t{limb} * factor + carry;
            limb = static_cast<std::uint32_t>(v % 1000000000);
            carry = v / 1000000000;
        }
        if (carry > 0)
            limbs.push_back(static_cast<std::uint32_t>(carry));
    };
    for (int k = 0; k < 11; ++k)
        multiply(1220703125);  // 5^13
    multiply(78125);           // 5^7: 5^150 in all
    Decimal m;
    m.digits = std::to_string(limbs.back());
    for (std::size_t k = limbs.size() - 1; k-- > 0;) {
        const std::string part = std::to_string(limbs[k]);
        m.digits.append(9 - part.size(), '0').append(part);
    }
    // No trailing zeros: odd * 5^150 has no factor 2.
    m.exponent = static_cast<std::int64_t>(m.digits.size()) - 150;
    return m;
}

// Compares two positive Decimals: <0, 0, >0.
int compare(const Decimal &a, const Decimal &b)
{
    if (a.exponent != b.exponent)
        return a.exponent < b.exponent ? -1 : 1;
    return a.digits.compare(b.digits);  // a prefix is the smaller: no trailing zeros
}

}  // namespace

bool round_below_float_range(std::string_view text, float &value)
{
    Decimal x;
    if (!decompose(text, x))
        return false;
    std::uint32_t k = 0;  // |result| in units of 2^-149
    if (x.exponent > 0)
        return false;  // |x| >= 0.1
    if (!x.digits.empty() && x.exponent > -46) {
        // Here 10^-46 <= |x| < 1.  Below 10^-46, |x| is under half the
        // smallest subnormal (2^-150, about 7.0e-46) and k stays 0.
        double d = 0.0;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
        if (ec != std::errc() || ptr != text.data() + text.size())
            return false;
        const double a = std::fabs(d);
        if (!(a < 0x1p-125))  // 2^-125: where the spacing of floats leaves 2^-149
            return false;
        // Exact: a * 2^149 < 2^24, a power-of-two scaling of a normal double.
        const double units = a * 0x1p149;
        const double whole = std::floor(units);
        const double fraction = units - whole;  // exact
        k = static_cast<std::uint32_t>(whole);
        if (fraction > 0.5) {
            ++k;
        } else if (fraction == 0.5) {
            // d is the midpoint (2k+1) * 2^-150: on which side is x?
            const int side = compare(x, midpoint(2 * k + 1));
            if (side > 0 || (side == 0 && k % 2 == 1))
                ++k;
        }
    }
    const std::uint32_t bits = (x.negative ? 0x80000000u : 0u) | k;
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

}  // namespace veltrane::csv
