// The AVX2 kernel: a group of 4 lanes is one __m128 of floats and one
// __m256d of doubles.  Built with -mavx2 alone (never FMA: products and
// sums stay separate roundings, and a build that enables FMA still cannot
// fuse them, as each product goes through opaque()) and run only where the
// CPU has AVX2.
#include <immintrin.h>

#include <cstdint>

#include "bank_lanes.h"
#include "batch_lanes.h"
#include "simd_xmm.h"
#include "simd_ymm.h"
#include "strict_fp.h"

namespace veltrane {
namespace batch {
namespace {

struct Isa : XmmFloats, YmmArithmetic {
    // Groups in flight: 4, the 16 registers' worth (more spill).
    static constexpr int kFlight = 4;
    static constexpr int kRowFlight = 4;
    // The lanes of a mask (-1: the lane; 0: not read, read as 0, not
    // written).  The store goes lane by lane: vmaskmovps to memory is
    // several times slower on the processors measured.
    static __m128 maskload(const float *p, __m128i m) { return _mm_maskload_ps(p, m); }
    static void maskstore(float *p, __m128i m, __m128 v)
    {
        const int on = _mm_movemask_ps(_mm_castsi128_ps(m));
        if (on & 1)
            _mm_store_ss(p, v);
        if (on & 2)
            _mm_store_ss(p + 1, _mm_shuffle_ps(v, v, 1));
        if (on & 4)
            _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
        if (on & 8)
            _mm_store_ss(p + 3, _mm_shuffle_ps(v, v, 3));
    }
    // A NaN becomes 0x7FC00000, the canonical NaN of kernels.h.
    static __m128 stored(__m128 y)
    {
        const __m128 canonical = _mm_castsi128_ps(_mm_set1_epi32(0x7FC00000));
        return _mm_blendv_ps(y, canonical, _mm_cmpunord_ps(y, y));
    }
    // Bank counts of 4 lanes: the lanes below 4 (bit j for lane j), then
    // each lane of `on` advanced by one, stopping at 2^64 - 1.
    static int count_step(std::uint64_t *c, int on)
    {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c));
        const __m256i zero = _mm256_setzero_si256();
        // v & ~3 == 0: v < 4.
        const __m256i cold = _mm256_cmpeq_epi64(_mm256_andnot_si256(_mm256_set1_epi64x(3), v), zero);
        const __m256i add = on == 15 ? _mm256_set1_epi64x(1)
                                     : _mm256_setr_epi64x(on & 1, on >> 1 & 1, on >> 2 & 1, on >> 3 & 1);
        const __m256i next = _mm256_add_epi64(v, add);
        // A count that wrapped to 0 was 2^64 - 1 and stays there.
        const __m256i wrapped = _mm256_andnot_si256(_mm256_cmpeq_epi64(v, zero),
                                                    _mm256_cmpeq_epi64(next, zero));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(c), _mm256_or_si256(next, wrapped));
        return _mm256_movemask_pd(_mm256_castsi256_pd(cold));
    }
};

}  // namespace
}  // namespace batch
}  // namespace veltrane

#include "simd_kernel.h"

void veltrane::batch::run_avx2(Filter f, LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count)
{
    run_kernel(f, b, start, count);
}

void veltrane::batch::bank_push_avx2(Filter f, const BankLanes &s, const BankBar &bar,
                                      std::int64_t from, std::int64_t to, std::int64_t lanes)
{
    run_bank_bar(f, s, bar, from, to, lanes);
}
