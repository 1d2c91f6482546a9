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
    // registers of x86-64, or the 32 of AArch64); lanes along rows go 2
    // groups a pass, in this file's loops (kRowPass below).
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

namespace veltrane {
namespace batch {
namespace {

// BandPass with h[i-1], h[i-2], y[i-1], y[i-2] kept as the two halves
// they were rounded to (F2: two floats in the low half of each vector),
// x[i-1] and x[i-2] as one vector: each is widened straight from its
// halves, and SuperSmoother's pair sum h[i-1] + h[i] is two float
// additions on the halves, with no shuffle to join or split them; h is
// never joined at all.  The same operations on the same values as
// BandPassFloats (a float sum of two floats, lane by lane, whatever
// vector it is in), so the same bits.
struct BandPassHalves {
    struct State {
        VF x1, x2;
        F2 h1, h2, y1, y2;
    };
    static F2 halves(VF v) { return Isa::cnarrow(Isa::cwiden4(v)); }  // exact: floats widened
    static void load(State &s, const LaneBlock &b, int g)
    {
        s.x1 = Isa::fload(b.x1 + kL * g);
        s.x2 = Isa::fload(b.x2 + kL * g);
        s.h1 = halves(Isa::fload(b.h1 + kL * g));
        s.h2 = halves(Isa::fload(b.h2 + kL * g));
        s.y1 = halves(Isa::fload(b.y1 + kL * g));
        s.y2 = halves(Isa::fload(b.y2 + kL * g));
    }
    static void save(const State &s, LaneBlock &b, int g)
    {
        Isa::fstore(b.x1 + kL * g, s.x1);
        Isa::fstore(b.x2 + kL * g, s.x2);
        Isa::fstore(b.h1 + kL * g, Isa::join(s.h1));
        Isa::fstore(b.h2 + kL * g, Isa::join(s.h2));
    }
    static VF step(State &s, VF x0, const LaneBlock &b, int g)
    {
        const C c3h2 = Isa::cmul(Isa::cwiden(s.h2), chain_coefficient(b, 2, g));
        const F2 h = HighPass::value(s.x1, s.x2, x0, Isa::cwiden(s.h1), c3h2, coefficient(b, 0, g),
                                     chain_coefficient(b, 1, g));
        // SuperSmoother::value of h[i-1], h[i], in halves.
        const F2 sum = {wasm_f32x4_add(s.h1.lo, h.lo), wasm_f32x4_add(s.h1.hi, h.hi)};
        const D a = Isa::mul(Isa::mul(Isa::cwiden(sum), coefficient(b, 3, g)), Isa::set1(0.5));  // 0x1p-1, exact
        const C r = Isa::cadd(Isa::split(a), Isa::cmul(Isa::cwiden(s.y1), chain_coefficient(b, 4, g)));
        const F2 y = Isa::cnarrow(Isa::cadd(r, Isa::cmul(Isa::cwiden(s.y2), chain_coefficient(b, 5, g))));
        s.x2 = s.x1;
        s.x1 = x0;
        s.h2 = s.h1;
        s.h1 = h;
        s.y2 = s.y1;
        s.y1 = y;
        return Isa::join(y);
    }
};

// Tile t (group t / Tiles, samples 4 (t % Tiles) on) of a chunk of W
// lanes at sample i: from the rows into the chunk's columns, and back.
template <int W, int Tiles>
__attribute__((always_inline)) inline void tile_in(const float *const *rows, float *to, std::ptrdiff_t i, int t)
{
    const int g = t / Tiles;
    const std::ptrdiff_t k = 4 * (t % Tiles);
    VF r0 = Rows::load(rows + kL * g, i + k, 0);
    VF r1 = Rows::load(rows + kL * g, i + k, 1);
    VF r2 = Rows::load(rows + kL * g, i + k, 2);
    VF r3 = Rows::load(rows + kL * g, i + k, 3);
    Isa::transpose(r0, r1, r2, r3);
    Isa::fstore(to + (k + 0) * W + kL * g, r0);
    Isa::fstore(to + (k + 1) * W + kL * g, r1);
    Isa::fstore(to + (k + 2) * W + kL * g, r2);
    Isa::fstore(to + (k + 3) * W + kL * g, r3);
}

template <int W, int Tiles>
__attribute__((always_inline)) inline void tile_out(float *const *rows, int present, const float *from,
                                                    std::ptrdiff_t o, int t)
{
    const int g = t / Tiles;
    const std::ptrdiff_t k = 4 * (t % Tiles);
    VF r0 = Isa::fload(from + (k + 0) * W + kL * g);
    VF r1 = Isa::fload(from + (k + 1) * W + kL * g);
    VF r2 = Isa::fload(from + (k + 2) * W + kL * g);
    VF r3 = Isa::fload(from + (k + 3) * W + kL * g);
    Isa::transpose(r0, r1, r2, r3);
    Rows::store(rows + kL * g, o + k, 0, present - kL * g, r0);
    Rows::store(rows + kL * g, o + k, 1, present - kL * g, r1);
    Rows::store(rows + kL * g, o + k, 2, present - kL * g, r2);
    Rows::store(rows + kL * g, o + k, 3, present - kL * g, r3);
}

// Rows in and out that crowd into a few cache sets (batch_task.cpp:
// crowded_rows), without the prefetches and streaming stores that the
// native kernels' staging leans on.  The lanes of a pass go through
// columns on the stack, as staged_rows has them, but in one loop: while
// the block of four samples j of chunk c is filtered from its buffer of
// columns, G tiles of 4x4 of chunk c + 1 are transposed in from the rows
// and G tiles of chunk c - 1 out to them, so that the rows' traffic to
// and from memory overlaps the recursions rather than waiting between
// them.  A chunk's tiles go a group at a time, each row's lines one after
// the other, so that only 4 rows in and 4 rows out are in use in a cache
// set at a time.  The state stays in registers across the chunks; the
// same steps on the same values, only the order of the loads and stores
// changes.  The outputs of a chunk are written after the inputs of the
// chunk after it are read, which is exact in place (a lane's output row
// is its input row or shares no element with any input row).
template <class F, int G>
struct Pipeline {
    static constexpr int kW = kL * G;                          // lanes of the pass
    static constexpr std::ptrdiff_t kChunk = 64;               // samples a chunk
    static constexpr int kTileRows = static_cast<int>(kChunk / 4);  // tiles of a group in a chunk
    // A chunk's columns, kW floats a sample: two buffers in (chunks c and
    // c + 1), two out (c and c - 1), each a line longer than its samples
    // so that no two start at the same offset in a page.
    static constexpr std::ptrdiff_t kBuffer = kChunk * kW + 16;
    alignas(64) float buf[4][kBuffer];

