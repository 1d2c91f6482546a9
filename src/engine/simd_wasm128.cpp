// The WebAssembly kernel: a group of 4 lanes is one f32x4 of floats and two
// f64x2 of doubles, as SSE2 has it.  Built with -msimd128 (the module then
// runs only on engines that have it), never with -mrelaxed-simd: relaxed
// SIMD's multiply-adds fuse or not as the engine likes, and strict_fp.h
// stops such a build.  Every simd128 operation used here is IEEE: each lane
// of f32x4.add, f64x2.mul, the conversions, ... is the scalar operation,
// rounded to nearest, subnormals kept; only the bits of a NaN it computes
// are the engine's choice, and every NaN stored becomes 0x7FC00000.
#include <wasm_simd128.h>

#include <cstdint>
#include <cstring>

#include "bank_lanes.h"
#include "batch_lanes.h"
#include "strict_fp.h"

#if !defined(__wasm_simd128__)
#  error "simd_wasm128.cpp is built with -msimd128"
#endif

namespace veltrane {
namespace batch {
namespace {

struct Isa {
    // Groups in flight: 4, as SSE2 (the engines map v128 onto the 16 xmm
    // registers of x86-64, or the 32 of AArch64).
    static constexpr int kFlight = 4;
    static constexpr int kRowFlight = 4;
    // The recursions' state kept as floats across the loop (see
    // simd_kernel.h): V8 gives v128 the 16 xmm registers on x86-64, and the
    // double state of four groups (20 to 32 vectors) went to the stack and
    // back on every sample.
    static constexpr bool kFloatState = true;

    using F = v128_t;  // f32x4
    using M = v128_t;  // i32x4: -1 for a lane, else 0

    // Floats.  WebAssembly loads and stores need no alignment, and have
    // no stores around the caches: fstream is a store, fence() nothing.
    static F fload(const float *p) { return wasm_v128_load(p); }
    static F floadu(const float *p) { return wasm_v128_load(p); }
    static void fstore(float *p, F v) { wasm_v128_store(p, v); }
    static void fstoreu(float *p, F v) { wasm_v128_store(p, v); }
    static void fstream(float *p, F v) { wasm_v128_store(p, v); }
    static void fence() {}
    template <int J>
    static void fstore_lane(float *p, F v)
    {
        static_assert(J >= 0 && J < 4, "a lane of 4");
        wasm_v128_store32_lane(p, v, J);
    }
    static F fset1(float v) { return wasm_f32x4_splat(v); }
    static F fsetr(float a, float b, float c, float d) { return wasm_f32x4_make(a, b, c, d); }
    static F fzero() { return wasm_i32x4_splat(0); }  // +0.0 in every lane
    static F fadd(F a, F b) { return wasm_f32x4_add(a, b); }
    static F fsub(F a, F b) { return wasm_f32x4_sub(a, b); }
    static F fand(F a, F b) { return wasm_v128_and(a, b); }
    static F fandnot(F a, F b) { return wasm_v128_andnot(b, a); }  // ~a & b
    static F for_(F a, F b) { return wasm_v128_or(a, b); }
    // A lane is a NaN when it differs from itself.
    static F funord(F a, F b) { return wasm_v128_or(wasm_f32x4_ne(a, a), wasm_f32x4_ne(b, b)); }
    static bool fany(F m) { return wasm_v128_any_true(m); }
    static void transpose(F &r0, F &r1, F &r2, F &r3)
    {
        const F t0 = wasm_i32x4_shuffle(r0, r1, 0, 4, 1, 5);  // r0[0] r1[0] r0[1] r1[1]
        const F t1 = wasm_i32x4_shuffle(r2, r3, 0, 4, 1, 5);
        const F t2 = wasm_i32x4_shuffle(r0, r1, 2, 6, 3, 7);
        const F t3 = wasm_i32x4_shuffle(r2, r3, 2, 6, 3, 7);
        r0 = wasm_i32x4_shuffle(t0, t1, 0, 1, 4, 5);
        r1 = wasm_i32x4_shuffle(t0, t1, 2, 3, 6, 7);
        r2 = wasm_i32x4_shuffle(t2, t3, 0, 1, 4, 5);
        r3 = wasm_i32x4_shuffle(t2, t3, 2, 3, 6, 7);
    }
    static M mload(const std::int32_t *p) { return wasm_v128_load(p); }
    static M mlanes(int bits)
    {
        return wasm_i32x4_make(-(bits & 1), -((bits >> 1) & 1), -((bits >> 2) & 1), -((bits >> 3) & 1));
    }
    static F fmask(M m) { return m; }

