// The float side of the x86 kernels of 4-lane groups (SSE2, AVX2): a group of 4
// lanes is one __m128 of floats, whatever register the doubles take.  Each
// kernel's Isa inherits these operations; simd_kernel.h reaches floats
// through them alone, so that another instruction set can give its own.
// Included by each kernel's file alone, compiled with that file's
// instruction set; internal linkage, so that no two builds of it are
// merged.
#ifndef VELTRANE_SIMD_XMM_H
#define VELTRANE_SIMD_XMM_H

#include <emmintrin.h>

#include <cstdint>

namespace veltrane {
namespace batch {
namespace {

struct XmmFloats {
    using F = __m128;   // 4 lanes of floats
    using M = __m128i;  // 4 lanes of a mask: -1 for a lane, else 0

    // Loads and stores of 4 lanes: aligned (16 bytes) or not, and stores
    // that go around the caches (16-byte aligned; fence() orders them
    // before whatever follows).
    static F fload(const float *p) { return _mm_load_ps(p); }
    static F floadu(const float *p) { return _mm_loadu_ps(p); }
    static void fstore(float *p, F v) { _mm_store_ps(p, v); }
    static void fstoreu(float *p, F v) { _mm_storeu_ps(p, v); }
    static void fstream(float *p, F v) { _mm_stream_ps(p, v); }
    static void fence() { _mm_sfence(); }
    // Lane J of v stored alone at p.
    template <int J>
    static void fstore_lane(float *p, F v)
    {
        static_assert(J >= 0 && J < 4, "a lane of 4");
        if (J == 0)
            _mm_store_ss(p, v);
        else if (J == 2)
            _mm_store_ss(p, _mm_movehl_ps(v, v));
        else
            _mm_store_ss(p, _mm_shuffle_ps(v, v, J));
    }

    static F fset1(float v) { return _mm_set1_ps(v); }
    static F fsetr(float a, float b, float c, float d) { return _mm_setr_ps(a, b, c, d); }
    static F fzero() { return _mm_setzero_ps(); }

    // Rounded to float, to nearest (the call's FP state).
    static F fadd(F a, F b) { return _mm_add_ps(a, b); }
    static F fsub(F a, F b) { return _mm_sub_ps(a, b); }

    // Bits.
    static F fand(F a, F b) { return _mm_and_ps(a, b); }
    static F fandnot(F a, F b) { return _mm_andnot_ps(a, b); }  // ~a & b
    static F for_(F a, F b) { return _mm_or_ps(a, b); }
    // All ones in the lanes where a or b is a NaN, else 0.
    static F funord(F a, F b) { return _mm_cmpunord_ps(a, b); }
    // Whether a lane of a mask made of whole lanes of ones is set.
    static bool fany(F m) { return _mm_movemask_ps(m) != 0; }

    // Four vectors of 4 lanes (rows) into four of a lane each (columns).
    static void transpose(F &r0, F &r1, F &r2, F &r3) { _MM_TRANSPOSE4_PS(r0, r1, r2, r3); }

    // Masks: as stored in a LaneBlock, from the 4 bits of a set (bit j
    // for lane j), and seen as floats (the same bits).
    static M mload(const std::int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    static M mlanes(int bits)
    {
        return _mm_setr_epi32(-(bits & 1), -((bits >> 1) & 1), -((bits >> 2) & 1), -((bits >> 3) & 1));
    }
    static F fmask(M m) { return _mm_castsi128_ps(m); }
};

}  // namespace
}  // namespace batch
}  // namespace veltrane

#endif
