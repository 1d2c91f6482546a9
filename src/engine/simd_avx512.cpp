// The AVX-512 kernel: a group of 4 lanes is one __m128 of floats and one
// __m256d of doubles, as in AVX2, but with AVX-512VL's 32 registers, which
// hold 8 groups in flight at once (8 chains; the 16 of AVX2 hold 4), and
// its mask registers for the masked loads and stores.  256-bit vectors,
// not 512: the kernels' loads, transposes and stores are built on groups
// of 4 lanes.  Built with -mavx512f -mavx512vl
// and -mno-fma (never FMA: products and sums stay separate roundings, and
// a build that enables it still cannot fuse them, as each product goes
// through opaque()), and run only where the CPU has AVX-512F and VL and
// the operating system saves the ZMM state.
#include <immintrin.h>

#include <cstdint>

#include "bank_lanes.h"
#include "batch_lanes.h"
#include "simd_xmm.h"
#include "simd_ymm.h"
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

struct Isa : XmmFloats, YmmArithmetic {
    // Groups in flight: all 8 of a task along columns (SuperSmoother's and
    // HighPass's states fit the 32 registers; Veltrane's, its inputs kept
    // as doubles, spills a few, off the chain); 4 where rows are read or
    // written, measured faster there (16 rows in and 16 out at a time, not
    // 32 and 32).
    static constexpr int kFlight = 8;
    static constexpr int kRowFlight = 4;
    // The lanes of a mask (-1: the lane; 0: not read, read as 0, not
    // written), through a mask register: a masked-off lane is neither read
    // (no fault) nor written.
    static __mmask8 bits(__m128i m)  // the sign bits of the 4 words
    {
        return static_cast<__mmask8>(_mm_movemask_ps(_mm_castsi128_ps(m)));
    }
    static __m128 maskload(const float *p, __m128i m) { return _mm_maskz_loadu_ps(bits(m), p); }
    static void maskstore(float *p, __m128i m, __m128 v) { _mm_mask_storeu_ps(p, bits(m), v); }
    // A NaN becomes 0x7FC00000, the canonical NaN of kernels.h.
    static __m128 stored(__m128 y)
    {
        const __m128 canonical = _mm_castsi128_ps(_mm_set1_epi32(0x7FC00000));
        return _mm_mask_mov_ps(y, _mm_cmp_ps_mask(y, y, _CMP_UNORD_Q), canonical);
    }
    // Bank counts of 4 lanes: the lanes below 4 (bit j for lane j), then
    // each lane of `on` advanced by one, stopping at 2^64 - 1.
    static int count_step(std::uint64_t *c, int on)
    {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c));
        // v < 4, unsigned.
        const __mmask8 cold = _mm256_cmplt_epu64_mask(v, _mm256_set1_epi64x(4));
        // Lanes of `on` below 2^64 - 1 go up by one; the others stay.
        const __mmask8 up = static_cast<__mmask8>(
            on & _mm256_cmpneq_epi64_mask(v, _mm256_set1_epi64x(-1)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(c),
                            _mm256_mask_add_epi64(v, up, v, _mm256_set1_epi64x(1)));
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
