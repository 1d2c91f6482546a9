// Double-double arithmetic in strict IEEE double, round to nearest, no FMA.
//
// A double-double x = {hi, lo} stands for hi + lo, and is normalized when
// |lo| <= ulp(hi)/2, hence |lo| <= u |hi| with u = 2^-53.  The bounds below
// are relative errors of the value hi + lo, for normalized inputs, with no
// overflow and no underflow (the callers stay far from both).  Each line is
// one rounded operation: every product is made by prod() (strict_fp.h), so
// that no compiler fuses it into an FMA, and there is no excess precision,
// so these run the same on every target and under any build flags.
#ifndef VELTRANE_DOUBLE_DOUBLE_H
#define VELTRANE_DOUBLE_DOUBLE_H

#include "exp_cos_tables.h"
#include "strict_fp.h"

namespace veltrane {
namespace dd {

using exp_cos_tables::DD;

// s + e = a + b exactly (Knuth's TwoSum), any a and b.
inline DD two_sum(double a, double b)
{
    const double s = a + b;
    const double bb = s - a;
    const double e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

// s + e = a + b exactly when |a| >= |b| or a = 0 (Dekker's Fast2Sum).
inline DD fast_two_sum(double a, double b)
{
    const double s = a + b;
    const double e = b - (s - a);
    return {s, e};
}

// Veltkamp's split: a = h + l exactly, h with at most 26 significant bits
// and l with at most 26 (the sign absorbs the 53rd).  134217729 = 2^27 + 1
// (0x1.0000002p+27, bits 0x41A0000002000000), the splitting constant for
// 53-bit doubles; |a| < 2^995 so c cannot overflow.
inline void split(double a, double &h, double &l)
{
    const double c = prod(134217729.0, a);
    h = c - (c - a);
    l = a - h;
}

// p + e = a * b exactly (Dekker's TwoProduct through Veltkamp's split): the
// four partial products are exact, and so is each step of the sum.
inline DD two_prod(double a, double b)
{
    const double p = prod(a, b);
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    const double e = (((prod(ah, bh) - p) + prod(ah, bl)) + prod(al, bh)) + prod(al, bl);
    return {p, e};
}

// x * y, relative error <= 8u^2 (1 + 4u).
//   x y = xh yh + xh yl + xl yh + xl yl, and (ch, cl) = xh yh exactly.
//   fl(xh yl), fl(xl yh): each off by <= u |xh yl| <= u^2 |xh yh|;
//   xl yl, dropped: <= u^2 |xh yh|;
//   fl(t1 + t2), |t1 + t2| <= 2u (1 + u) |xh yh|: off by <= 2u^2 (1 + u);
//   fl(cl + t), |cl| <= u |ch| <= u (1 + u) |xh yh|: off by <= 3u^2 (1 + 2u);
//   the last Fast2Sum is exact (|cl3| <= 4u |ch|).
// Sum: 8u^2 (1 + 2u) |xh yh|, and |xh yh| <= |x y| (1 + 2u).
inline DD mul(const DD &x, const DD &y)
{
    const DD c = two_prod(x.hi, y.hi);
    const double t1 = prod(x.hi, y.lo);
    const double t2 = prod(x.lo, y.hi);
    const double t = t1 + t2;
    return fast_two_sum(c.hi, c.lo + t);
}

// x * b for a double b, relative error <= 3u^2 (1 + 4u): the terms of
// mul() with y.lo = 0 that remain, fl(xl b) and the sum with cl.
inline DD mul(const DD &x, double b)
{
    const DD c = two_prod(x.hi, b);
    return fast_two_sum(c.hi, c.lo + prod(x.lo, b));
}

// x + y, relative error <= 3u^2 + 13u^3 whatever the signs: Joldes, Muller
// and Popescu's AccurateDWPlusDW (ACM TOMS 44(2), 2017, Theorem 3.8).
inline DD add(const DD &x, const DD &y)
{
    const DD s = two_sum(x.hi, y.hi);
    const DD t = two_sum(x.lo, y.lo);
    const DD v = fast_two_sum(s.hi, s.lo + t.hi);
    return fast_two_sum(v.hi, t.lo + v.lo);
}

inline DD neg(const DD &x) { return {-x.hi, -x.lo}; }

}  // namespace dd
}  // namespace veltrane

#endif
