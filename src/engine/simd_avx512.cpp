// The AVX-512 kernel: a group is 8 lanes, one __m256 of floats and one
// __m512d of doubles (AVX2 and SSE2 hold 4 lanes a group), with AVX-512VL's
// 32 registers and its mask registers for the masked loads and stores and
// the canonical-NaN store.  A 512-bit addition, product or conversion
// takes the pipe time of a 256-bit one on the processors measured, so a
// group of 8 lanes costs what a group of 4 did (docs/batch.md: a kernel
// of 4-lane groups in 256-bit registers measured slower in every layout).
// Built with -mavx512f -mavx512vl and, with GCC, -mno-fma (never FMA:
// products and sums stay separate roundings, and a build that enables it
// still cannot fuse them, as each product goes through opaque()), and run
// only where the CPU has AVX-512F and VL and the operating system saves
// the ZMM state.
#include <immintrin.h>

#include <cstdint>

// GCC 12's 512-bit conversions start from an "undefined" vector that it
// then reports as used uninitialized, in every function they are inlined
// into; no bit of it reaches a result (every lane is written).
#if defined(__GNUC__) && !defined(__clang__)
#  pragma GCC diagnostic ignored "-Wuninitialized"
#  pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "bank_lanes.h"
#include "batch_lanes.h"
#include "strict_fp.h"

#if !defined(__AVX512F__) || !defined(__AVX512VL__)
#  error "simd_avx512.cpp is built with -mavx512f -mavx512vl"
#endif
// GCC builds it with -mno-fma too; clang cannot (its AVX-512F implies FMA),
// and relies, as every build does, on opaque() and -ffp-contract=off.
#if defined(__FMA__) && !defined(__clang__)
#  error "simd_avx512.cpp is built with -mno-fma"
#endif

namespace veltrane {
namespace batch {
namespace {

struct Isa {
    static constexpr int kGroupLanes = 8;
    // Groups in flight: all 4 of a task (32 lanes), along columns and
    // rows alike; the 32 registers hold their state (Veltrane's, its inputs
    // kept as doubles, spills a few, off the chain).
    static constexpr int kFlight = 4;
    static constexpr int kRowFlight = 4;
    // BandPass fused on 2 groups at a time (BandPass in simd_kernel.h).
    static constexpr bool kFusedBandPass = true;

    using F = __m256;   // 8 lanes of floats
    using M = __m256i;  // 8 lanes of a mask: -1 for a lane, else 0
    using D = __m512d;  // 8 lanes of doubles

    // Floats.
    static F fload(const float *p) { return _mm256_load_ps(p); }
    static F floadu(const float *p) { return _mm256_loadu_ps(p); }
    static void fstore(float *p, F v) { _mm256_store_ps(p, v); }
    static void fstoreu(float *p, F v) { _mm256_storeu_ps(p, v); }
    static void fstream(float *p, F v) { _mm256_stream_ps(p, v); }  // 32-byte aligned
    static void fence() { _mm_sfence(); }
    // Rows: 4 floats at lo in the low half, 4 at hi in the high half; and
    // each half stored alone.
    static F floadu2(const float *lo, const float *hi)
    {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(lo)), _mm_loadu_ps(hi), 1);
    }
    static void fstoreu_lo(float *p, F v) { _mm_storeu_ps(p, _mm256_castps256_ps128(v)); }
    static void fstoreu_hi(float *p, F v) { _mm_storeu_ps(p, _mm256_extractf128_ps(v, 1)); }

