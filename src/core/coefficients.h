// Coefficient set of the two-pole filters, derived from the period.
//
// The poles sit at radius a1 and angle theta:
//   a1    = exp(KA / P)
//   theta = (KD / P) * KR           (the angle 1.414*180/P in degrees)
//   c2    = cos(theta) * (a1 + a1)  (weight of y[i-1])
//   c3    = (-a1) * a1              (weight of y[i-2])
// each a single rounded double operation, in exactly this order: the same
// operations in another order (KR before the division, say) change theta in
// the last bit for many periods.  Products by prod() (strict_fp.h): no
// compiler fuses them with the sums that use them.
#ifndef VELTRANE_COEFFICIENTS_H
#define VELTRANE_COEFFICIENTS_H

#include <cstdint>

#include "strict_fp.h"

namespace veltrane {

// KA = -1.414 * 3.14159 rounded once to double: -0x1.1c4d23dfae25ep+2
// (-4.442208259999999, bits 0xC011C4D23DFAE25E).  The product of the two
// doubles, one unit in the last place above the double nearest to the exact
// -4.44220826 (0xC011C4D23DFAE25F); the product is the value the filters
// are defined with.
constexpr double KA = -0x1.1c4d23dfae25ep+2;

// KD = 1.414 * 180 rounded once to double: 0x1.fd0a3d70a3d70p+7
// (254.51999999999998, bits 0x406FD0A3D70A3D70).  Again the product of the
// doubles, one unit below the double nearest to 254.52 (0x406FD0A3D70A3D71).
constexpr double KD = 0x1.fd0a3d70a3d70p+7;

// KR = 3.1415926535 / 180, degrees to radians with pi taken as 3.1415926535:
// 0x1.1df46a2506b91p-6 (0.017453292519444445, bits 0x3F91DF46A2506B91), the
// double nearest to that quotient.  It is deliberately not the nearest
// double to pi/180 (0.017453292519943295): the short pi is part of every
// result, as are 3.14159 in KA and 1.414 for sqrt(2).
constexpr double KR = 0x1.1df46a2506b91p-6;

// The part of the coefficient set that every filter shares.
struct Poles {
    double a1;  // pole radius
    double c2;  // weight of y[i-1]
    double c3;  // weight of y[i-2]
};

// Poles for `period`, using the given exponential and cosine.  Period 0
// gives KA/P = -inf, a1 = +0, theta = +inf and c2 = NaN.
inline Poles poles_with(std::int32_t period, double (*exp_fn)(double),
                        double (*cos_fn)(double))
{
    const double p = static_cast<double>(period);  // exact
    Poles k;
    k.a1 = exp_fn(KA / p);
    const double theta = prod(KD / p, KR);
    k.c2 = prod(cos_fn(theta), twice(k.a1));
    k.c3 = prod(-k.a1, k.a1);
    return k;
}

// Poles for `period` with the library's own exponential and cosine.
// Out of line, so every caller sees one and the same evaluation.
Poles poles(std::int32_t period);

// Input weight of SuperSmoother: c1 = (1 - c2) - c3, so that the gain at
// zero frequency (z = 1) is one up to rounding.
inline double smoother_c1(const Poles &k) { return (1.0 - k.c2) - k.c3; }

// Input weight of HighPass and Veltrane: c1 = ((c2 + 1) - c3) * 0.25, for
// unit gain at the highest frequency (z = -1), where the feedback part has
// gain 1/(1 + c2 - c3) and the second difference has gain 4.  The factor
// 0.25 is exact (0x1p-2).
inline double highpass_c1(const Poles &k) { return prod((k.c2 + 1.0) - k.c3, 0.25); }

}  // namespace veltrane

#endif
