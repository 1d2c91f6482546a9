// The double arithmetic of a kernel that holds a group of 4 lanes in one
// __m256d (AVX2; AVX-512 holds 8 in a __m512d): the chain whole, 4 lanes a
// register.  Included by each kernel's file alone, compiled with that
// file's instruction set; internal linkage, so that no two builds of it
// are merged.
#ifndef VELTRANE_SIMD_YMM_H
#define VELTRANE_SIMD_YMM_H

#include <immintrin.h>

#include "strict_fp.h"

namespace veltrane {
namespace batch {
namespace {

struct YmmArithmetic {
    using D = __m256d;
    static D widen(__m128 x) { return _mm256_cvtps_pd(x); }
    static __m128 narrow(D d) { return _mm256_cvtpd_ps(d); }  // to nearest: the call's FP state
    static D add(D a, D b) { return _mm256_add_pd(a, b); }
    static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
    // Each product rounded on its own, never fused with the sum it feeds,
    // whatever contraction the build allows (see strict_fp.h).
    static D mul(D a, D b) { return opaque(_mm256_mul_pd(a, b)); }
    static D set1(double v) { return _mm256_set1_pd(v); }
    static D load(const double *p) { return _mm256_loadu_pd(p); }
    // The chain whole: 4 lanes a register (two 128-bit halves with their
    // own conversions measured slower with AVX2: more registers, more
    // spills).
    using C = D;
    using F2 = __m128;
    static C split(D d) { return d; }
    static C cload(const double *p) { return load(p); }
    static C cadd(C a, C b) { return add(a, b); }
    static C cmul(C a, C b) { return mul(a, b); }
    static F2 cnarrow(C c) { return narrow(c); }
    static C cwiden(F2 f) { return widen(f); }
    static C cwiden4(__m128 x) { return widen(x); }
    static __m128 join(F2 f) { return f; }
};

}  // namespace
}  // namespace batch
}  // namespace veltrane

#endif