    // Doubles: lanes 0-1 and 2-3.
    struct D {
        v128_t lo, hi;
    };
    static v128_t high_half(F x) { return wasm_i32x4_shuffle(x, x, 2, 3, 2, 3); }
    static D widen(F x) { return {wasm_f64x2_promote_low_f32x4(x), wasm_f64x2_promote_low_f32x4(high_half(x))}; }
    // Both halves rounded to float (to nearest: WebAssembly has no other
    // rounding).
    static F narrow(D d)
    {
        return wasm_i32x4_shuffle(wasm_f32x4_demote_f64x2_zero(d.lo), wasm_f32x4_demote_f64x2_zero(d.hi), 0,
                                  1, 4, 5);
    }
    static D add(D a, D b) { return {wasm_f64x2_add(a.lo, b.lo), wasm_f64x2_add(a.hi, b.hi)}; }
    static D sub(D a, D b) { return {wasm_f64x2_sub(a.lo, b.lo), wasm_f64x2_sub(a.hi, b.hi)}; }
    // Each product rounded on its own (see strict_fp.h; WebAssembly outside
    // relaxed SIMD has no instruction that fuses it anyway).
    static D mul(D a, D b) { return {opaque(wasm_f64x2_mul(a.lo, b.lo)), opaque(wasm_f64x2_mul(a.hi, b.hi))}; }
    static D set1(double v) { return {wasm_f64x2_splat(v), wasm_f64x2_splat(v)}; }
    static D load(const double *p) { return {wasm_v128_load(p), wasm_v128_load(p + 2)}; }
    // The chain in halves, as SSE2: each rounded and widened on its own,
    // no shuffle on the chain.
    using C = D;
    struct F2 {
        v128_t lo, hi;  // two floats each, in the low half
    };
    static C split(D d) { return d; }
    static C cload(const double *p) { return load(p); }
    static C cadd(C a, C b) { return add(a, b); }
    static C cmul(C a, C b) { return mul(a, b); }
    static F2 cnarrow(C c) { return {wasm_f32x4_demote_f64x2_zero(c.lo), wasm_f32x4_demote_f64x2_zero(c.hi)}; }
    static C cwiden(F2 f) { return {wasm_f64x2_promote_low_f32x4(f.lo), wasm_f64x2_promote_low_f32x4(f.hi)}; }
    static C cwiden4(F x) { return widen(x); }
    static F join(F2 f) { return wasm_i32x4_shuffle(f.lo, f.hi, 0, 1, 4, 5); }

    // The lanes of a mask, one at a time: simd128 has no masked load or
    // store, and a lane off the mask may be outside the memory.
    static F maskload(const float *p, M m)
    {
        alignas(16) std::int32_t on[4];
        alignas(16) float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        wasm_v128_store(on, m);
        for (int j = 0; j < 4; ++j)
            if (on[j])
                std::memcpy(v + j, p + j, sizeof(float));
        return wasm_v128_load(v);
    }
    static void maskstore(float *p, M m, F x)
    {
        alignas(16) std::int32_t on[4];
        alignas(16) float v[4];
        wasm_v128_store(on, m);
        wasm_v128_store(v, x);
        for (int j = 0; j < 4; ++j)
            if (on[j])
                std::memcpy(p + j, v + j, sizeof(float));
    }
    // A NaN becomes 0x7FC00000, the canonical NaN of kernels.h (whatever
    // NaN the engine computed).
    static F stored(F y)
    {
        const v128_t canonical = wasm_i32x4_splat(0x7FC00000);
        return wasm_v128_bitselect(canonical, y, wasm_f32x4_ne(y, y));
    }
    // Bank counts of 4 lanes: the lanes below 4 (bit j for lane j), then
    // each lane of `on` advanced by one, stopping at 2^64 - 1.  A word at a
    // time: wasm32 has 64-bit integers, and this is off the chains.
    static int count_step(std::uint64_t *c, int on)
    {
        int cold = 0;
        for (int j = 0; j < 4; ++j) {
            cold |= (c[j] < 4) << j;
            if ((on >> j & 1) && c[j] != ~std::uint64_t{0})
                ++c[j];
        }
        return cold;
    }
};

}  // namespace
}  // namespace batch
}  // namespace veltrane

#include "simd_kernel.h"

void veltrane::batch::run_simd128(Filter f, LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count)
{
    run_kernel(f, b, start, count);
}

void veltrane::batch::bank_push_simd128(Filter f, const BankLanes &s, const BankBar &bar,
                                         std::int64_t from, std::int64_t to, std::int64_t lanes)
{
    run_bank_bar(f, s, bar, from, to, lanes);
}
