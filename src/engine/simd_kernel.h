// The SIMD loop of a task, written once for every instruction set.
//
// Included by each simd_<isa>.cpp after it has defined, in the anonymous
// namespace of veltrane::batch, a struct Isa with the double vector type of
// a group of 4 lanes (D) and its operations.  Everything here is in that
// anonymous namespace too, so the files built with different instruction
// sets share no function: the linker cannot swap an AVX2 copy into the
// SSE2 kernel.
//
// Each lane does exactly the operations of the scalar steps of
// src/core/kernels.h, in their order: float pair sums and second
// differences in float (single-precision lanes of an __m128), widening to
// double, each double product and sum one rounded operation (no FMA: the
// files are never built with it, and contraction is off), rounding to
// float, and a computed NaN replaced by 0x7FC00000 when it is stored.  So
// every lane gets the export's bits.
//
// A group is 4 lanes; a task runs kGroups groups, whose recursions are
// independent chains that the processor overlaps.  Samples go four at a
// time, which is what a 4x4 transpose of rows gives.
#ifndef VELTRANE_SIMD_KERNEL_H
#define VELTRANE_SIMD_KERNEL_H

#include <cstring>

namespace veltrane {
namespace batch {
namespace {

using V4f = __m128;
using D = Isa::D;

inline D coefficient(const LaneBlock &b, int c, int g) { return Isa::load(&b.k[c][4 * g]); }

// y = c1 (x0 - 2 x1 + x2) + c2 y1 + c3 y2, as HighPassStep.
struct HighPass {
    struct State {
        V4f x1, x2;
        D y1, y2;
    };
    static void load(State &s, const LaneBlock &b, int g)
    {
        s.x1 = _mm_load_ps(b.x1 + 4 * g);
        s.x2 = _mm_load_ps(b.x2 + 4 * g);
        s.y1 = Isa::widen(_mm_load_ps(b.y1 + 4 * g));
        s.y2 = Isa::widen(_mm_load_ps(b.y2 + 4 * g));
    }
    static void save(const State &s, LaneBlock &b, int g)
    {
        _mm_store_ps(b.x1 + 4 * g, s.x1);
        _mm_store_ps(b.x2 + 4 * g, s.x2);
        _mm_store_ps(b.y1 + 4 * g, Isa::narrow(s.y1));  // exact: widened floats
        _mm_store_ps(b.y2 + 4 * g, Isa::narrow(s.y2));
    }
    static V4f value(const State &s, V4f x0, D c1, D c2, D c3)
    {
        const V4f t = _mm_add_ps(s.x1, s.x1);
        V4f d = _mm_sub_ps(x0, t);
        d = _mm_add_ps(d, s.x2);
        const D r = Isa::add(Isa::mul(Isa::widen(d), c1), Isa::mul(s.y1, c2));
        return Isa::narrow(Isa::add(r, Isa::mul(s.y2, c3)));
    }
    static V4f step(State &s, V4f x0, const LaneBlock &b, int g)
    {
        const V4f y = value(s, x0, coefficient(b, 0, g), coefficient(b, 1, g), coefficient(b, 2, g));
        s.x2 = s.x1;
        s.x1 = x0;
        s.y2 = s.y1;
        s.y1 = Isa::widen(y);
        return y;
    }
};

// y = ((c1 (x1 + x0)) / 2 + c2 y1) + c3 y2, as SmootherStep.
struct SuperSmoother {
    struct State {
        V4f x1;
        D y1, y2;
    };
    static void load(State &s, const LaneBlock &b, int g)
    {
        s.x1 = _mm_load_ps(b.x1 + 4 * g);
        s.y1 = Isa::widen(_mm_load_ps(b.y1 + 4 * g));
        s.y2 = Isa::widen(_mm_load_ps(b.y2 + 4 * g));
    }
    static void save(const State &s, LaneBlock &b, int g)
    {
        _mm_store_ps(b.x1 + 4 * g, s.x1);
        _mm_store_ps(b.y1 + 4 * g, Isa::narrow(s.y1));
        _mm_store_ps(b.y2 + 4 * g, Isa::narrow(s.y2));
    }
    static V4f value(V4f x1, V4f x0, D y1, D y2, D c1, D c2, D c3)
    {
        const V4f sum = _mm_add_ps(x1, x0);
        D r = Isa::mul(Isa::mul(Isa::widen(sum), c1), Isa::set1(0.5));  // 0x1p-1, exact
        r = Isa::add(r, Isa::mul(y1, c2));
        return Isa::narrow(Isa::add(r, Isa::mul(y2, c3)));
    }
    static V4f step(State &s, V4f x0, const LaneBlock &b, int g)
    {
        const V4f y = value(s.x1, x0, s.y1, s.y2, coefficient(b, 0, g), coefficient(b, 1, g),
                            coefficient(b, 2, g));
        s.x1 = x0;
        s.y2 = s.y1;
        s.y1 = Isa::widen(y);
        return y;
    }
};

// y = (((w1 x1 + w0 x0) - w2 x2) + c2 y1) + c3 y2, as VeltraneStep.
struct Veltrane {
    struct State {
        D x1, x2, y1, y2;
    };
    static void load(State &s, const LaneBlock &b, int g)
    {
        s.x1 = Isa::widen(_mm_load_ps(b.x1 + 4 * g));
        s.x2 = Isa::widen(_mm_load_ps(b.x2 + 4 * g));
        s.y1 = Isa::widen(_mm_load_ps(b.y1 + 4 * g));
        s.y2 = Isa::widen(_mm_load_ps(b.y2 + 4 * g));
    }
    static void save(const State &s, LaneBlock &b, int g)
    {
        _mm_store_ps(b.x1 + 4 * g, Isa::narrow(s.x1));
        _mm_store_ps(b.x2 + 4 * g, Isa::narrow(s.x2));
        _mm_store_ps(b.y1 + 4 * g, Isa::narrow(s.y1));
        _mm_store_ps(b.y2 + 4 * g, Isa::narrow(s.y2));
    }
    static V4f step(State &s, V4f x0, const LaneBlock &b, int g)
    {
        const D x = Isa::widen(x0);
        D r = Isa::add(Isa::mul(coefficient(b, 0, g), s.x1), Isa::mul(coefficient(b, 1, g), x));
        r = Isa::sub(r, Isa::mul(coefficient(b, 2, g), s.x2));
        r = Isa::add(r, Isa::mul(s.y1, coefficient(b, 3, g)));
        const V4f y = Isa::narrow(Isa::add(r, Isa::mul(s.y2, coefficient(b, 4, g))));
        s.x2 = s.x1;
        s.x1 = x;
        s.y2 = s.y1;
        s.y1 = Isa::widen(y);
        return y;
    }
};

// HighPass into h, rounded to float as if stored, then SuperSmoother of h:
// the fused pass of the BandPass export.
struct BandPass {
    struct State {
        HighPass::State high;  // y1, y2 of this stage are h[i-1], h[i-2]
        V4f h1;                // h[i-1] as a float, for the pair sum
        D y1, y2;
    };
    static void load(State &s, const LaneBlock &b, int g)
    {
        s.high.x1 = _mm_load_ps(b.x1 + 4 * g);
        s.high.x2 = _mm_load_ps(b.x2 + 4 * g);
        s.h1 = _mm_load_ps(b.h1 + 4 * g);
        s.high.y1 = Isa::widen(s.h1);
        s.high.y2 = Isa::widen(_mm_load_ps(b.h2 + 4 * g));
        s.y1 = Isa::widen(_mm_load_ps(b.y1 + 4 * g));
        s.y2 = Isa::widen(_mm_load_ps(b.y2 + 4 * g));
    }
    static void save(const State &s, LaneBlock &b, int g)
    {
        _mm_store_ps(b.x1 + 4 * g, s.high.x1);
        _mm_store_ps(b.x2 + 4 * g, s.high.x2);
        _mm_store_ps(b.h1 + 4 * g, s.h1);
        _mm_store_ps(b.h2 + 4 * g, Isa::narrow(s.high.y2));
        _mm_store_ps(b.y1 + 4 * g, Isa::narrow(s.y1));
        _mm_store_ps(b.y2 + 4 * g, Isa::narrow(s.y2));
    }
    static V4f step(State &s, V4f x0, const LaneBlock &b, int g)
    {
        const V4f h = HighPass::value(s.high, x0, coefficient(b, 0, g), coefficient(b, 1, g),
                                      coefficient(b, 2, g));
        const V4f y = SuperSmoother::value(s.h1, h, s.y1, s.y2, coefficient(b, 3, g),
                                           coefficient(b, 4, g), coefficient(b, 5, g));
        s.high.x2 = s.high.x1;
        s.high.x1 = x0;
        s.high.y2 = s.high.y1;
        s.high.y1 = Isa::widen(h);
        s.h1 = h;
        s.y2 = s.y1;
        s.y1 = Isa::widen(y);
        return y;
    }
};

// Samples i .. i+3 of every lane: x[k][g] holds sample i+k of group g.
template <Access A>
inline void load_block(const LaneBlock &b, std::ptrdiff_t i, V4f (&x)[4][kGroups])
{
    const std::ptrdiff_t s = b.in_stride;
#pragma GCC unroll 4
    for (int g = 0; g < kGroups; ++g) {
        if (A == Access::rows) {
            V4f r0 = _mm_loadu_ps(b.in[4 * g] + i);
            V4f r1 = _mm_loadu_ps(b.in[4 * g + 1] + i);
            V4f r2 = _mm_loadu_ps(b.in[4 * g + 2] + i);
            V4f r3 = _mm_loadu_ps(b.in[4 * g + 3] + i);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            x[0][g] = r0;
            x[1][g] = r1;
            x[2][g] = r2;
            x[3][g] = r3;
        } else {
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                const std::ptrdiff_t at = (i + k) * s;
                if (A == Access::columns) {
                    x[k][g] = _mm_loadu_ps(b.in[0] + at + 4 * g);
                } else if (A == Access::same) {
                    x[k][g] = _mm_set1_ps(b.in[0][at]);
                } else {
                    x[k][g] = _mm_setr_ps(b.in[4 * g][at], b.in[4 * g + 1][at],
                                          b.in[4 * g + 2][at], b.in[4 * g + 3][at]);
                }
            }
        }
    }
}

// Stores y[k][g] at samples i .. i+3 of the lanes present.
template <Access A>
inline void store_block(const LaneBlock &b, std::ptrdiff_t i, V4f (&y)[4][kGroups])
{
    const std::ptrdiff_t s = b.out_stride;
#pragma GCC unroll 4
    for (int g = 0; g < kGroups; ++g) {
        if (A == Access::rows) {
            V4f r0 = y[0][g], r1 = y[1][g], r2 = y[2][g], r3 = y[3][g];
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            const V4f r[4] = {r0, r1, r2, r3};
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j)
                if (4 * g + j < b.present)
                    _mm_storeu_ps(b.out[4 * g + j] + i, r[j]);
        } else {
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                const std::ptrdiff_t at = (i + k) * s;
                if (A == Access::columns) {
                    _mm_storeu_ps(b.out[0] + at + 4 * g, y[k][g]);
                } else {
                    alignas(16) float v[4];
                    _mm_store_ps(v, y[k][g]);
                    for (int j = 0; j < 4; ++j)
                        if (4 * g + j < b.present)
                            std::memcpy(b.out[4 * g + j] + at, v + j, sizeof(float));
                }
            }
        }
    }
}