    float *in_buf(std::ptrdiff_t c) { return buf[c % 2]; }
    float *out_buf(std::ptrdiff_t c) { return buf[2 + c % 2]; }

    void run(LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count)
    {
        typename F::State st[G];
        for (int g = 0; g < G; ++g)
            F::load(st[g], b, g);
        const int present = b.present;  // read once: the stores may alias b
        float *out[kLanes];
        std::memcpy(out, b.out, sizeof out);
        const std::ptrdiff_t chunks = (count + kChunk - 1) / kChunk;
        // The samples of chunk c: kChunk, but for the last (a multiple of 4).
        const std::ptrdiff_t last = count - (chunks - 1) * kChunk;
        for (int t = 0; t < G * kTileRows; ++t)
            if (4 * (t % kTileRows) < (chunks > 1 ? kChunk : last))
                tile_in<kW, kTileRows>(b.in, in_buf(0), start, t);
        for (std::ptrdiff_t c = 0; c < chunks; ++c) {
            const float *const in = in_buf(c);
            float *const to = out_buf(c);
            const std::ptrdiff_t n = c + 1 < chunks ? kChunk : last;
            // Chunks c + 1 (in) and c - 1 (out): their samples, 0 if none.
            const std::ptrdiff_t next = c + 2 < chunks ? kChunk : c + 1 < chunks ? last : 0;
            const std::ptrdiff_t prev = c > 0 ? kChunk : 0;
            float *const next_in = in_buf(c + 1);
            const float *const prev_out = out_buf(c + 1);  // c - 1 and c + 1 share a buffer
            const std::ptrdiff_t i_next = start + (c + 1) * kChunk, o_prev = start + (c - 1) * kChunk;
            int t = 0;
            for (std::ptrdiff_t j = 0; j < n; j += 4) {
                VF x[G][4];
#pragma GCC unroll 8
                for (int g = 0; g < G; ++g)
#pragma GCC unroll 4
                    for (int k = 0; k < 4; ++k)
                        x[g][k] = Isa::fload(in + (j + k) * kW + kL * g);
#pragma GCC unroll 4
                for (int k = 0; k < 4; ++k)
#pragma GCC unroll 8
                    for (int g = 0; g < G; ++g)
                        x[g][k] = F::step(st[g], x[g][k], b, g);
                VF end[G];
                for (int g = 0; g < G; ++g)
                    end[g] = x[g][3];
                if (any_nan(end)) {
                    for (int g = 0; g < G; ++g)
                        for (int k = 0; k < 4; ++k)
                            x[g][k] = Isa::stored(x[g][k]);
                }
#pragma GCC unroll 8
                for (int g = 0; g < G; ++g)
#pragma GCC unroll 4
                    for (int k = 0; k < 4; ++k)
                        Isa::fstore(to + (j + k) * kW + kL * g, x[g][k]);
                // G tiles of the chunks on either side: all of a chunk's
                // tiles by its last block.
#pragma GCC unroll 8
                for (int p = 0; p < G; ++p, ++t) {
                    const std::ptrdiff_t k = 4 * (t % kTileRows);
                    if (k < next)
                        tile_in<kW, kTileRows>(b.in, next_in, i_next, t);
                    if (k < prev)
                        tile_out<kW, kTileRows>(out, present, prev_out, o_prev, t);
                }
            }
            for (; t < G * kTileRows; ++t) {
                const std::ptrdiff_t k = 4 * (t % kTileRows);
                if (k < next)
                    tile_in<kW, kTileRows>(b.in, next_in, i_next, t);
                if (k < prev)
                    tile_out<kW, kTileRows>(out, present, prev_out, o_prev, t);
            }
        }
        for (int t = 0; t < G * kTileRows; ++t)
            if (4 * (t % kTileRows) < last)
                tile_out<kW, kTileRows>(out, present, out_buf(chunks - 1), start + (chunks - 1) * kChunk, t);
        for (int g = 0; g < G; ++g)
            F::save(st[g], b, g);
    }
};

// Lanes along rows (in, out or both) in blocks of four samples, 2 groups a
// pass: the four vectors of each group's transposes, on top of the state
// of four groups, go to the stack and back in V8 (1,024 rows of 4,096
// samples a line more than 16 KB apart, from 4 to 2 groups: Veltrane 0.93
// -> 0.83 ns a sample, BandPass 1.46 -> 1.29); along columns 4 groups
// keep more of a bar's lines in flight (2 measured 1.3 to 2 times
// slower).  These loops are instantiated here for the four ways rows
// come, and only those (run_filter's other loops with 2 groups added
// 76 kB to the module): rows that crowd but for rows in and out, which
// are staged, and lanes one by one go to run_kernel, 4 groups a pass.
constexpr int kRowPass = 2;

template <class F>
__attribute__((noinline)) void rows_in_passes(LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count)
{
    const Access in = b.in_access, out = b.out_access;
    in_passes<kRowPass>(b, [&](LaneBlock &v) {
        if (in == Access::rows && out == Access::rows)
            loop_blocks<F, kRowPass, Access::rows, Access::rows>(v, start, count, 0);
        else if (in == Access::same)
            loop_blocks<F, kRowPass, Access::same, Access::rows>(v, start, count, 0);
        else if (in == Access::rows)
            loop_blocks<F, kRowPass, Access::rows, Access::columns>(v, start, count, 0);
        else
            loop_blocks<F, kRowPass, Access::columns, Access::rows>(v, start, count, 0);
    });
}

// Crowded rows in and out through the pipeline, kRowPass groups a pass.
// Never inlined: its buffers would add to the stack of every call of the
// kernel (the module's stack is 64 KB, and a batch of columns that crowd
// calls the kernel from a frame of 32 KB).
template <class F>
__attribute__((noinline)) void pipelined_rows(LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count)
{
    in_passes<kRowPass>(b, [&](LaneBlock &v) {
        Pipeline<F, kRowPass> p;
        p.run(v, start, count);
    });
}

// BandPass along columns, in and out: 4 groups a pass, their state in
// halves (BandPassHalves), two samples a trip through the loop.  The
// state of four groups (24 vectors as floats, 40 in halves) does not fit
// V8's 16 xmm registers, and a loop of a sample a trip moves much of it
// between registers and stack slots on every sample (x2 = x1, x1 = x0,
// ...): the halves spilled more than they saved there (1.35 against 1.23
// ns a sample, 1,024 columns 4 KB apart).  Two samples a trip leave the
// first step's moves to renaming, and the halves then save their
// shuffles: V8's loop went from 344 instructions a bar of 16 lanes (200
// vector operations) to 312 a bar (172: 43 a group and sample against
// 50).  1,024 columns 4 KB apart: 1.26 to 1.05-1.09 ns a sample, 64 (in
// cache) 1.06 to 0.98; BandPassFloats the same way 1.06-1.09, four
// samples a trip 1.14, a group's two samples before the next group's
// 1.08.  The same steps on the same values as run_filter's loop_columns,
// and its test of a stretch's last outputs for a NaN.  count is even, and
// so every stretch's (kStretch is even).
static_assert(kStretch % 2 == 0, "a stretch of whole pairs of samples");

template <int G>
void band_pass_columns_pass(LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count)
{
    using F = BandPassHalves;
    typename F::State st[G];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g)
        F::load(st[g], b, g);
    const float *const in = b.in[0];
    float *const out = b.out[0];
    const std::ptrdiff_t is = b.in_stride, os = b.out_stride;
    const std::ptrdiff_t end = start + count;
    for (std::ptrdiff_t from = start; from < end; from += kStretch) {
        const std::ptrdiff_t to = end - from < kStretch ? end : from + kStretch;
        for (std::ptrdiff_t i = from; i < to; i += 2) {
#pragma GCC unroll 2
            for (int k = 0; k < 2; ++k)
#pragma GCC unroll 8
                for (int g = 0; g < G; ++g) {
                    const VF x0 = Isa::floadu(in + (i + k) * is + kL * g);
                    Isa::fstoreu(out + (i + k) * os + kL * g, F::step(st[g], x0, b, g));
                }
        }
        VF last[G];
        for (int g = 0; g < G; ++g)
            last[g] = Isa::floadu(out + (to - 1) * os + kL * g);
        if (any_nan(last)) {
            for (std::ptrdiff_t i = from; i < to; ++i)
                for (int g = 0; g < G; ++g) {
                    float *y = out + i * os + kL * g;
                    Isa::fstoreu(y, Isa::stored(Isa::floadu(y)));
                }
        }
    }
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g)
        F::save(st[g], b, g);
}

__attribute__((noinline)) void band_pass_columns(LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count)
{
    in_passes<kFlight>(b, [&](LaneBlock &v) { band_pass_columns_pass<kFlight>(v, start, count); });
}

// BandPass along rows, in and out, through the columns' loop (the steps
// of band_pass_columns_pass, two samples a trip, 4 groups a pass in
// halves): a chunk of kBandChunk samples of the pass's 16 lanes is
// filtered in place as columns on the stack while, two tiles of 4x4 a
// trip, the chunk before it goes out to the rows and the chunk after it
// comes in from them.  Those two share a buffer: each tile of the chunk
// before is moved out before the same tile of the chunk after is moved in.
// A chunk's tiles go a group at a time, each row's lines one after the
// other, so that only 4 rows in and 4 rows out are in use in a cache set
// at a time.  The state stays in registers across the chunks; each lane's
// steps are the same, in the same order, as along columns: only the order
// of the loads and stores changes.  A chunk's outputs are written after
// the inputs of the chunk after it are read, which is exact in place (a
// lane's output row is its input row or shares no element with any input
// row).  NaN as along columns: a chunk whose last outputs hold one has its
// NaNs replaced in the buffer before it goes out.
//
// 1,024 rows 16 KB apart, the outputs 32 MiB after the inputs
// (bench/batch.js, the modules in turn): 1.38-1.43 -> 1.16-1.24 ns a
// sample, 2.95 to 3.13 times the export, against the skewed passes of two
// groups that this replaces (their loop moved 26 of its 91 instructions a
// group and sample between registers and the stack); 16 rows (in cache)
// 1.14-1.18 -> 1.06-1.13.  Chunks of 64 and 192 samples measured within
// the noise of 128, a buffer each way (three) too; the chunks moved in and
// out between the filtering of whole chunks, 1.33-1.43; four tiles every
// other trip (chunks of 64), 1.41-1.45.  Rows a line more than 16 KB
// apart (not crowded) go this way too: 1.14-1.24 against 1.15-1.21 for
// the rows' own loop of two groups, in cache alike; with that loop kept
// for them, the crowded rows here measured 1.24-1.26 (the buffers at other
// offsets in the stack).  Two buffers of 128 samples of 16 lanes: 16.5 KB
// of the module's 64 KB stack, in a function of its own so that no other
// call's frame holds them.
constexpr std::ptrdiff_t kBandChunk = 128;                    // samples a chunk: a multiple of 4
constexpr int kBandWidth = kL * kFlight;                      // lanes of a pass
constexpr int kBandTiles = static_cast<int>(kBandChunk / 4);  // tiles of a group in a chunk
static_assert(kBandChunk % 4 == 0 && kFlight * kBandTiles == kBandChunk,
              "a whole chunk's tiles moved, two a trip of two samples, by its last trip");

__attribute__((noinline)) void band_pass_staged(LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count)
{
    constexpr int kW = kBandWidth;
    constexpr int G = kFlight;
    constexpr int kTiles = G * kBandTiles;
    // A chunk's columns, two buffers each a line longer than its samples,
    // so that the two do not start at the same offset in a page.
    alignas(64) float buf[2][kBandChunk * kW + 16];
    in_passes<kFlight>(b, [&](LaneBlock &v) {
        using F = BandPassHalves;
        typename F::State st[G];
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g)
            F::load(st[g], v, g);
        const int present = v.present;  // read once: the stores may alias v
        const float *rows_in[kW];
        float *rows_out[kW];
        std::memcpy(rows_in, v.in, sizeof rows_in);
        std::memcpy(rows_out, v.out, sizeof rows_out);
        const std::ptrdiff_t chunks = (count + kBandChunk - 1) / kBandChunk;
        // The samples of chunk c: kBandChunk, but for the last (a multiple of 4).
        const std::ptrdiff_t last = count - (chunks - 1) * kBandChunk;
        for (int t = 0; t < kTiles; ++t)
            if (4 * (t % kBandTiles) < (chunks > 1 ? kBandChunk : last))
                tile_in<kBandWidth, kBandTiles>(rows_in, buf[0], start, t);
        for (std::ptrdiff_t c = 0; c < chunks; ++c) {
            float *const cur = buf[c % 2];
            float *const next_in = buf[(c + 1) % 2];
            const float *const prev_out = buf[(c + 2 - 1) % 2];  // c - 1 and c + 1 share a buffer
            const std::ptrdiff_t n = c + 1 < chunks ? kBandChunk : last;
            // Chunks c + 1 (in) and c - 1 (out): their samples, 0 if none.
            const std::ptrdiff_t next = c + 2 < chunks ? kBandChunk : c + 1 < chunks ? last : 0;
            const std::ptrdiff_t prev = c > 0 ? kBandChunk : 0;
            const std::ptrdiff_t i_next = start + (c + 1) * kBandChunk, o_prev = start + (c - 1) * kBandChunk;
            int t = 0;
            for (std::ptrdiff_t j = 0; j < n; j += 2) {
#pragma GCC unroll 2
                for (int k = 0; k < 2; ++k)
#pragma GCC unroll 8
                    for (int g = 0; g < G; ++g) {
                        float *p = cur + (j + k) * kW + kL * g;
                        Isa::fstore(p, F::step(st[g], Isa::fload(p), v, g));
                    }
#pragma GCC unroll 4
                for (int q = 0; q < 2; ++q, ++t) {
                    const std::ptrdiff_t k = 4 * (t % kBandTiles);
                    if (k < prev)
                        tile_out<kBandWidth, kBandTiles>(rows_out, present, prev_out, o_prev, t);
                    if (k < next)
                        tile_in<kBandWidth, kBandTiles>(rows_in, next_in, i_next, t);
                }
            }
            for (; t < kTiles; ++t) {
                const std::ptrdiff_t k = 4 * (t % kBandTiles);
                if (k < prev)
                    tile_out<kBandWidth, kBandTiles>(rows_out, present, prev_out, o_prev, t);
                if (k < next)
                    tile_in<kBandWidth, kBandTiles>(rows_in, next_in, i_next, t);
            }
            VF end[G];
            for (int g = 0; g < G; ++g)
                end[g] = Isa::fload(cur + (n - 1) * kW + kL * g);
            if (any_nan(end)) {
                for (std::ptrdiff_t j = 0; j < n * kW; j += kL)
                    Isa::fstore(cur + j, Isa::stored(Isa::fload(cur + j)));
            }
        }
        for (int t = 0; t < kTiles; ++t)
            if (4 * (t % kBandTiles) < last)
                tile_out<kBandWidth, kBandTiles>(rows_out, present, buf[(chunks - 1) % 2], start + (chunks - 1) * kBandChunk, t);
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g)
            F::save(st[g], v, g);
    });
}

}  // namespace
}  // namespace batch
}  // namespace veltrane

