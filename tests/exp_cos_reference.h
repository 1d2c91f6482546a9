// The reference for exp_rn and cos_rn: MPFR's exp and cos of a double,
// correctly rounded to a 53-bit result, to nearest.  MPFR evaluates at
// whatever higher precision the rounding needs and rounds once, so the
// result is the double nearest to the exact value.  (All results here are
// normal doubles, so MPFR's default exponent range needs no subnormal
// handling.)  Shared by the tests and the exhaustive checker.
#ifndef VELTRANE_EXP_COS_REFERENCE_H
#define VELTRANE_EXP_COS_REFERENCE_H

#include <cstdint>
#include <cstring>

#include <mpfr.h>

#include "coefficients.h"

namespace veltrane_test {

// One per thread: MPFR variables are not shared.  Its end frees the
// thread's MPFR caches too (constants and memory pools), which MPFR would
// otherwise keep until the process ends.
class ExpCosReference {
public:
    ExpCosReference()
    {
        mpfr_init2(in_, 53);
        mpfr_init2(out_, 53);
    }
    ~ExpCosReference()
    {
        mpfr_clear(in_);
        mpfr_clear(out_);
        mpfr_free_cache2(MPFR_FREE_LOCAL_CACHE);
    }
    ExpCosReference(const ExpCosReference &) = delete;
    ExpCosReference &operator=(const ExpCosReference &) = delete;

    double exp(double x) { return eval(x, mpfr_exp); }
    double cos(double x) { return eval(x, mpfr_cos); }

private:
    double eval(double x, int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t))
    {
        mpfr_set_d(in_, x, MPFR_RNDN);  // exact: 53 bits
        f(out_, in_, MPFR_RNDN);
        return mpfr_get_d(out_, MPFR_RNDN);  // exact: 53 bits, normal range
    }
    mpfr_t in_, out_;
};

// The arguments of exp and cos for a period, by the same double operations
// as poles_with().
struct Arguments {
    double x, theta;
};

inline Arguments arguments(std::int32_t period)
{
    const double p = static_cast<double>(period);
    return {veltrane::KA / p, (veltrane::KD / p) * veltrane::KR};
}

inline std::uint64_t bits(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

}  // namespace veltrane_test

#endif
