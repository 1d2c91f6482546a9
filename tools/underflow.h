// Decimal numbers below the float range, rounded to the nearest float as
// any decimal reader rounds them: to a subnormal, or to a zero that keeps
// the sign.  std::from_chars reports such numbers as out of range (which
// this project's reader would otherwise take for an error); this gives
// their float instead.
#ifndef VELTRANE_TOOLS_UNDERFLOW_H
#define VELTRANE_TOOLS_UNDERFLOW_H

#include <string_view>

namespace veltrane::csv {

// If `text` is a decimal number (an optional '-', digits with an optional
// point, an optional exponent: what std::from_chars reads in
// chars_format::general, less inf and nan) of magnitude below 2^-125,
// sets `value` to the float nearest to it, ties to even, and returns true.
// Otherwise (a number that may be beyond the largest float, or not a
// decimal number) returns false and leaves `value` alone.  Exact for every
// such decimal, however many digits.
bool round_below_float_range(std::string_view text, float &value);

}  // namespace veltrane::csv

#endif