void veltrane::batch::run_simd128(Filter f, LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count)
{
    // Rows in, out or both (not lane by lane), as run_filter takes them.
    // b.stream is left aside: simd128 has no stores around the caches
    // (Isa::fstream is a plain store), and gathering the lines first
    // measured slower.
    const Access in = b.in_access, out = b.out_access;
    if ((in == Access::rows || out == Access::rows) && in != Access::lanes && out != Access::lanes) {
        const bool both = in == Access::rows && out == Access::rows;
        if (f == Filter::band_pass && both) {
            band_pass_staged(b, start, count);
            return;
        }
        if (b.staged && both) {
            switch (f) {
            case Filter::veltrane: pipelined_rows<VeltraneFloats>(b, start, count); return;
            case Filter::super_smoother: pipelined_rows<SuperSmootherFloats>(b, start, count); return;
            case Filter::high_pass: pipelined_rows<HighPassFloats>(b, start, count); return;
            case Filter::band_pass: break;  // band_pass_staged, above
            }
        }
        if (!b.staged) {
            switch (f) {
            case Filter::veltrane: rows_in_passes<VeltraneFloats>(b, start, count); return;
            case Filter::super_smoother: rows_in_passes<SuperSmootherFloats>(b, start, count); return;
            case Filter::high_pass: rows_in_passes<HighPassFloats>(b, start, count); return;
            case Filter::band_pass: rows_in_passes<BandPassFloats>(b, start, count); return;
            }
        }
    }
    // BandPass along columns in an even count of samples (always but for
    // the segments of ragged series, which run_kernel takes).
    if (f == Filter::band_pass && in == Access::columns && out == Access::columns && count % 2 == 0) {
        band_pass_columns(b, start, count);
        return;
    }
    run_kernel(f, b, start, count);
}

void veltrane::batch::bank_push_simd128(Filter f, const BankLanes &s, const BankBar &bar,
                                         std::int64_t from, std::int64_t to, std::int64_t lanes)
{
    run_bank_bar(f, s, bar, from, to, lanes);
}