template <class F, Access In, Access Out>
void loop(LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count)
{
    typename F::State st[kGroups];
#pragma GCC unroll 4
    for (int g = 0; g < kGroups; ++g)
        F::load(st[g], b, g);
    for (std::ptrdiff_t i = start; i < start + count; i += 4) {
        V4f x[4][kGroups];
        load_block<In>(b, i, x);
        V4f y[4][kGroups];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
#pragma GCC unroll 4
            for (int g = 0; g < kGroups; ++g)
                y[k][g] = Isa::stored(F::step(st[g], x[k][g], b, g));
        store_block<Out>(b, i, y);
    }
#pragma GCC unroll 4
    for (int g = 0; g < kGroups; ++g)
        F::save(st[g], b, g);
}

template <class F>
void run_filter(LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count)
{
    const Access in = b.in_access, out = b.out_access;
    if (in == Access::rows && out == Access::rows)
        loop<F, Access::rows, Access::rows>(b, start, count);
    else if (in == Access::columns && out == Access::columns)
        loop<F, Access::columns, Access::columns>(b, start, count);
    else if (in == Access::same && out == Access::columns)
        loop<F, Access::same, Access::columns>(b, start, count);
    else if (in == Access::same && out == Access::rows)
        loop<F, Access::same, Access::rows>(b, start, count);
    else
        loop<F, Access::lanes, Access::lanes>(b, start, count);
}

inline void run_kernel(Filter f, LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count)
{
    switch (f) {
    case Filter::veltrane: run_filter<Veltrane>(b, start, count); break;
    case Filter::super_smoother: run_filter<SuperSmoother>(b, start, count); break;
    case Filter::high_pass: run_filter<HighPass>(b, start, count); break;
    case Filter::band_pass: run_filter<BandPass>(b, start, count); break;
    }
}

}  // namespace
}  // namespace batch
}  // namespace veltrane

#endif
