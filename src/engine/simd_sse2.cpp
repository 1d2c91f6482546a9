// The SSE2 kernel: a group of 4 lanes is one __m128 of floats (simd_xmm.h)
// and two __m128d of doubles.  SSE2 is part of every x86-64 processor and of the
// 32-bit build's baseline (-msse2), so this file needs no flag of its own.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "bank_lanes.h"
#include "batch_lanes.h"
#include "simd_xmm.h"
#include "strict_fp.h"

namespace veltrane {
namespace batch {
namespace {

struct Isa : XmmFloats {
    // Groups in flight: 4, the 16 registers' worth (more spill).
    static constexpr int kFlight = 4;
    static constexpr int kRowFlight = 4;
    struct D {
        __m128d lo, hi;  // lanes 0-1, 2-3
    };
    static D widen(__m128 x) { return {_mm_cvtps_pd(x), _mm_cvtps_pd(_mm_movehl_ps(x, x))}; }
    // Both halves rounded to float (to nearest: the call's FP state).
    static __m128 narrow(D d) { return _mm_movelh_ps(_mm_cvtpd_ps(d.lo), _mm_cvtpd_ps(d.hi)); }
    static D add(D a, D b) { return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)}; }
    static D sub(D a, D b) { return {_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)}; }
    // Each product rounded on its own, never fused with the sum it feeds,
    // whatever contraction the build allows (see strict_fp.h).
    static D mul(D a, D b) { return {opaque(_mm_mul_pd(a.lo, b.lo)), opaque(_mm_mul_pd(a.hi, b.hi))}; }
    static D set1(double v) { return {_mm_set1_pd(v), _mm_set1_pd(v)}; }
    static D load(const double *p) { return {_mm_loadu_pd(p), _mm_loadu_pd(p + 2)}; }
    // The chain's halves (see simd_kernel.h).
    using C = D;
    struct F2 {
        __m128 lo, hi;  // two floats each, in the low half
    };
    static C split(D d) { return d; }
    static C cload(const double *p) { return load(p); }
    static C cadd(C a, C b) { return add(a, b); }
    static C cmul(C a, C b) { return mul(a, b); }
    static F2 cnarrow(C c) { return {_mm_cvtpd_ps(c.lo), _mm_cvtpd_ps(c.hi)}; }
    static C cwiden(F2 f) { return {_mm_cvtps_pd(f.lo), _mm_cvtps_pd(f.hi)}; }
    static C cwiden4(__m128 x) { return widen(x); }
    static __m128 join(F2 f) { return _mm_movelh_ps(f.lo, f.hi); }
    // The lanes of a mask (-1: the lane; 0: not read, read as 0, not
    // written), one at a time: SSE2 has no masked load or store that
    // leaves other bytes untouched.
    static __m128 maskload(const float *p, __m128i m)
    {
        alignas(16) std::int32_t on[4];
        alignas(16) float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        _mm_store_si128(reinterpret_cast<__m128i *>(on), m);
        for (int j = 0; j < 4; ++j)
            if (on[j])
                v[j] = p[j];
        return _mm_load_ps(v);
    }
    static void maskstore(float *p, __m128i m, __m128 x)
    {
        alignas(16) std::int32_t on[4];
        alignas(16) float v[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(on), m);
        _mm_store_ps(v, x);
        for (int j = 0; j < 4; ++j)
            if (on[j])
                std::memcpy(p + j, v + j, sizeof(float));
    }
    // A NaN becomes 0x7FC00000 (the canonical NaN of kernels.h): no blend
    // instruction in SSE2, so the select is and/andnot/or.
    static __m128 stored(__m128 y)
    {
        const __m128 nan = _mm_cmpunord_ps(y, y);
        const __m128 canonical = _mm_castsi128_ps(_mm_set1_epi32(0x7FC00000));
        return _mm_or_ps(_mm_and_ps(nan, canonical), _mm_andnot_ps(nan, y));
    }
    // Bank counts of 4 lanes: the lanes below 4 (bit j for lane j), then
    // each lane of `on` advanced by one, stopping at 2^64 - 1.  No 64-bit
    // compare in SSE2: a 64-bit word is zero when both its halves are.
    static __m128i zero64(__m128i v)
    {
        const __m128i z = _mm_cmpeq_epi32(v, _mm_setzero_si128());
        return _mm_and_si128(z, _mm_shuffle_epi32(z, _MM_SHUFFLE(2, 3, 0, 1)));
    }
    static int count_step(std::uint64_t *c, int on)
    {
        int cold = 0;
        for (int half = 0; half < 2; ++half) {
            __m128i *p = reinterpret_cast<__m128i *>(c + 2 * half);
            const __m128i v = _mm_loadu_si128(p);
            // v & ~3 == 0: v < 4.
            const __m128i low = zero64(_mm_andnot_si128(_mm_set1_epi32(3), v));
            cold |= _mm_movemask_pd(_mm_castsi128_pd(low)) << (2 * half);
            const int b = on >> (2 * half);
            const __m128i next = _mm_add_epi64(v, _mm_set_epi32(0, b >> 1 & 1, 0, b & 1));
            // A count that wrapped to 0 was 2^64 - 1 and stays there.
            _mm_storeu_si128(p, _mm_or_si128(next, _mm_andnot_si128(zero64(v), zero64(next))));
        }
        return cold;
    }
};

}  // namespace
}  // namespace batch
}  // namespace veltrane

#include "simd_kernel.h"

void veltrane::batch::run_sse2(Filter f, LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count)
{
    run_kernel(f, b, start, count);
}

void veltrane::batch::bank_push_sse2(Filter f, const BankLanes &s, const BankBar &bar,
                                      std::int64_t from, std::int64_t to, std::int64_t lanes)
{
    run_bank_bar(f, s, bar, from, to, lanes);
}
