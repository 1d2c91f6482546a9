// The two transcendental functions the coefficient set needs.  Every call
// in the library goes through these two, so that one place decides which
// exponential and which cosine define the coefficients.
//
// Both are correctly rounded (round to nearest, ties cannot occur) on the
// arguments the coefficient set produces, and use strict IEEE double
// arithmetic only: no FMA, no wider format, no platform math library, so
// that every compiler, CPU and OS gets the same bits.  They assume the
// rounding mode is to nearest (the filters' FpState guarantees it).
//
// Domain (debug builds assert it; outside it, the result is NaN):
//   exp_rn: |x| <= 4.45, and x = -inf (gives +0).  KA / P lies in
//           [-4.4423, 4.4423] for every 32-bit period P != 0.
//   cos_rn: |x| <= 4.45 with |cos x| >= 1/16, and x = +-inf (gives NaN).
//           (KD / P) * KR for P != 0 is at most 1.4808 in magnitude (cos
//           >= 0.0899) except for P = +-1, +-2 (|x| = 4.4422, 2.2211).
// A NaN argument gives a NaN.
#ifndef VELTRANE_EXP_COS_H
#define VELTRANE_EXP_COS_H

namespace veltrane {

double exp_rn(double x);  // e^x, rounded to nearest
double cos_rn(double x);  // cos x in radians, rounded to nearest

#ifdef VELTRANE_EXP_COS_STATS
// Only in the checking build of these functions (never in the library):
// per-thread counts of the calls that took the accurate path, and of those
// whose accurate rounding test failed too (the result is then the nearest
// double to the accurate approximation, not proven correctly rounded).
// fast_result is what the fast path alone would have returned on the last
// call that took the accurate path.
struct ExpCosStats {
    unsigned long long exp_accurate, exp_undecided;
    unsigned long long cos_accurate, cos_undecided;
    double fast_result;
};
ExpCosStats &exp_cos_stats();
#endif

}  // namespace veltrane

#endif
