// Correctly rounded exp and cos on the coefficient set's arguments.
//
// Method, for both: reduce the argument exactly (or to within 2^-100 of its
// size), evaluate in double-double with a proven relative error bound eps,
// and round (hi, lo) with Ziv's test: if hi + (lo + err) and hi + (lo - err)
// round to the same double, with err >= 2 eps |hi|, that double is the
// correctly rounded result.  (The true value lies within eps |hi| (1 + 2^-50)
// of hi + lo; fl(lo +- err) differs from lo +- err by at most u |lo| + u err,
// far less than err / 2, so both rounded end points enclose it, and rounding
// to nearest is monotonic.)  Otherwise an accurate path evaluates again with
// a bound near 2^-101 and tests again.
//
// Bounds: u = 2^-53.  Fast path: exp 2^-66, cos 2^-63.4.  Accurate path:
// exp 2^-102, cos 2^-100.3.  The checker in tools/ runs every 32-bit period
// through both functions against MPFR and counts the accurate paths; the
// figures of its last run are in the README.
#include "exp_cos.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <limits>

#include "double_double.h"
#include "exp_cos_tables.h"
#include "strict_fp.h"

namespace veltrane {

#ifdef VELTRANE_EXP_COS_STATS
ExpCosStats &exp_cos_stats()
{
    static thread_local ExpCosStats stats{};
    return stats;
}
#  define VELTRANE_COUNT(field) (++exp_cos_stats().field)
#  define VELTRANE_NOTE_FAST(value) (exp_cos_stats().fast_result = (value))
#else
#  define VELTRANE_COUNT(field) ((void)0)
#  define VELTRANE_NOTE_FAST(value) ((void)0)
#endif

namespace {

using namespace exp_cos_tables;
using dd::fast_two_sum;
using dd::two_prod;
using dd::two_sum;

// 0x1.8p52 = 6755399441055744 (bits 0x4338000000000000): adding it to a
// value of magnitude below 2^51 rounds that value to an integer (to
// nearest), and subtracting it again gives that integer exactly.
constexpr double kShifter = 0x1.8p52;

// 4.45 = 0x1.1cccccccccccdp+2 (bits 0x4011CCCCCCCCCCCD), the bound of both
// domains: |KA / P| and |(KD / P) * KR| are at most 4.44222 for P != 0.
constexpr double kDomainMax = 0x1.1cccccccccccdp+2;

// 1.5083 = 0x1.821ff2e48e8a7p+0 (bits 0x3FF821FF2E48E8A7), just above
// acos(1/16) = 1.50826: a reduced cosine argument up to this has
// |cos| >= 1/16 less a hair, which the cosine's bounds assume.  Only the
// assertion in cos_rn reads it, so builds with NDEBUG leave it unused.
[[maybe_unused]] constexpr double kCosReducedMax = 0x1.821ff2e48e8a7p+0;

// Error factors of the rounding tests, each at least twice the proven
// relative bound (see the top of the file): 2^-65 (0x3BE0000000000000) for
// the fast exp, 2^-62 (0x3C10000000000000) for the fast cos, 2^-101
// (0x39A0000000000000) and 2^-99 (0x39C0000000000000) for the accurate
// paths.
constexpr double kExpFastErr = 0x1p-65;
constexpr double kCosFastErr = 0x1p-62;
constexpr double kExpAccurateErr = 0x1p-101;
constexpr double kCosAccurateErr = 0x1p-99;

// The double nearest to hi + lo if the interval hi + lo +- err rounds to
// a single double; otherwise false.
inline bool round_test(const DD &y, double err, double &out)
{
    const double up = y.hi + (y.lo + err);
    const double down = y.hi + (y.lo - err);
    out = up;
    return up == down;
}

// 2^e for -1022 <= e <= 1023, from its bits.
inline double pow2(int e)
{
    const std::uint64_t b = static_cast<std::uint64_t>(1023 + e) << 52;
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// e^r for the reduced r = {h, l}, |r| <= 2^-7.5, to within 4.2u^2 relative:
// Taylor's series to degree 11 (the tail r^12/12! (1.01) <= 2^-118.8).
// c7..c11 in double by Horner on h, A7 = c7 + h (c8 + ... ); A7's relative
// error (3u, coefficients included) times r^7 c7 / e^r is below 2^-116,
// and the dropped l A7' likewise.  Then A_k = c_k + r A_(k+1) for
// k = 6..0 in double-double: c_k has error <= u^2 (exact for k <= 2), add()
// 3.01u^2, mul() 8.1u^2, and |r A_(k+1)| <= rho_k |A_k| with
// rho_k <= 2^-7.5 1.01 / (k + 1), so
//   e_k <= 4.01u^2 + rho_k (e_(k+1) + 8.1u^2),
// which gives e_1 <= 4.04u^2 and e_0 <= 4.01u^2 + 2^-7.48 (12.2u^2) <= 4.1u^2.
DD exp_reduced_accurate(const DD &r)
{
    const double h = r.hi;
    double a = kExpC11;
    a = kExpC10 + prod(h, a);
    a = kExpC9 + prod(h, a);
    a = kExpC8 + prod(h, a);
    a = kExpC7 + prod(h, a);
    DD acc = dd::add(kExpC6, dd::mul(r, a));
    acc = dd::add(kExpC5, dd::mul(r, acc));
    acc = dd::add(kExpC4, dd::mul(r, acc));
    acc = dd::add(kExpC3, dd::mul(r, acc));
    acc = dd::add(DD{0.5, 0.0}, dd::mul(r, acc));
    acc = dd::add(DD{1.0, 0.0}, dd::mul(r, acc));
    return dd::add(DD{1.0, 0.0}, dd::mul(r, acc));
}

// {cos t, sin t} for |t| <= 2^-7 (1 + 2^-45), t normalized, accurate to
// 3.1u^2 and 11.3u^2 relative.  With z = t^2 (mul(): 8.1u^2):
//   cos t = 1 + z (-1/2 + z (1/24 + z (-1/720 + z (1/8! - z/10!)))),
//   sin t = t (1 + z (-1/6 + z (1/120 + z (-1/5040 + z (1/9! - z/11!))))),
// tails t^12/12! <= 2^-112.8 and t^12/13! <= 2^-116.5 relative.  The
// innermost pair in double is within 2u of itself, and enters scaled by
// z^4/8! <= 2^-71.3 (cosine) and z^3/9! <= 2^-60.5 (sine): 2^-123 and
// 2^-112.5.  Each double-double level B_k = c_k + z B_(k+1) adds
// u^2 (c_k) + 3.01u^2 (add) + rho (8.1u^2 + 8.1u^2 (z)) with
// rho = |z B_(k+1)| / |B_k| <= 2^-14 / 12, so B_1 is within 4.02u^2; then
// 1 + z B_1 (rho <= 2^-15) is within 3.02u^2, and the product by t adds
// mul()'s 8.1u^2 to the sine.
void cos_sin_accurate(const DD &t, DD &c, DD &s)
{
    const DD z = dd::mul(t, t);
    const double c8 = kCosC8 + prod(z.hi, kCosC10);
    DD b = dd::add(kCosC6, dd::mul(z, c8));
    b = dd::add(kCosC4, dd::mul(z, b));
    b = dd::add(DD{-0.5, 0.0}, dd::mul(z, b));
    c = dd::add(DD{1.0, 0.0}, dd::mul(z, b));
    const double s9 = kSinC9 + prod(z.hi, kSinC11);
    DD d = dd::add(kSinC7, dd::mul(z, s9));
    d = dd::add(kSinC5, dd::mul(z, d));
    d = dd::add(kSinC3, dd::mul(z, d));
    s = dd::mul(t, dd::add(DD{1.0, 0.0}, dd::mul(z, d)));
}

}  // namespace

// e^x.
//
// Reduction: k = round(64 x / ln2), |k| <= 411, k = 64 e + j with
// 0 <= j < 64, and r = x - k ln2/64, so e^x = 2^e 2^(j/64) e^r with
// |r| <= (1/2 + 2^-43) ln2/64 < 2^-7.5 (the 2^-43 is fl(x 64/ln2)'s error
// in units of k).  ln2/64 = L1 + L2 + L3 within 2^-140, L1 and L2 of 42
// bits, so k L1 and k L2 are exact.  x - k L1 is exact (Sterbenz: for
// k != 0, x and k L1 are within a factor 1 + 1/(2|k|) + 2^-40 of each other;
// for k = 0 it is x).  Then (s1 - k L2) by TwoSum is exact, and the
// correction -k L3 (<= 2^-81.4) rounds by at most 2^-113.5.  So
// {r.hi, r.lo} = r within 2^-113 absolute, and both paths share it.
//
// Fast path, eps = 2^-66.05:
//   q = h^2 (1/2 + h (1/6 + h (1/24 + h (1/120 + h (1/720 + h/5040))))),
//     the Taylor terms 2..7 in h = r.hi, |q| <= 2^-15.99.  The inner
//     polynomial p is within 1.01u of itself (1/2 is exact and h p3
//     <= 2^-10.1), so q is within 3.1u |q| <= 2^-67.4;
//   the dropped terms: r^8/8! (1.01) <= 2^-75.3, and l (h + h^2/2 ...)
//     from r.lo = l <= 2^-60.5: <= 2^-68;
//   E = 1 + h + (l + q): 1 + h is exact by Fast2Sum, the two remaining
//     additions round by <= 2^-68.9 each.
//   Total 2.53 * 2^-67.4 = 2^-66.06 absolute, over e^r >= 0.9945; then the
//   product by 2^(j/64) (table u^2, mul() 8.1u^2) brings it to 2^-66.05.
// The rounding test runs on 2^(j/64) e^r in [0.994, 2.02); the scaling by
// 2^e, -7 <= e <= 6, is exact and commutes with rounding (the result is
// far from underflow and overflow: e^x lies in [0.0117, 85.6]).
double exp_rn(double x)
{
    if (!(x >= -kDomainMax && x <= kDomainMax)) {
        if (x == -std::numeric_limits<double>::infinity())
            return 0.0;  // period 0: KA / +0 = -inf
        assert(x != x && "exp_rn: argument outside |x| <= 4.45");
        return std::numeric_limits<double>::quiet_NaN();
    }
    const double kd = (prod(x, kInvLn2x64) + kShifter) - kShifter;
    const int k = static_cast<int>(kd);
    const int j = static_cast<int>(static_cast<unsigned>(k) & 63u);
    const int e = (k - j) / 64;

    const double s1 = x - prod(kd, kLn2x64Hi);
    const DD r0 = two_sum(s1, -prod(kd, kLn2x64Mid));
    const DD r = two_sum(r0.hi, r0.lo - prod(kd, kLn2x64Lo));

    const double h = r.hi;
    double p = kExpC7;
    p = kExpC6.hi + prod(h, p);
    p = kExpC5.hi + prod(h, p);
    p = kExpC4.hi + prod(h, p);
    p = kExpC3.hi + prod(h, p);
    p = 0.5 + prod(h, p);
    const double q = prod(prod(h, h), p);
    const DD one_h = fast_two_sum(1.0, h);
    const DD er = fast_two_sum(one_h.hi, one_h.lo + (r.lo + q));
    const DD y = dd::mul(kExp2[j], er);

    double out;
    if (!round_test(y, prod(y.hi, kExpFastErr), out)) {
        // Accurate path: e^r within 4.1u^2, the table u^2, the product
        // 8.1u^2, the reduction 2^-113: 13.3u^2 = 2^-102.27 in all.
        VELTRANE_COUNT(exp_accurate);
        VELTRANE_NOTE_FAST((y.hi + y.lo) * pow2(e));
        const DD ya = dd::mul(kExp2[j], exp_reduced_accurate(r));
        if (!round_test(ya, prod(ya.hi, kExpAccurateErr), out))
            VELTRANE_COUNT(exp_undecided);
    }
    return prod(out, pow2(e));
}

// cos x.
//
// Reduction: a = |x|.  For a <= pi/2 (kPiHi / 2) b = a; above, b = pi - a
// and the sign flips (cos x = -cos(pi - a)).  kPiHi - a is exact
// (Sterbenz: pi/2 <= a <= 4.45 < 2 kPiHi), TwoSum adds kPiMid exactly, and
// kPiLo's addition rounds by <= u^2 |b| (1.01); with pi's own 2^-158 that
// puts b within delta = 1.01u^2 |b| + 2^-158 of pi - a, which moves cos b
// by |tan b| delta <= 15.9 * 1.51 * 1.01u^2 = 24.3u^2 relative at most,
// given |cos b| >= 1/16.  Then b -> |b|, j = round(64 b) <= 101 and
// t = b - j/64, |t| <= 2^-7 (1 + 2^-45): b.hi - j/64 is exact (a multiple
// of ulp(b.hi) no larger than b.hi), and TwoSum with b.lo normalizes t.
// cos b = C cos t - S sin t with C = cos(j/64), S = sin(j/64) from the
// table (u^2 each).  Over the domain (|cos b| >= 1/16) the two terms cancel
// little: with Sigma = |C cos t| + |S sin t|, Sigma <= 1.25 |cos b| (the
// worst is j = 96, t = +2^-7: (0.0707 + 0.0078) / (0.0707 - 0.0078)).
//
// Fast path, eps = 2^-63.4 (relative to cos b):
//   c = t2 (-1/2 + t2 (1/24 - t2/720)) - th tl ~ cos t - 1, t2 = fl(th^2),
//     |c| <= 2^-15: the product is within 3.0001u of th^2 pc (2^-66.41),
//     the subtraction rounds by 2^-68, the tail t^8/8! <= 2^-71.3, the
//     rounded coefficients 2^-71.6, the dropped tl^2/2 and tl th^3/6 below
//     2^-83: 2^-65.92 in all;
//   s = (th t2)(-1/6 + t2 (1/120 - t2/5040)) ~ sin t - t, |s| <= |t| 2^-16.58,
//     within 4.1u of itself (|t| 2^-67.5), plus tl's effect through
//     sin t - t (|t| 2^-68) and the tail (|t| 2^-74.5);
//   cos b = C + C c - S t - S s: S t exactly by TwoProduct on the high
//     parts and within 2^-104 |S t| with the cross terms; fl(C.hi c) and the
//     dropped C.lo c: 2^-68 |C| each; fl(S.hi s) and S.lo s: 2^-69.6 |S t|
//     each; the three additions into the low word: 2^-68 |C| +
//     2^-69.6 |S t| each.
//   So |C| (2^-65.92 + 2^-67 + 3 * 2^-68) + |S t| (2^-66.37 + 3 * 2^-69.6)
//   <= 2^-63.79 Sigma (1.0001) <= 2^-63.47 |cos b|.
// Accurate path, eps = 2^-100.3: C cos t within u^2 + 3.1u^2 + 8.1u^2 and
// S sin t within u^2 + 11.3u^2 + 8.1u^2 of themselves, 20.4u^2 Sigma
// <= 25.5u^2 |cos b|, the last add() 3.01u^2, the reflection 24.3u^2:
// 52.9u^2.
double cos_rn(double x)
{
    const double a = x < 0.0 ? -x : x;
    if (!(a <= kDomainMax)) {
        // +-inf (period 0: KD / +0 * KR = +inf) and NaN give NaN.
        assert((x != x || a == std::numeric_limits<double>::infinity()) &&
               "cos_rn: argument outside |x| <= 4.45");
        return std::numeric_limits<double>::quiet_NaN();
    }
    bool negate = false;
    DD b{a, 0.0};
    if (a > kPiHi * 0.5) {
        const DD p = two_sum(kPiHi - a, kPiMid);
        b = two_sum(p.hi, p.lo + kPiLo);
        if (b.hi < 0.0)
            b = dd::neg(b);
        negate = true;
    }
    assert(b.hi <= kCosReducedMax && "cos_rn: |cos x| < 1/16, outside the domain");
    const double jd = (prod(b.hi, 64.0) + kShifter) - kShifter;
    const int j = static_cast<int>(jd);
    const DD t = two_sum(b.hi - prod(jd, 0x1p-6), b.lo);  // 0x1p-6 = 1/64, exact
    const DD &cj = kCos[j];
    const DD &sj = kSin[j];

    const double th = t.hi, tl = t.lo;
    const double t2 = prod(th, th);
    const double pc = -0.5 + prod(t2, kCosC4.hi + prod(t2, kCosC6.hi));
    const double c = prod(t2, pc) - prod(th, tl);
    const double ps = kSinC3.hi + prod(t2, kSinC5.hi + prod(t2, kSinC7.hi));
    const double s = prod(prod(th, t2), ps);
    const DD st = two_prod(sj.hi, th);
    const double st_lo = st.lo + (prod(sj.hi, tl) + prod(sj.lo, th));
    const DD m = two_sum(cj.hi, -st.hi);
    const double low = m.lo + ((cj.lo - st_lo) + (prod(cj.hi, c) - prod(sj.hi, s)));
    const DD y = fast_two_sum(m.hi, low);

    double out;
    if (!round_test(y, prod(y.hi, kCosFastErr), out)) {
        VELTRANE_COUNT(cos_accurate);
        VELTRANE_NOTE_FAST(negate ? -(y.hi + y.lo) : y.hi + y.lo);
        DD ct, sn;
        cos_sin_accurate(t, ct, sn);
        const DD ya = dd::add(dd::mul(cj, ct), dd::neg(dd::mul(sj, sn)));
        if (!round_test(ya, prod(ya.hi, kCosAccurateErr), out))
            VELTRANE_COUNT(cos_undecided);
    }
    return negate ? -out : out;
}

}  // namespace veltrane