    static F fset1(float v) { return _mm256_set1_ps(v); }
    static F fsetr(float a, float b, float c, float d, float e, float f, float g, float h)
    {
        return _mm256_setr_ps(a, b, c, d, e, f, g, h);
    }
    static F fzero() { return _mm256_setzero_ps(); }
    static F fadd(F a, F b) { return _mm256_add_ps(a, b); }  // to nearest: the call's FP state
    static F fsub(F a, F b) { return _mm256_sub_ps(a, b); }
    // a + a as a product by 2 (2.0f, 0x40000000: exact, so the same bits
    // as the sum for every a, in every rounding mode, with or without FTZ
    // and DAZ), on the multipliers' pipes: the adders' pipes take the
    // conversions too.  The 2 is opaque: compilers turn a product by 2
    // back into the sum.
    static constexpr bool kTwiceByProduct = true;
    static F ftwice(F a) { return _mm256_mul_ps(a, opaque(_mm256_set1_ps(2.0f))); }
    static F fand(F a, F b) { return _mm256_and_ps(a, b); }
    static F fandnot(F a, F b) { return _mm256_andnot_ps(a, b); }  // ~a & b
    static F for_(F a, F b) { return _mm256_or_ps(a, b); }
    static F funord(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_UNORD_Q); }
    static bool fany(F m) { return _mm256_movemask_ps(m) != 0; }
    // Each half's four vectors of 4 lanes transposed, as a 4x4 transpose
    // does: row j of the low half is lane j, of the high half lane 4 + j.
    static void transpose(F &r0, F &r1, F &r2, F &r3)
    {
        const F t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
        const F t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
        r0 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t1)));
        r1 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t1)));
        r2 = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t2), _mm256_castps_pd(t3)));
        r3 = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t2), _mm256_castps_pd(t3)));
    }
    static M mload(const std::int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
    static M mlanes(int bits)  // bit j for lane j
    {
        // -1: 0xFFFFFFFF, a lane's word all ones; the lanes of no bit 0.
        return _mm256_maskz_mov_epi32(static_cast<__mmask8>(bits), _mm256_set1_epi32(-1));
    }
    static F fmask(M m) { return _mm256_castsi256_ps(m); }
    static __mmask8 bits(M m) { return static_cast<__mmask8>(_mm256_movemask_ps(fmask(m))); }
    // A masked-off lane is neither read (no fault; read as 0) nor written.
    static F maskload(const float *p, M m) { return _mm256_maskz_loadu_ps(bits(m), p); }
    static void maskstore(float *p, M m, F v) { _mm256_mask_storeu_ps(p, bits(m), v); }
    // A NaN becomes 0x7FC00000, the canonical NaN of kernels.h.
    static F stored(F y)
    {
        // 0x7FC00000: the quiet NaN with no payload, as kernels.h stores.
        const F canonical = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FC00000));
        return _mm256_mask_mov_ps(y, _mm256_cmp_ps_mask(y, y, _CMP_UNORD_Q), canonical);
    }

    // Doubles: the chain whole, 8 lanes a register.
    static D widen(F x) { return _mm512_cvtps_pd(x); }
    static F narrow(D d) { return _mm512_cvtpd_ps(d); }  // to nearest: the call's FP state
    static D add(D a, D b) { return _mm512_add_pd(a, b); }
    static D sub(D a, D b) { return _mm512_sub_pd(a, b); }
    // Each product rounded on its own, never fused with the sum it feeds.
    static D mul(D a, D b) { return opaque(_mm512_mul_pd(a, b)); }
    static D set1(double v) { return _mm512_set1_pd(v); }
    static D load(const double *p) { return _mm512_loadu_pd(p); }
    using C = D;
    using F2 = F;
    static C split(D d) { return d; }
    static C cload(const double *p) { return load(p); }
    static C cadd(C a, C b) { return add(a, b); }
    static C cmul(C a, C b) { return mul(a, b); }
    static F2 cnarrow(C c) { return narrow(c); }
    static C cwiden(F2 f) { return widen(f); }
    static C cwiden4(F x) { return widen(x); }
    static F join(F2 f) { return f; }

    // Bank counts of 8 lanes: the lanes below 4 (bit j for lane j), then
    // each lane of `on` advanced by one, stopping at 2^64 - 1.
    static int count_step(std::uint64_t *c, int on)
    {
        const __m512i v = _mm512_loadu_si512(c);
        // v < 4 (0x4, the warm-up's samples), unsigned.
        const __mmask8 cold = _mm512_cmplt_epu64_mask(v, _mm512_set1_epi64(4));
        // Lanes of `on` below 2^64 - 1 (all 64 bits set: -1) go up by one;
        // the others stay.
        const __mmask8 up =
            static_cast<__mmask8>(on & _mm512_cmpneq_epi64_mask(v, _mm512_set1_epi64(-1)));
        _mm512_storeu_si512(c, _mm512_mask_add_epi64(v, up, v, _mm512_set1_epi64(1)));
        return cold;
    }
};

}  // namespace
}  // namespace batch
}  // namespace veltrane

#include "simd_kernel.h"

void veltrane::batch::run_avx512(Filter f, LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count)
{
    run_kernel(f, b, start, count);
}

void veltrane::batch::bank_push_avx512(Filter f, const BankLanes &s, const BankBar &bar,
                                        std::int64_t from, std::int64_t to, std::int64_t lanes)
{
    run_bank_bar(f, s, bar, from, to, lanes);
}
