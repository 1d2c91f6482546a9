// The SIMD loop of a task, written once for every instruction set.
//
// Included by each simd_<isa>.cpp after it has defined, in the anonymous
// namespace of veltrane::batch, a struct Isa with the vector types of a
// group of lanes, floats (F), doubles (D) and a mask (M), and their
// operations: the kernel uses no instruction set's intrinsics itself.  Everything here is in that
// anonymous namespace too, so the files built with different instruction
// sets share no function: the linker cannot swap an AVX2 copy into the
// SSE2 kernel.
//
// Each lane does exactly the operations of the scalar steps of
// src/core/kernels.h, in their order: float pair sums and second
// differences in float (Isa::F, a group's single-precision lanes),
// widening to double, each double product and sum one rounded operation
// (no FMA: the files are never built with it, and contraction is off),
// rounding to float, and a computed NaN replaced by 0x7FC00000 when it is
// stored.  So every lane gets the export's bits.
//
// A group is kL lanes: 4 (Isa::F four floats), or 8 where the Isa says so
// (kGroupLanes: eight floats, eight doubles a register); a task runs
// kTaskGroups groups, kFlight of them at a time, whose recursions are
// independent chains that the processor overlaps.  Samples go four at a
// time along rows, which is what 4x4 transposes give (a group of 8 lanes
// is two of them side by side, one in each half of its registers), else
// one at a time.
#ifndef VELTRANE_SIMD_KERNEL_H
#define VELTRANE_SIMD_KERNEL_H

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace veltrane {
namespace batch {
namespace {

// Lanes a group: Isa::kGroupLanes, 4 for an Isa that does not say.
template <class I, class = void>
struct GroupLanes : std::integral_constant<int, 4> {};
template <class I>
struct GroupLanes<I, std::void_t<decltype(I::kGroupLanes)>>
    : std::integral_constant<int, I::kGroupLanes> {};
constexpr int kL = GroupLanes<Isa>::value;
static_assert(kL == 4 || kL == 8, "groups of 4 or 8 lanes");
constexpr int kTaskGroups = kLanes / kL;  // the groups of a task's kLanes
constexpr int kAllOn = (1 << kL) - 1;     // the bits of a group's lanes

using VF = Isa::F;  // a group's lanes, as floats
using M = Isa::M;  // a group's lanes, as a mask
using D = Isa::D;  // a group's lanes, as doubles
using C = Isa::C;  // the same lanes, in parts: the recursion's chain
using F2 = Isa::F2;  // the same lanes rounded to float, in parts

// The groups whose chains are in flight together: as many as the
// instruction set's registers hold with their state (the task's
// kTaskGroups go through in passes of kFlight groups each).
constexpr int kFlight = Isa::kFlight;
constexpr int kRowFlight = Isa::kRowFlight;
static_assert(kTaskGroups % kFlight == 0 && kTaskGroups % kRowFlight == 0,
              "a task's groups in whole passes");

// Rows of a group's lanes, and lanes one element each.  Four rows of 4
// samples, loaded by load(rows, i, 0..3) and put through Isa::transpose,
// are the 4 samples as vectors of the group's lanes; a vector of a sample
// of each lane, put through Isa::transpose, goes back to rows by
// store(rows, o, j, ...).  With 4 lanes, vector j is row j; with 8, its
// halves are rows j and 4 + j (Isa::transpose works on each half).
template <class I, int L = GroupLanes<I>::value>
struct RowIo;

template <class I>
struct RowIo<I, 4> {
    using VF = typename I::F;
    static VF load(const float *const *rows, std::ptrdiff_t i, int j) { return I::floadu(rows[j] + i); }
    // Lanes past `present` (counted from the group's first) are not stored.
    static void store(float *const *rows, std::ptrdiff_t o, int j, int present, VF v)
    {
        if (j < present)
            I::fstoreu(rows[j] + o, v);
    }
    // The 4 samples of row j into its line of 16, quarter q.
    static void put(float (*line)[16], int j, std::ptrdiff_t q, VF v) { I::fstore(line[j] + 4 * q, v); }
    // Element `at` of each lane's own base, and back.
    static VF gather(const float *const *in, std::ptrdiff_t at)
    {
        return I::fsetr(in[0][at], in[1][at], in[2][at], in[3][at]);
    }
    static void scatter(float *const *out, std::ptrdiff_t to, VF y)
    {
        I::template fstore_lane<0>(out[0] + to, y);
        I::template fstore_lane<1>(out[1] + to, y);
        I::template fstore_lane<2>(out[2] + to, y);
        I::template fstore_lane<3>(out[3] + to, y);
    }
    // The lanes of p[0], p[s], p[2s], p[3s].
    static VF strided(const float *p, std::ptrdiff_t s) { return I::fsetr(p[0], p[s], p[2 * s], p[3 * s]); }
};

template <class I>
struct RowIo<I, 8> {
    using VF = typename I::F;
    static VF load(const float *const *rows, std::ptrdiff_t i, int j)
    {
        return I::floadu2(rows[j] + i, rows[4 + j] + i);
    }
    static void store(float *const *rows, std::ptrdiff_t o, int j, int present, VF v)
    {
        if (j < present)
            I::fstoreu_lo(rows[j] + o, v);
        if (4 + j < present)
            I::fstoreu_hi(rows[4 + j] + o, v);
    }
    static void put(float (*line)[16], int j, std::ptrdiff_t q, VF v)
    {
        I::fstoreu_lo(line[j] + 4 * q, v);
        I::fstoreu_hi(line[4 + j] + 4 * q, v);
    }
    // Built from the 8 values, not loaded from them stored on the stack:
    // a vector load of 8 scalar stores waits for them to reach the cache.
    static VF gather(const float *const *in, std::ptrdiff_t at)
    {
        return I::fsetr(in[0][at], in[1][at], in[2][at], in[3][at], in[4][at], in[5][at], in[6][at],
                        in[7][at]);
    }
    static void scatter(float *const *out, std::ptrdiff_t to, VF y)
    {
        alignas(32) float v[8];
        I::fstore(v, y);
        for (int j = 0; j < 8; ++j)
            std::memcpy(out[j] + to, v + j, sizeof(float));
    }
    static VF strided(const float *p, std::ptrdiff_t s)
    {
        return I::fsetr(p[0], p[s], p[2 * s], p[3 * s], p[4 * s], p[5 * s], p[6 * s], p[7 * s]);
    }
};

using Rows = RowIo<Isa>;

// The chain from y[i-1] to y[i] (a product, two sums, the rounding to float
// and the widening back) sets the pace.  Its values are of type C, which an
// instruction set may hold as two 2-lane halves, each rounded and widened
// on its own (SSE2: no shuffle on the chain); what is off the chain (the
// input terms) is of type D and is split before it joins the chain.

inline D coefficient(const LaneBlock &b, int c, int g) { return Isa::load(&b.k[c][kL * g]); }
inline C chain_coefficient(const LaneBlock &b, int c, int g) { return Isa::cload(&b.k[c][kL * g]); }

// x + x, or Isa::ftwice where the Isa has it: the same bits on another
// pipe (x * 2 is exact, as x + x is, for every x: the same rounding of the
// same value, the same NaN).
template <class I, class = void>
struct Twice {
    static typename I::F of(typename I::F x) { return I::fadd(x, x); }
};
template <class I>
struct Twice<I, decltype(void(I::kTwiceByProduct))> {
    static typename I::F of(typename I::F x) { return I::ftwice(x); }
};

// y = c1 (x0 - 2 x1 + x2) + c2 y1 + c3 y2, as HighPassStep.  The state
// keeps c3 y2, computed as soon as y2 is known (off the recursion's chain).
struct HighPass {
    struct State {
        VF x1, x2;
        C y1, c3y2;
    };
    static void load(State &s, const LaneBlock &b, int g)
    {
        s.x1 = Isa::fload(b.x1 + kL * g);
        s.x2 = Isa::fload(b.x2 + kL * g);
        s.y1 = Isa::cwiden4(Isa::fload(b.y1 + kL * g));
        s.c3y2 = Isa::cmul(Isa::cwiden4(Isa::fload(b.y2 + kL * g)), chain_coefficient(b, 2, g));
    }
    static void save(const State &s, LaneBlock &b, int g)
    {
        Isa::fstore(b.x1 + kL * g, s.x1);
        Isa::fstore(b.x2 + kL * g, s.x2);
    }
    static F2 value(VF x1, VF x2, VF x0, C y1, C c3y2, D c1, C c2)
    {
        const VF t = opaque(Isa::fadd(x1, x1));  // x1 + x1, never fused into x0 - 2 x1
        VF d = Isa::fsub(x0, t);
        d = Isa::fadd(d, x2);
        const C r = Isa::cadd(Isa::split(Isa::mul(Isa::widen(d), c1)), Isa::cmul(y1, c2));
        return Isa::cnarrow(Isa::cadd(r, c3y2));
    }
    static VF step(State &s, VF x0, const LaneBlock &b, int g)
    {
        const F2 y = value(s.x1, s.x2, x0, s.y1, s.c3y2, coefficient(b, 0, g),
                           chain_coefficient(b, 1, g));
        s.x2 = s.x1;
        s.x1 = x0;
        s.c3y2 = Isa::cmul(s.y1, chain_coefficient(b, 2, g));
        s.y1 = Isa::cwiden(y);
        return Isa::join(y);
    }
};

// y = ((c1 (x1 + x0)) / 2 + c2 y1) + c3 y2, as SmootherStep.  The state
// keeps c3 y2, computed as soon as y2 is known.
struct SuperSmoother {
    struct State {
        VF x1;
        C y1, c3y2;
    };
    static void load(State &s, const LaneBlock &b, int g)
    {
        s.x1 = Isa::fload(b.x1 + kL * g);
        s.y1 = Isa::cwiden4(Isa::fload(b.y1 + kL * g));
        s.c3y2 = Isa::cmul(Isa::cwiden4(Isa::fload(b.y2 + kL * g)), chain_coefficient(b, 2, g));
    }
    static void save(const State &s, LaneBlock &b, int g) { Isa::fstore(b.x1 + kL * g, s.x1); }
    static F2 value(VF x1, VF x0, C y1, C c3y2, D c1, C c2)
    {
        const VF sum = Isa::fadd(x1, x0);
        const D a = Isa::mul(Isa::mul(Isa::widen(sum), c1), Isa::set1(0.5));  // 0x1p-1, exact
        const C r = Isa::cadd(Isa::split(a), Isa::cmul(y1, c2));
        return Isa::cnarrow(Isa::cadd(r, c3y2));
    }
    static VF step(State &s, VF x0, const LaneBlock &b, int g)
    {
        const F2 y = value(s.x1, x0, s.y1, s.c3y2, coefficient(b, 0, g), chain_coefficient(b, 1, g));
        s.x1 = x0;
        s.c3y2 = Isa::cmul(s.y1, chain_coefficient(b, 2, g));
        s.y1 = Isa::cwiden(y);
        return Isa::join(y);
    }
};

// y = (((w1 x1 + w0 x0) - w2 x2) + c2 y1) + c3 y2, as VeltraneStep.
struct Veltrane {
    struct State {
        D x1, x2;
        C y1, c3y2;
    };
    static void load(State &s, const LaneBlock &b, int g)
    {
        s.x1 = Isa::widen(Isa::fload(b.x1 + kL * g));
        s.x2 = Isa::widen(Isa::fload(b.x2 + kL * g));
        s.y1 = Isa::cwiden4(Isa::fload(b.y1 + kL * g));
        s.c3y2 = Isa::cmul(Isa::cwiden4(Isa::fload(b.y2 + kL * g)), chain_coefficient(b, 4, g));
    }
    static void save(const State &s, LaneBlock &b, int g)
    {
        Isa::fstore(b.x1 + kL * g, Isa::narrow(s.x1));  // exact: widened floats
        Isa::fstore(b.x2 + kL * g, Isa::narrow(s.x2));
    }
    static VF step(State &s, VF x0, const LaneBlock &b, int g)
    {
        const D x = Isa::widen(x0);
        D a = Isa::add(Isa::mul(coefficient(b, 0, g), s.x1), Isa::mul(coefficient(b, 1, g), x));
        a = Isa::sub(a, Isa::mul(coefficient(b, 2, g), s.x2));
        const C r = Isa::cadd(Isa::split(a), Isa::cmul(s.y1, chain_coefficient(b, 3, g)));
        const F2 y = Isa::cnarrow(Isa::cadd(r, s.c3y2));
        s.x2 = s.x1;
        s.x1 = x;
        s.c3y2 = Isa::cmul(s.y1, chain_coefficient(b, 4, g));
        s.y1 = Isa::cwiden(y);
        return Isa::join(y);
    }
};

// Whether BandPass runs fused (BandPass) rather than in two stages
// (band_pass_in_stages): Isa::kFusedBandPass, false for an Isa that does
// not say.
template <class I, class = void>
struct FusedBandPass : std::false_type {
};
template <class I>
struct FusedBandPass<I, decltype(void(I::kFusedBandPass))> : std::integral_constant<bool, I::kFusedBandPass> {
};

// HighPass into h, rounded to float as if stored, then SuperSmoother of h:
// the fused pass of the BandPass export.  h[i-2] is kept itself (it is no
// output, and the scalar steps go on from it).
struct BandPass {
    struct State {
        VF x1, x2, h1;  // h[i-1] as a float, for the pair sum
        C wide_h1, wide_h2, y1, c3y2;
    };
    static void load(State &s, const LaneBlock &b, int g)
    {
        s.x1 = Isa::fload(b.x1 + kL * g);
        s.x2 = Isa::fload(b.x2 + kL * g);
        s.h1 = Isa::fload(b.h1 + kL * g);
        s.wide_h1 = Isa::cwiden4(s.h1);
        s.wide_h2 = Isa::cwiden4(Isa::fload(b.h2 + kL * g));
        s.y1 = Isa::cwiden4(Isa::fload(b.y1 + kL * g));
        s.c3y2 = Isa::cmul(Isa::cwiden4(Isa::fload(b.y2 + kL * g)), chain_coefficient(b, 5, g));
    }
    static void save(const State &s, LaneBlock &b, int g)
    {
        Isa::fstore(b.x1 + kL * g, s.x1);
        Isa::fstore(b.x2 + kL * g, s.x2);
        // h[i-1] and h[i-2] with a NaN as 0x7FC00000 (Isa::stored), as the
        // stages leave them (their h goes through a buffer, stored as an
        // output is): a bank keeps them as its lanes' state.  Otherwise
        // exact: h2 is a widened float.
        Isa::fstore(b.h1 + kL * g, Isa::stored(s.h1));
        Isa::fstore(b.h2 + kL * g, Isa::stored(Isa::join(Isa::cnarrow(s.wide_h2))));
    }
    // HighPass::value, x1 + x1 as the Isa's twice (the same bits).
    static F2 high(VF x1, VF x2, VF x0, C y1, C c3y2, D c1, C c2)
    {
        const VF t = opaque(Twice<Isa>::of(x1));  // never fused into x0 - 2 x1
        VF d = Isa::fsub(x0, t);
        d = Isa::fadd(d, x2);
        const C r = Isa::cadd(Isa::split(Isa::mul(Isa::widen(d), c1)), Isa::cmul(y1, c2));
        return Isa::cnarrow(Isa::cadd(r, c3y2));
    }
    // The step's two halves, for loops that put a block's high-pass steps
    // before its smoothing ones (loop_blocks): high_step gives h[i] from
    // x[i] and moves the state on but for h1 and y, which the caller keeps;
    // smooth_step gives y[i] from h[i-1] and h[i].  The same operations on
    // the same values as step.
    static VF high_step(State &s, VF x0, const LaneBlock &b, int g)
    {
        const C c3h2 = Isa::cmul(s.wide_h2, chain_coefficient(b, 2, g));
        const F2 h2 = high(s.x1, s.x2, x0, s.wide_h1, c3h2, coefficient(b, 0, g),
                           chain_coefficient(b, 1, g));
        s.x2 = s.x1;
        s.x1 = x0;
        s.wide_h2 = s.wide_h1;
        s.wide_h1 = Isa::cwiden(h2);
        return Isa::join(h2);
    }
    static VF smooth_step(State &s, VF h1, VF h, const LaneBlock &b, int g)
    {
        const F2 y = SuperSmoother::value(h1, h, s.y1, s.c3y2, coefficient(b, 3, g),
                                          chain_coefficient(b, 4, g));
        s.c3y2 = Isa::cmul(s.y1, chain_coefficient(b, 5, g));
        s.y1 = Isa::cwiden(y);
        return Isa::join(y);
    }
    static VF step(State &s, VF x0, const LaneBlock &b, int g)
    {
        const C c3h2 = Isa::cmul(s.wide_h2, chain_coefficient(b, 2, g));
        const F2 h2 = high(s.x1, s.x2, x0, s.wide_h1, c3h2, coefficient(b, 0, g),
                           chain_coefficient(b, 1, g));
        const VF h = Isa::join(h2);
        const F2 y = SuperSmoother::value(s.h1, h, s.y1, s.c3y2, coefficient(b, 3, g),
                                          chain_coefficient(b, 4, g));
        s.x2 = s.x1;
        s.x1 = x0;
        s.wide_h2 = s.wide_h1;
        s.wide_h1 = Isa::cwiden(h2);
        s.h1 = h;
        s.c3y2 = Isa::cmul(s.y1, chain_coefficient(b, 5, g));
        s.y1 = Isa::cwiden(y);
        return Isa::join(y);
    }
};

// The same recursions with their state kept as the floats it was made of
// (x[i-1], x[i-2], y[i-1], y[i-2], h[i-1], h[i-2], a vector each), each
// widened, and c3 y2 multiplied, in the step that uses it: a few more
// operations a step, half the registers or fewer across the loop.  For an
// Isa whose kFloatState is true (simd128: V8's register allocator spills
// and moves much of the double state of four groups on every sample, where
// the native compilers keep it in registers or spill a few values once);
// the other kernels use the steps above.  Widening a float is exact: the
// same values go into the same operations as in the steps above, so the
// bits are theirs.  BandPass is one fused step here: six vectors a group,
// where the double state of the fused step spills.
template <class I, class = void>
struct FloatState : std::false_type {
};
template <class I>
struct FloatState<I, decltype(void(I::kFloatState))> : std::integral_constant<bool, I::kFloatState> {
};

struct HighPassFloats {
    struct State {
        VF x1, x2, y1, y2;
    };
    static void load(State &s, const LaneBlock &b, int g)
    {
        s.x1 = Isa::fload(b.x1 + kL * g);
        s.x2 = Isa::fload(b.x2 + kL * g);
        s.y1 = Isa::fload(b.y1 + kL * g);
        s.y2 = Isa::fload(b.y2 + kL * g);
    }
    static void save(const State &s, LaneBlock &b, int g)
    {
        Isa::fstore(b.x1 + kL * g, s.x1);
        Isa::fstore(b.x2 + kL * g, s.x2);
    }
    static VF step(State &s, VF x0, const LaneBlock &b, int g)
    {
        const C c3y2 = Isa::cmul(Isa::cwiden4(s.y2), chain_coefficient(b, 2, g));
        const F2 y = HighPass::value(s.x1, s.x2, x0, Isa::cwiden4(s.y1), c3y2, coefficient(b, 0, g),
                                     chain_coefficient(b, 1, g));
        s.x2 = s.x1;
        s.x1 = x0;
        s.y2 = s.y1;
        s.y1 = Isa::join(y);
        return s.y1;
    }
};

// y[i-1] as the two halves it was rounded to (cwiden takes them as they
// are, with no shuffle on the chain), y[i-2] joined.
struct SuperSmootherFloats {
    struct State {
        VF x1, y2;
        F2 y1;
    };
    static void load(State &s, const LaneBlock &b, int g)
    {
        s.x1 = Isa::fload(b.x1 + kL * g);
        s.y1 = Isa::cnarrow(Isa::cwiden4(Isa::fload(b.y1 + kL * g)));
        s.y2 = Isa::fload(b.y2 + kL * g);
    }
    static void save(const State &s, LaneBlock &b, int g) { Isa::fstore(b.x1 + kL * g, s.x1); }
    static VF step(State &s, VF x0, const LaneBlock &b, int g)
    {
        const C c3y2 = Isa::cmul(Isa::cwiden4(s.y2), chain_coefficient(b, 2, g));
        const F2 y = SuperSmoother::value(s.x1, x0, Isa::cwiden(s.y1), c3y2, coefficient(b, 0, g),
                                          chain_coefficient(b, 1, g));
        s.x1 = x0;
        s.y2 = Isa::join(s.y1);
        s.y1 = y;
        return Isa::join(y);
    }
};

struct VeltraneFloats {
    using State = HighPassFloats::State;  // x1, x2, y1, y2
    static void load(State &s, const LaneBlock &b, int g) { HighPassFloats::load(s, b, g); }
    static void save(const State &s, LaneBlock &b, int g) { HighPassFloats::save(s, b, g); }
    static VF step(State &s, VF x0, const LaneBlock &b, int g)
    {
        const C c3y2 = Isa::cmul(Isa::cwiden4(s.y2), chain_coefficient(b, 4, g));
        const D x = Isa::widen(x0);
        D a = Isa::add(Isa::mul(coefficient(b, 0, g), Isa::widen(s.x1)), Isa::mul(coefficient(b, 1, g), x));
        a = Isa::sub(a, Isa::mul(coefficient(b, 2, g), Isa::widen(s.x2)));
        const C r = Isa::cadd(Isa::split(a), Isa::cmul(Isa::cwiden4(s.y1), chain_coefficient(b, 3, g)));
        const F2 y = Isa::cnarrow(Isa::cadd(r, c3y2));
        s.x2 = s.x1;
        s.x1 = x0;
        s.y2 = s.y1;
        s.y1 = Isa::join(y);
        return s.y1;
    }
};

struct BandPassFloats {
    struct State {
        VF x1, x2, h1, h2, y1, y2;
    };
    static void load(State &s, const LaneBlock &b, int g)
    {
        s.x1 = Isa::fload(b.x1 + kL * g);
        s.x2 = Isa::fload(b.x2 + kL * g);
        s.h1 = Isa::fload(b.h1 + kL * g);
        s.h2 = Isa::fload(b.h2 + kL * g);
        s.y1 = Isa::fload(b.y1 + kL * g);
        s.y2 = Isa::fload(b.y2 + kL * g);
    }
    static void save(const State &s, LaneBlock &b, int g)
    {
        Isa::fstore(b.x1 + kL * g, s.x1);
        Isa::fstore(b.x2 + kL * g, s.x2);
        Isa::fstore(b.h1 + kL * g, s.h1);
        Isa::fstore(b.h2 + kL * g, s.h2);
    }
    static VF step(State &s, VF x0, const LaneBlock &b, int g)
    {
        const C c3h2 = Isa::cmul(Isa::cwiden4(s.h2), chain_coefficient(b, 2, g));
        const VF h = Isa::join(HighPass::value(s.x1, s.x2, x0, Isa::cwiden4(s.h1), c3h2, coefficient(b, 0, g),
                                                chain_coefficient(b, 1, g)));
        const C c3y2 = Isa::cmul(Isa::cwiden4(s.y2), chain_coefficient(b, 5, g));
        const F2 y = SuperSmoother::value(s.h1, h, Isa::cwiden4(s.y1), c3y2, coefficient(b, 3, g),
                                          chain_coefficient(b, 4, g));
        s.x2 = s.x1;
        s.x1 = x0;
        s.h2 = s.h1;
        s.h1 = h;
        s.y2 = s.y1;
        s.y1 = Isa::join(y);
        return s.y1;
    }
};

// Wide, or Floats for an Isa that keeps its state as floats.
template <class Wide, class Floats>
using Steps = typename std::conditional<FloatState<Isa>::value, Floats, Wide>::type;

// Whether lanes along columns go in blocks of four samples (loop_blocks)
// rather than a sample at a time: with the state as floats, but for the
// fused BandPass, whose 16 inputs of a block on top of its state spill.
// A block's 16 loads go out together, four rows of the block in flight
// where the loop of a sample at a time has about one: a block of 1,024
// series along columns has each sample's row in a page of its own, which
// no prefetcher follows into the next.
template <class F>
struct ColumnBlocks
    : std::integral_constant<bool, FloatState<Isa>::value && !std::is_same<F, BandPassFloats>::value> {
};

// Whether a lane of the groups in flight holds a NaN.
template <int G>
inline bool any_nan(const VF (&v)[G])
{
    if constexpr (G == 1)
        return Isa::fany(Isa::funord(v[0], v[0]));
    VF m = Isa::funord(v[0], v[1]);
    for (int g = 2; g + 1 < G; g += 2)
        m = Isa::for_(m, Isa::funord(v[g], v[g + 1]));
    if (G % 2)
        m = Isa::for_(m, Isa::funord(v[G - 1], v[G - 1]));
    return Isa::fany(m);
}

// NaN is absorbing in every recursion here (y[i-1] is multiplied and added
// into y[i], and NaN * c and NaN + v are NaN for every c and v), so a lane
// whose output is no NaN at the end of a block of samples had none in the
// block.  The loops below test the last sample of each block of 4, and
// only when a NaN is there replace the block's NaNs by 0x7FC00000 (the
// canonical NaN of kernels.h, Isa::stored) before or after they are stored.

// Lanes along columns (or one input for all): a sample at a time, the
// G groups side by side, with no NaN test in the loop: stretches of
// kStretch samples are stored as computed, and a stretch whose last sample
// holds a NaN is read back and its NaNs replaced.
constexpr std::ptrdiff_t kStretch = 64;

// Group g of a row, all lanes or those of the mask (Access::masked).  A
// group whose lanes are all on goes through plain loads and stores (the
// masked ones are several times slower), one whose lanes are all off is
// read as 0 and not stored.
enum Lanes { none, some, all };

template <bool Masked>
inline VF load_row(const float *p, const M *mask, const Lanes *on, int g)
{
    if (!Masked || on[g] == all)
        return Isa::floadu(p + kL * g);
    return on[g] == none ? Isa::fzero() : Isa::maskload(p + kL * g, mask[g]);
}

template <bool Masked>
inline void store_row(float *p, const M *mask, const Lanes *on, int g, VF v)
{
    if (!Masked || on[g] == all)
        Isa::fstoreu(p + kL * g, v);
    else if (on[g] == some)
        Isa::maskstore(p + kL * g, mask[g], v);
}

template <class F, int G, Access In>
void loop_columns(LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count, std::ptrdiff_t shift)
{
    constexpr bool masked = In == Access::masked;
    typename F::State st[G];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g)
        F::load(st[g], b, g);
    M mask[G];
    Lanes on[G];
    for (int g = 0; g < G && masked; ++g) {
        mask[g] = Isa::mload(b.mask + kL * g);
        int n = 0;
        for (int j = 0; j < kL; ++j)
            n += b.mask[kL * g + j] != 0;
        on[g] = n == kL ? all : n == 0 ? none : some;
    }
    const float *const in = b.in[0];
    float *const out = b.out[0];
    const std::ptrdiff_t is = b.in_stride, os = b.out_stride;
    for (std::ptrdiff_t from = start; from < start + count; from += kStretch) {
        const std::ptrdiff_t to = start + count - from < kStretch ? start + count : from + kStretch;
        for (std::ptrdiff_t i = from; i < to; ++i) {
#pragma GCC unroll 8
            for (int g = 0; g < G; ++g) {
                const float *x = in + i * is;
                const VF x0 = In == Access::same ? Isa::fset1(*x) : load_row<masked>(x, mask, on, g);
                store_row<masked>(out + (i + shift) * os, mask, on, g, F::step(st[g], x0, b, g));
            }
        }
        VF last[G];
        for (int g = 0; g < G; ++g)
            last[g] = load_row<masked>(out + (to - 1 + shift) * os, mask, on, g);
        if (any_nan(last)) {
            for (std::ptrdiff_t i = from; i < to; ++i)
                for (int g = 0; g < G; ++g) {
                    float *y = out + (i + shift) * os;
                    store_row<masked>(y, mask, on, g, Isa::stored(load_row<masked>(y, mask, on, g)));
                }
        }
    }
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g)
        F::save(st[g], b, g);
}

// Blocks of four samples: lanes along rows (in, out or both; also one input
// for all into rows), where four samples of a group's lanes are 4x4
// transposes (one a group of 4 lanes, two side by side for 8) away from
// four vectors of a sample each.
// Rows out, a group's four samples at a time (transposed into one vector
// a lane): stored as they come or, Stream, the outputs [from, to) of each
// lane gathered into whole 64-byte lines and sent with streaming stores
// (all lanes' rows have the same offset in their lines: see the callers);
// the others are stored as they come.  The caller fences once after the
// last.  present is read once by the caller: the stores may alias b.
template <int G, bool Stream>
struct RowsOut {
    alignas(64) float line[Stream ? (kL * G) : 1][16];
    std::ptrdiff_t from = 0, to = 0;

    RowsOut(const LaneBlock &b, std::ptrdiff_t o0, std::ptrdiff_t count)
    {
        if (Stream) {
            const std::ptrdiff_t skew =
                static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(b.out[0] + o0) % 64 / 4);
            from = o0 + (16 - skew) % 16;
            to = from + (o0 + count - from) / 16 * 16;
        }
    }
    // Outputs o .. o + 3 of group g's lanes.
    void put(float *const *out, int g, std::ptrdiff_t o, int present, const VF (&r)[4])
    {
        if (Stream && o >= from && o < to) {
            // A quarter of each lane's line; the last quarter sends the
            // lines whole.
            const std::ptrdiff_t q = (o - from) % 16 / 4;
#pragma GCC unroll 8
            for (int j = 0; j < 4; ++j)
                Rows::put(line + kL * g, j, q, r[j]);
            if (q == 3)
#pragma GCC unroll 8
                for (int j = 0; j < kL; ++j)
                    if (kL * g + j < present)
                        for (int m = 0; m < 16; m += kL)
                            Isa::fstream(out[kL * g + j] + o - 12 + m, Isa::fload(line[kL * g + j] + m));
            return;
        }
#pragma GCC unroll 8
        for (int j = 0; j < 4; ++j)
            Rows::store(out + kL * g, o, j, present - kL * g, r[j]);
    }
};

template <class F, int G, Access In, Access Out, bool Stream = false>
void loop_blocks(LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count, std::ptrdiff_t shift)
{
    typename F::State st[G];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g)
        F::load(st[g], b, g);
    const std::ptrdiff_t is = b.in_stride, os = b.out_stride;
    // Read once: the stores below may alias any object, b's fields too.
    const int present = b.present;
    // Streaming only along rows out (the caller's choice).
    RowsOut<G, Out == Access::rows && Stream> rows_out(b, start + shift, count);
    for (std::ptrdiff_t i = start; i < start + count; i += 4) {
        VF x[G][4];
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g) {
            if (In != Access::rows) {
#pragma GCC unroll 8
                for (int k = 0; k < 4; ++k) {
                    const float *p = b.in[0] + (i + k) * is;
                    x[g][k] = In == Access::same ? Isa::fset1(*p) : Isa::floadu(p + kL * g);
                }
                continue;
            }
            const float *const *rows = b.in + kL * g;
            VF r0 = Rows::load(rows, i, 0);
            VF r1 = Rows::load(rows, i, 1);
            VF r2 = Rows::load(rows, i, 2);
            VF r3 = Rows::load(rows, i, 3);
            Isa::transpose(r0, r1, r2, r3);
            x[g][0] = r0;
            x[g][1] = r1;
            x[g][2] = r2;
            x[g][3] = r3;
        }
        if constexpr (std::is_same<F, BandPass>::value) {
            // The high-pass steps a sample ahead of the smoothing ones: the
            // y chain's operations come after the h they wait for, and the
            // h chain runs on ahead of them (from memory, 3 groups, rows
            // streamed out: 0.49 ns a sample against 0.52 for the steps one
            // after the other, and 0.50 for all four high-pass steps of the
            // block first).
            VF h[G][5];
#pragma GCC unroll 8
            for (int g = 0; g < G; ++g)
                h[g][0] = st[g].h1;
            // Sample t's high-pass steps, then sample t - 1's smoothing.
#pragma GCC unroll 8
            for (int t = 0; t < 5; ++t) {
                if (t < 4)
#pragma GCC unroll 8
                    for (int g = 0; g < G; ++g)
                        h[g][t + 1] = BandPass::high_step(st[g], x[g][t], b, g);
                if (t > 0)
#pragma GCC unroll 8
                    for (int g = 0; g < G; ++g)
                        x[g][t - 1] = BandPass::smooth_step(st[g], h[g][t - 1], h[g][t], b, g);
            }
#pragma GCC unroll 8
            for (int g = 0; g < G; ++g)
                st[g].h1 = h[g][4];
        } else {
#pragma GCC unroll 8
            for (int k = 0; k < 4; ++k)
#pragma GCC unroll 8
                for (int g = 0; g < G; ++g)
                    x[g][k] = F::step(st[g], x[g][k], b, g);
        }
        VF last[G];
        for (int g = 0; g < G; ++g)
            last[g] = x[g][3];
        if (any_nan(last)) {
            for (int g = 0; g < G; ++g)
                for (int k = 0; k < 4; ++k)
                    x[g][k] = Isa::stored(x[g][k]);
        }
        const std::ptrdiff_t o = i + shift;
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g) {
            if (Out == Access::columns) {
#pragma GCC unroll 8
                for (int k = 0; k < 4; ++k)
                    Isa::fstoreu(b.out[0] + (o + k) * os + kL * g, x[g][k]);
                continue;
            }
            VF r0 = x[g][0], r1 = x[g][1], r2 = x[g][2], r3 = x[g][3];
            Isa::transpose(r0, r1, r2, r3);
            const VF r[4] = {r0, r1, r2, r3};
            rows_out.put(b.out, g, o, present, r);
        }
    }
    if (Stream)
        Isa::fence();  // the streamed outputs ordered before whatever follows
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g)
        F::save(st[g], b, g);
}

// Any lanes: each lane's own input and output element, a sample at a time
// (ragged series, partial tasks, mixed layouts, other strides).  Padding
// lanes are never stored: in place, they would store what they computed
// from lane 0's already written output.
template <class F, int G, bool Full>
void loop_lanes(LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count, std::ptrdiff_t shift)
{
    typename F::State st[G];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g)
        F::load(st[g], b, g);
    const std::ptrdiff_t is = b.in_stride, os = b.out_stride;
    for (std::ptrdiff_t i = start; i < start + count; ++i) {
        const std::ptrdiff_t at = i * is, to = (i + shift) * os;
#pragma GCC unroll 8
        for (int g = 0; g < G; ++g) {
            const VF x0 = Rows::gather(b.in + kL * g, at);
            const VF y = Isa::stored(F::step(st[g], x0, b, g));
            float *const *out = b.out + kL * g;
            if (Full) {
                Rows::scatter(out, to, y);
            } else {
                alignas(4 * kL) float v[kL];
                Isa::fstore(v, y);
                for (int j = 0; j < kL; ++j)
                    if (kL * g + j < b.present)
                        std::memcpy(out[j] + to, v + j, sizeof(float));
            }
        }
    }
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g)
        F::save(st[g], b, g);
}

template <class F, int G>
void staged_rows(LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count, std::ptrdiff_t shift);

// samples [start, start + count) of the input into [start + shift, ...) of
// the output.
template <class F, int G>
void run_filter(LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count, std::ptrdiff_t shift = 0)
{
    const Access in = b.in_access, out = b.out_access;
    if (b.staged && (in == Access::rows || out == Access::rows) && in != Access::lanes &&
        out != Access::lanes) {
        staged_rows<F, G>(b, start, count, shift);
        return;
    }
    if (in == Access::rows && out == Access::rows && b.stream)
        loop_blocks<F, G, Access::rows, Access::rows, true>(b, start, count, shift);
    else if (in == Access::rows && out == Access::rows)
        loop_blocks<F, G, Access::rows, Access::rows>(b, start, count, shift);
    else if (in == Access::same && out == Access::rows)
        loop_blocks<F, G, Access::same, Access::rows>(b, start, count, shift);
    else if (in == Access::rows && out == Access::columns)
        loop_blocks<F, G, Access::rows, Access::columns>(b, start, count, shift);
    else if (in == Access::columns && out == Access::rows)
        loop_blocks<F, G, Access::columns, Access::rows>(b, start, count, shift);
    else if (in == Access::columns && out == Access::columns && ColumnBlocks<F>::value && count % 4 == 0)
        loop_blocks<F, G, Access::columns, Access::columns>(b, start, count, shift);
    else if (in == Access::columns && out == Access::columns)
        loop_columns<F, G, Access::columns>(b, start, count, shift);
    else if (in == Access::same && out == Access::columns)
        loop_columns<F, G, Access::same>(b, start, count, shift);
    else if (in == Access::masked)
        loop_columns<F, G, Access::masked>(b, start, count, shift);
    else if (b.present == (kL * G))
        loop_lanes<F, G, true>(b, start, count, shift);
    else
        loop_lanes<F, G, false>(b, start, count, shift);
}

// A line at p fetched ahead into the outer caches (L2 and L3: rows that
// crowd L1's sets would evict each other there), to be read or (Write)
// written.  A hint alone: no fault, no change to memory.  The fetch for
// writing (prefetchw) only where the kernel's instruction set implies it
// (every CPU with AVX-512F has it); SSE2 and AVX2 kernels run on CPUs
// that may not, and fetch for reading there (prefetcht1 is SSE's).
template <bool Write>
inline void fetch_line(const void *p)
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#if defined(__AVX512F__) || defined(__PRFCHW__)
    if (Write)
        asm volatile("prefetchw %0" : : "m"(*static_cast<const char *>(p)));
    else
#endif
        asm volatile("prefetcht1 %0" : : "m"(*static_cast<const char *>(p)));
#else
    (void)p;
#endif
}

// The lines of samples [a, e) of rows[0 .. n), a row at a time.
template <bool Write>
inline void fetch_rows(const float *const *rows, int n, std::ptrdiff_t a, std::ptrdiff_t e)
{
    for (int l = 0; l < n; ++l) {
        const char *p = reinterpret_cast<const char *>(rows[l] + a);
        const char *const q = reinterpret_cast<const char *>(rows[l] + e);
        for (; p < q; p += 64)
            fetch_line<Write>(p);
        fetch_line<Write>(q - 1);
    }
}

// Rows of a staged chunk fetched for the next: samples [a, e) of the
// input rows (stage_in) and of the output rows from a + shift (stage_out
// and not streamed: streaming stores take no lines), of the lanes
// [l0, l1) of the first `present`.
inline void fetch_next(const LaneBlock &b, bool stage_in, bool stage_out, int l0, int l1,
                       std::ptrdiff_t a, std::ptrdiff_t e, std::ptrdiff_t shift)
{
    if (a >= e || l0 >= l1)
        return;
    if (stage_in)
        fetch_rows<false>(b.in + l0, l1 - l0, a, e);
    if (stage_out)
        fetch_rows<true>(b.out + l0, l1 - l0, a + shift, e + shift);
}

// Rows that share cache sets (rows 4 KB apart map to the same sets of
// every cache, and 16 of them, in and out, exceed the ways of a set that
// the blocks of four samples keep in use): each chunk of kStage samples
// of the rows is transposed into columns on the stack, a group at a
// time (each row's lines read whole, one after the other), filtered there
// along columns, and transposed back into the rows.  The same steps on
// the same values; only the order of the loads and stores changes.
// The outputs go back with plain stores: rows that stream are not staged
// (run_kernel runs AVX-512's in halves unstaged, and tasks of 16 rows are
// never staged streaming).
template <class F, int G>
void staged_rows(LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count, std::ptrdiff_t shift)
{
    constexpr std::ptrdiff_t kStage = 2048 / (kL * G);  // 8 KB of floats a buffer
    constexpr std::ptrdiff_t kPieces = 8;
    alignas(64) float in_buf[kStage * (kL * G)], out_buf[kStage * (kL * G)];
    const bool stage_in = b.in_access == Access::rows, stage_out = b.out_access == Access::rows;
    LaneBlock t = b;
    t.staged = false;
    t.stream = false;
    if (stage_in) {
        for (int l = 0; l < (kL * G); ++l)
            t.in[l] = in_buf + l;
        t.in_stride = (kL * G);
        t.in_access = Access::columns;
    }
    if (stage_out) {
        for (int l = 0; l < (kL * G); ++l)
            t.out[l] = out_buf + l;
        t.out_stride = (kL * G);
        t.out_access = Access::columns;
    }
    const std::ptrdiff_t os = b.out_stride;
    const int present = b.present;  // read once: the stores may alias b
    RowsOut<G, false> rows_out(b, start + shift, count);
    for (std::ptrdiff_t i = start; i < start + count; i += kStage) {
        // count is a multiple of 4 (rows go four samples a transpose).
        const std::ptrdiff_t n = start + count - i < kStage ? start + count - i : kStage;
        if (stage_in)
            for (int g = 0; g < G; ++g)
                for (std::ptrdiff_t k = 0; k < n; k += 4) {
                    const float *const *rows = b.in + kL * g;
                    VF r0 = Rows::load(rows, i + k, 0);
                    VF r1 = Rows::load(rows, i + k, 1);
                    VF r2 = Rows::load(rows, i + k, 2);
                    VF r3 = Rows::load(rows, i + k, 3);
                    Isa::transpose(r0, r1, r2, r3);
                    Isa::fstore(in_buf + (k + 0) * (kL * G) + kL * g, r0);
                    Isa::fstore(in_buf + (k + 1) * (kL * G) + kL * g, r1);
                    Isa::fstore(in_buf + (k + 2) * (kL * G) + kL * g, r2);
                    Isa::fstore(in_buf + (k + 3) * (kL * G) + kL * g, r3);
                }
        // Input index j of t is sample from + j; its output index j + s is
        // output sample i + shift + (j - from) ... as the original's.
        const std::ptrdiff_t from = stage_in ? 0 : i;
        const std::ptrdiff_t to = stage_out ? 0 : i + shift;
        // The chunk in kPieces pieces, each after fetching the next chunk's
        // rows of an eighth of the lanes: spread over the filtering, the
        // fetches go out a few at a time, under the work, and each set of
        // the outer caches takes a few rows' lines at a time.
        const std::ptrdiff_t next = i + kStage;
        const std::ptrdiff_t next_end = start + count - next < kStage ? start + count : next + kStage;
        const std::ptrdiff_t piece = n / kPieces / 4 * 4 > 4 ? n / kPieces / 4 * 4 : 4;
        for (std::ptrdiff_t j = 0, q = 0; j < n; j += piece, ++q) {
            const std::ptrdiff_t m = q == kPieces - 1 || n - j < piece ? n - j : piece;
            fetch_next(b, stage_in, stage_out, static_cast<int>(present * q / kPieces),
                       static_cast<int>(present * (q + 1) / kPieces), next, next_end, shift);
            run_filter<F, G>(t, from + j, m, to - from);
            // The last two outputs as stored, for the next piece.
            for (int l = 0; l < (kL * G); ++l) {
                const float *y = stage_out ? out_buf + l : b.out[l] + (i + shift) * os;
                const std::ptrdiff_t step = stage_out ? (kL * G) : os;
                std::memcpy(&t.y1[l], y + (j + m - 1) * step, sizeof(float));
                std::memcpy(&t.y2[l], y + (j + m - 2) * step, sizeof(float));
            }
            j += m - piece;  // the last piece takes the rest
        }
        if (stage_out)
            for (int g = 0; g < G; ++g)
                for (std::ptrdiff_t k = 0; k < n; k += 4) {
                    VF r0 = Isa::fload(out_buf + (k + 0) * (kL * G) + kL * g);
                    VF r1 = Isa::fload(out_buf + (k + 1) * (kL * G) + kL * g);
                    VF r2 = Isa::fload(out_buf + (k + 2) * (kL * G) + kL * g);
                    VF r3 = Isa::fload(out_buf + (k + 3) * (kL * G) + kL * g);
                    Isa::transpose(r0, r1, r2, r3);
                    const VF r[4] = {r0, r1, r2, r3};
                    rows_out.put(b.out, g, i + shift + k, present, r);
                }
    }
    std::memcpy(b.x1, t.x1, sizeof b.x1);
    std::memcpy(b.x2, t.x2, sizeof b.x2);
    std::memcpy(b.h1, t.h1, sizeof b.h1);
    std::memcpy(b.h2, t.h2, sizeof b.h2);
}

#if !defined(__wasm__)
// The line at p fetched ahead with prefetcht2, inputs and outputs alike:
// bars a page apart, fetched so, measured faster than with prefetcht1 and
// (outputs) prefetchw (one core, BandPass, 1,024 symbols at 4 KB a bar and
// 4 KB and a line: AVX-512 block 0.54 and 0.46 ns a sample against 0.56-0.61
// and 0.47-0.52, grid 0.58 and 0.50 against 0.59-0.61 and 0.53-0.58, bank
// 0.58 and 0.45 against 0.63 and 0.48; AVX2 0.79-0.87 against 0.83-0.91,
// but the bank a line further apart, 0.79 against 0.77; a bank's 5,000
// lanes at 20 KB a bar: AVX2 0.82 against 0.88, AVX-512 0.51 against
// 0.55; medians of 3 or 4 rounds run in turns).
inline void fetch_bar_line(const char *p)
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm volatile("prefetcht2 %0" : : "m"(*p));
#else
    (void)p;
#endif
}

// The lines of `width` floats at base + j * stride, bars [a, e), fetched
// ahead into the outer caches.
inline void fetch_bars(const float *base, std::ptrdiff_t stride, int width, std::ptrdiff_t a,
                       std::ptrdiff_t e)
{
    for (std::ptrdiff_t j = a; j < e; ++j) {
        const char *const p = reinterpret_cast<const char *>(base + j * stride);
        for (int o = 0; o < width * 4; o += 64)
            fetch_bar_line(p + o);
        fetch_bar_line(p + width * 4 - 1);
    }
}
#endif

// BandPass in two stages over chunks of kChunk samples (8 KB of h, in L1): HighPass from the
// input into a chunk of h on the stack, rounded to float as the fused pass
// rounds it, then SuperSmoother from there into the output.  The same
// operations on the same values as BandPass's steps, but each stage's loop
// holds only its own state in registers (the fused step needs more
// registers than there are, and spills).
//
// Columns whose bars are a page or more apart, from memory (b.far_bars) go in chunks
// of kFarChunk bars instead, each fetching the next chunk's lines, in and
// out, half of them before each stage: the bars of a chunk of 128 came
// from memory a line at a time, the inputs in the first stage, the
// outputs' lines (read before they are written) in the second, each loop
// waiting on its own misses.  A short chunk keeps the next chunk's
// fetches and the last one's stores in flight under the filtering (AVX2,
// a grid of 1,024 symbols at 4 KB a bar: 1.47 ns a sample against 0.86).
template <int G>
void band_pass_in_stages(LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count)
{
    constexpr int kChunk = 2048 / (kL * G);  // 8 KB of floats
#if !defined(__wasm__)
    constexpr std::ptrdiff_t kFarChunk = 16;  // bars; a multiple of 4, as the kernel's counts
    static_assert(kFarChunk <= kChunk, "a far chunk's h fits the buffer");
    const bool far_bars = b.far_bars && b.in_access == Access::columns && b.out_access == Access::columns;
    const std::ptrdiff_t chunk = far_bars ? kFarChunk : kChunk;
#else
    const std::ptrdiff_t chunk = kChunk;
#endif
    alignas(16) float h[kChunk * (kL * G)];
    LaneBlock high = b, smooth = b;
    for (int l = 0; l < (kL * G); ++l)
        high.out[l] = h + l;
    high.out_stride = (kL * G);
    high.out_access = Access::columns;
    high.present = (kL * G);
    std::memcpy(high.y1, b.h1, (kL * G) * sizeof(float));
    std::memcpy(high.y2, b.h2, (kL * G) * sizeof(float));
    for (int l = 0; l < (kL * G); ++l)
        smooth.in[l] = h + l;
    smooth.in_stride = (kL * G);
    smooth.in_access = Access::columns;
    std::memcpy(smooth.x1, b.h1, sizeof smooth.x1);
    for (int c = 0; c < 3; ++c)
        std::memcpy(smooth.k[c], b.k[3 + c], sizeof smooth.k[c]);
    for (std::ptrdiff_t i = start; i < start + count; i += chunk) {
        const std::ptrdiff_t n = start + count - i < chunk ? start + count - i : chunk;
        // Staged rows: the next chunk's rows fetched, half the lanes before
        // each stage (staged_rows fetches none past its own chunk).
        const std::ptrdiff_t next = i + chunk;
        const std::ptrdiff_t next_end = start + count - next < chunk ? start + count : next + chunk;
        const bool fetch_in = b.staged && b.in_access == Access::rows;
        const bool fetch_out = b.staged && b.out_access == Access::rows && !b.stream;
        fetch_next(b, fetch_in, fetch_out, 0, b.present / 2, next, next_end, 0);
#if !defined(__wasm__)
        // Far columns: the next chunk's bars, the first half before this
        // stage, the second before the next.
        const std::ptrdiff_t half = next < next_end ? next + (next_end - next) / 2 : next;
        if (far_bars) {
            fetch_bars(b.in[0], b.in_stride, kL * G, next, half);
            fetch_bars(b.out[0], b.out_stride, kL * G, next, half);
        }
#endif
        run_filter<HighPass, G>(high, i, n, -i);
        fetch_next(b, fetch_in, fetch_out, b.present / 2, b.present, next, next_end, 0);
#if !defined(__wasm__)
        if (far_bars) {
            fetch_bars(b.in[0], b.in_stride, kL * G, half, next_end);
            fetch_bars(b.out[0], b.out_stride, kL * G, half, next_end);
        }
#endif
        run_filter<SuperSmoother, G>(smooth, 0, n, i);
        // The outputs i-1, i-2 of each stage, as stored, for the next chunk
        // (padding lanes read lane 0's, which they repeat).
        std::memcpy(high.y1, h + (n - 1) * (kL * G), (kL * G) * sizeof(float));
        std::memcpy(high.y2, h + (n - 2) * (kL * G), (kL * G) * sizeof(float));
        for (int l = 0; l < (kL * G); ++l) {
            std::memcpy(&smooth.y1[l], b.out[l] + (i + n - 1) * b.out_stride, sizeof(float));
            std::memcpy(&smooth.y2[l], b.out[l] + (i + n - 2) * b.out_stride, sizeof(float));
        }
    }
    std::memcpy(b.x1, high.x1, sizeof b.x1);
    std::memcpy(b.x2, high.x2, sizeof b.x2);
    std::memcpy(b.h1, high.y1, sizeof b.h1);
    std::memcpy(b.h2, high.y2, sizeof b.h2);
}

template <int G, class Run>
inline void in_passes(LaneBlock &b, Run run);

template <int G>
inline void run_groups(Filter f, LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count)
{
    switch (f) {
    case Filter::veltrane: run_filter<Steps<Veltrane, VeltraneFloats>, G>(b, start, count); break;
    case Filter::super_smoother:
        run_filter<Steps<SuperSmoother, SuperSmootherFloats>, G>(b, start, count);
        break;
    case Filter::high_pass: run_filter<Steps<HighPass, HighPassFloats>, G>(b, start, count); break;
    case Filter::band_pass:
        // Fused where the Isa's registers hold the state of the groups in
        // flight: AVX-512's 32 registers that of 2 (a block of half a task;
        // a task of 32 rows streamed out or staged, in halves, which
        // measured faster than the task in stages), or of 3 with a few
        // spills (rows streamed out, below); else in stages with the double
        // state, which the fused step spills (and with 4 groups or more
        // along columns, or along rows in the cache, the stages measured
        // faster).
        if (FloatState<Isa>::value) {
            run_filter<BandPassFloats, G>(b, start, count);
            break;
        }
        if constexpr (FusedBandPass<Isa>::value && G <= 2) {
            run_filter<BandPass, G>(b, start, count);
            break;
        }
        if constexpr (FusedBandPass<Isa>::value && G == 4 && kL == 8) {
            // 17 to 24 rows out, unstaged (the tasks of kBandPassRowsLanes
            // rows, streamed or not, and a last task of fewer than 32):
            // fused on 3 groups at once (spilling a few values off the
            // chains), three chains of h and three of y side by side,
            // measured faster than 2 groups at a time streamed (0.49
            // against 0.54 ns a sample, 256 rows of 65,536 from memory),
            // about as fast with plain stores (0.70 against 0.69, rows a
            // float off their lines), and faster than the stages on 4
            // groups, a quarter of them padding (24 rows of 5,000:
            // 0.61-0.69 against 0.74-0.99).
            if (!b.staged && b.present > 2 * kL && b.present <= 3 * kL &&
                b.out_access == Access::rows) {
                run_filter<BandPass, 3>(b, start, count);
                break;
            }
        }
        if constexpr (FusedBandPass<Isa>::value && G > 2 && G % 2 == 0) {
            if (b.stream || b.staged) {
                in_passes<G / 2>(b, [&](LaneBlock &v) { run_filter<BandPass, G / 2>(v, start, count); });
                break;
            }
        }
        band_pass_in_stages<G>(b, start, count);
        break;
    }
}

// Lanes [f0, f0 + n) of `from` to [t0, t0 + n) of `to`.
template <class T, std::size_t N>
inline void copy_lanes(T (&to)[N], const T (&from)[N], int t0, int f0, int n)
{
    std::memcpy(to + t0, from + f0, sizeof(T) * static_cast<std::size_t>(n));
}

// The lanes of a task in passes of G groups: each pass a block of its own
// whose lanes 0 to 4G - 1 are the task's lanes l0 to l0 + 4G - 1, given to
// run(v), its state copied back.  A pass of lanes that are all padding is
// not run.
template <int G, class Run>
inline void in_passes(LaneBlock &b, Run run)
{
    constexpr int n = kL * G;
    for (int l0 = 0; l0 < kLanes && (l0 == 0 || l0 < b.present); l0 += n) {
        LaneBlock v = b;
        for (int c = 0; c < kMaxCoefficients; ++c)
            copy_lanes(v.k[c], b.k[c], 0, l0, n);
        copy_lanes(v.x1, b.x1, 0, l0, n);
        copy_lanes(v.x2, b.x2, 0, l0, n);
        copy_lanes(v.y1, b.y1, 0, l0, n);
        copy_lanes(v.y2, b.y2, 0, l0, n);
        copy_lanes(v.h1, b.h1, 0, l0, n);
        copy_lanes(v.h2, b.h2, 0, l0, n);
        copy_lanes(v.in, b.in, 0, l0, n);
        copy_lanes(v.out, b.out, 0, l0, n);
        copy_lanes(v.mask, b.mask, 0, l0, n);
        // Columns: lane l at base[0] + l.
        if (b.in_access == Access::columns || b.in_access == Access::masked)
            v.in[0] = b.in[0] + l0;
        if (b.out_access == Access::columns || b.out_access == Access::masked)
            v.out[0] = b.out[0] + l0;
        v.present = b.present - l0 < n ? b.present - l0 : n;
        run(v);
        copy_lanes(b.x1, v.x1, l0, 0, n);
        copy_lanes(b.x2, v.x2, l0, 0, n);
        copy_lanes(b.h1, v.h1, l0, 0, n);
        copy_lanes(b.h2, v.h2, l0, 0, n);
    }
}

// A task's groups, G at a time, each pass run through every sample.
template <int G>
inline void run_passes(Filter f, LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count)
{
    if (G == kTaskGroups) {
        run_groups<G>(f, b, start, count);
        return;
    }
    in_passes<G>(b, [&](LaneBlock &v) { run_groups<G>(f, v, start, count); });
}

// Lanes along columns (in and out, or one input for all into columns)
// with kFlight groups in flight; anything that reads or writes rows, or
// lane by lane, with kRowFlight (more rows at once than the caches and
// their prefetchers follow measured slower).
inline void run_unskewed(Filter f, LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count)
{
    const auto along_columns = [](Access a) {
        return a == Access::columns || a == Access::masked || a == Access::same;
    };
    // A kernel that runs a task's groups all at once, on a block of at most
    // half their lanes (a bank's tile of 16, a batch of fewer series than
    // a task): half the groups, the others would be padding alone.
    if constexpr (kFlight == kTaskGroups && kRowFlight == kFlight && kTaskGroups % 2 == 0) {
        // Crowded rows streamed out: in halves of kLanes / 2 rows, each
        // straight along its rows, unstaged, as the narrow kernels' tasks
        // stream them (staged, a task of kLanes rows measured slower than
        // its halves, every filter: both stages over chunks of 64 samples,
        // and a line in the making for every lane).
        if (b.staged && b.stream) {
            b.staged = false;
            run_passes<kTaskGroups / 2>(f, b, start, count);
            b.staged = true;
            return;
        }
        if (b.present <= kLanes / 2) {
            run_passes<kTaskGroups / 2>(f, b, start, count);
            return;
        }
    }
    if (kRowFlight == kFlight || (along_columns(b.in_access) && along_columns(b.out_access)))
        run_passes<kFlight>(f, b, start, count);
    else
        run_passes<kRowFlight>(f, b, start, count);
}

#if !defined(__wasm__)
// Crowded rows, in and out, skewed: rows of a task all at one offset in
// their pages put the lines of all the task's lanes at a step in one
// cache set (rows 4 KB apart share a set of L1, 64 KB apart one of L2),
// more lines than its ways, which evict each other.  Lane l runs instead
// skew_of(l) samples ahead of the kernel's index, a line further for each
// four rows of the task (a transpose's), so that the lanes at a step use
// kSkewClasses sets, four rows in and four out each: its first
// skew_of(l) samples go before the kernel's loop, its last kSkewMost -
// skew_of(l) after it, a line of samples at a time for the lanes that
// have them.  Every lane does the same steps in the same order on the
// same values, so the bits are the same.
constexpr std::ptrdiff_t kSkewLine = 16;  // floats: one 64-byte line
constexpr int kSkewClasses = kFlight * kL / 4;  // the task's rows, four a class
constexpr std::ptrdiff_t kSkewMost = kSkewLine * (kSkewClasses - 1);

inline std::ptrdiff_t skew_of(int l) { return kSkewLine * (l / 4 % kSkewClasses); }

// kSkewLine samples of the lanes that are `on`, lane l from its sample
// at[l], by the kernel's loop along rows; the others read zeros from and
// write to lines on the stack, and keep their state.  y1 and y2 of the
// lanes on are read back as stored.  b is run in place (a block is some
// kilobytes, copied for every line): its pointers, state and flags are
// as they were but for the state of the lanes on.
inline void skew_piece(Filter f, LaneBlock &b, const std::ptrdiff_t *at, const bool *on)
{
    alignas(64) float zeros[kSkewLine] = {}, spill[kSkewLine];
    const float *in[kLanes];
    float *out[kLanes];
    float keep[4][kLanes];
    std::memcpy(in, b.in, sizeof in);
    std::memcpy(out, b.out, sizeof out);
    std::memcpy(keep[0], b.x1, sizeof keep[0]);
    std::memcpy(keep[1], b.x2, sizeof keep[1]);
    std::memcpy(keep[2], b.h1, sizeof keep[2]);
    std::memcpy(keep[3], b.h2, sizeof keep[3]);
    const bool stream = b.stream, staged = b.staged;
    b.stream = b.staged = b.skewed = false;
    for (int l = 0; l < kLanes; ++l) {
        b.in[l] = on[l] ? in[l] + at[l] : zeros;
        b.out[l] = on[l] ? out[l] + at[l] : spill;
    }
    run_unskewed(f, b, 0, kSkewLine);
    for (int l = 0; l < kLanes; ++l) {
        if (on[l]) {
            std::memcpy(&b.y1[l], b.out[l] + kSkewLine - 1, sizeof(float));
            std::memcpy(&b.y2[l], b.out[l] + kSkewLine - 2, sizeof(float));
            continue;
        }
        std::memcpy(&b.x1[l], &keep[0][l], sizeof(float));
        std::memcpy(&b.x2[l], &keep[1][l], sizeof(float));
        std::memcpy(&b.h1[l], &keep[2][l], sizeof(float));
        std::memcpy(&b.h2[l], &keep[3][l], sizeof(float));
    }
    std::memcpy(b.in, in, sizeof in);
    std::memcpy(b.out, out, sizeof out);
    b.stream = stream;
    b.staged = staged;
    b.skewed = true;
}

// Samples [start, start + count) of crowded rows in and out (count at
// least kSkewMost + 4), skewed.
inline void skewed_rows(Filter f, LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count)
{
    const int present = b.present;  // padding lanes are never stored
    std::ptrdiff_t at[kLanes];
    bool on[kLanes];
    for (std::ptrdiff_t k = 0; k < kSkewMost; k += kSkewLine) {
        for (int l = 0; l < kLanes; ++l) {
            at[l] = start + k;
            on[l] = l < present && skew_of(l) > k;
        }
        skew_piece(f, b, at, on);
    }
    // The kernel's loop, lane l skew_of(l) samples on (padding lanes on
    // lane 0's row, as it is: read, never stored).
    const std::ptrdiff_t n = count - kSkewMost;
    const float *in[kLanes];
    float *out[kLanes];
    std::memcpy(in, b.in, sizeof in);
    std::memcpy(out, b.out, sizeof out);
    for (int l = 0; l < present; ++l) {
        b.in[l] = in[l] + skew_of(l);
        b.out[l] = out[l] + skew_of(l);
    }
    const bool staged = b.staged;
    b.staged = b.skewed = false;
    run_unskewed(f, b, start, n);
    b.staged = staged;
    b.skewed = true;
    for (int l = 0; l < present; ++l) {
        std::memcpy(&b.y1[l], b.out[l] + start + n - 1, sizeof(float));
        std::memcpy(&b.y2[l], b.out[l] + start + n - 2, sizeof(float));
    }
    std::memcpy(b.in, in, sizeof in);
    std::memcpy(b.out, out, sizeof out);
    for (std::ptrdiff_t k = 0; k < kSkewMost; k += kSkewLine) {
        for (int l = 0; l < kLanes; ++l) {
            at[l] = start + n + skew_of(l) + k;
            on[l] = l < present && kSkewMost - skew_of(l) > k;
        }
        skew_piece(f, b, at, on);
    }
}
#endif

// A task: skewed where its rows crowd and are long enough (shorter ones,
// staged), else as above.  The WebAssembly kernel takes rows in and out
// in loops of its own (simd_wasm128.cpp) and has no skew.
inline void run_kernel(Filter f, LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count)
{
#if !defined(__wasm__)
    if (b.skewed && b.in_access == Access::rows && b.out_access == Access::rows &&
        count >= kSkewMost + 4) {
        skewed_rows(f, b, start, count);
        return;
    }
#endif
    run_unskewed(f, b, start, count);
}

// Banks: one bar over lanes whose state lives in the bank's arrays, kL
// lanes a group, each group loaded, moved on by one sample and stored
// back.  The lanes of a bar are independent, so the groups' work overlaps
// without any chain to keep in registers.  A group where a lane has no
// bar (the mask, or past the bank's last lane) computes all its lanes and
// keeps the old state of those lanes; a lane still in its warm-up (count
// below 4) takes its seed in place of the computed value, as
// veltrane_state_push does.

// The lanes of a set of kL bits (bit j for lane j) as an all-ones mask each.
inline VF lane_mask(int bits) { return Isa::fmask(Isa::mlanes(bits)); }

// a where m is set, else b, bit for bit.
inline VF select(VF m, VF a, VF b) { return Isa::for_(Isa::fand(m, a), Isa::fandnot(m, b)); }

// Full: every lane of the group has the bar, inputs and outputs one float
// apart (the common case, with no test in it).
template <Filter F, bool Full>
inline void bank_group(const BankLanes &s, const BankBar &bar, std::ptrdiff_t l, int on)
{
    const std::ptrdiff_t is = bar.in_stride, os = bar.out_stride;
    // Only the lanes of the bar are read: a lane's offset l * stride is
    // inside the input (checked by the caller); the others' may not be.
    const float *in = bar.in + l * is;
    VF x0;
    if (Full) {
        x0 = Isa::floadu(in);
    } else if (on == kAllOn) {
        x0 = Rows::strided(in, is);
    } else if (is == 1) {
        x0 = Isa::maskload(in, Isa::mlanes(on));  // the others read as 0
    } else {
        alignas(4 * kL) float v[kL] = {};
        for (int j = 0; j < kL; ++j)
            if (on >> j & 1)
                std::memcpy(v + j, in + j * is, sizeof(float));
        x0 = Isa::fload(v);
    }
    // Counts stop at 2^64 - 1, as a state's.
    const int cold = Isa::count_step(s.count + l, Full ? kAllOn : on);

    const VF x1 = Isa::floadu(s.x1 + l), x2 = Isa::floadu(s.x2 + l);
    const VF y1 = Isa::floadu(s.y1 + l), y2 = Isa::floadu(s.y2 + l);
    const auto d = [&](int c) { return Isa::load(s.k[c] + l); };
    const auto k = [&](int c) { return Isa::cload(s.k[c] + l); };
    const C wy1 = Isa::cwiden4(y1), wy2 = Isa::cwiden4(y2);
    // h: BandPass's high-pass stage; +0.0 for the others, never stored.
    VF y, h1 = Isa::fzero(), h2 = h1, h = h1;
    switch (F) {
    case Filter::super_smoother:
        y = Isa::join(SuperSmoother::value(x1, x0, wy1, Isa::cmul(wy2, k(2)), d(0), k(1)));
        break;
    case Filter::high_pass:
        y = Isa::join(HighPass::value(x1, x2, x0, wy1, Isa::cmul(wy2, k(2)), d(0), k(1)));
        break;
    case Filter::veltrane: {
        D a = Isa::add(Isa::mul(d(0), Isa::widen(x1)), Isa::mul(d(1), Isa::widen(x0)));
        a = Isa::sub(a, Isa::mul(d(2), Isa::widen(x2)));
        const C r = Isa::cadd(Isa::split(a), Isa::cmul(wy1, k(3)));
        y = Isa::join(Isa::cnarrow(Isa::cadd(r, Isa::cmul(wy2, k(4)))));
        break;
    }
    case Filter::band_pass: {
        h1 = Isa::floadu(s.h1 + l);
        h2 = Isa::floadu(s.h2 + l);
        const C c3h2 = Isa::cmul(Isa::cwiden4(h2), k(2));
        h = Isa::join(HighPass::value(x1, x2, x0, Isa::cwiden4(h1), c3h2, d(0), k(1)));
        y = Isa::join(SuperSmoother::value(h1, h, wy1, Isa::cmul(wy2, k(5)), d(3), k(4)));
        h = Isa::stored(h);
        break;
    }
    }
    y = Isa::stored(y);
    if (cold) {
        // Seeds: the input itself (bit for bit) or +0.0; h too is +0.0.
        const VF m = lane_mask(cold);
        const bool copies = F == Filter::veltrane || F == Filter::super_smoother;
        y = select(m, copies ? x0 : Isa::fzero(), y);
        if (F == Filter::band_pass)
            h = Isa::fandnot(m, h);
    }
    VF nx1 = x0, nx2 = x1, ny1 = y, ny2 = y1, nh1 = h, nh2 = h1;
    if (!Full && on != kAllOn) {
        const VF m = lane_mask(on);
        nx1 = select(m, nx1, x1);
        nx2 = select(m, nx2, x2);
        ny1 = select(m, ny1, y1);
        ny2 = select(m, ny2, y2);
        if (F == Filter::band_pass) {
            nh1 = select(m, nh1, h1);
            nh2 = select(m, nh2, h2);
        }
    }
    Isa::fstoreu(s.x1 + l, nx1);
    Isa::fstoreu(s.x2 + l, nx2);
    Isa::fstoreu(s.y1 + l, ny1);
    Isa::fstoreu(s.y2 + l, ny2);
    if (F == Filter::band_pass) {
        Isa::fstoreu(s.h1 + l, nh1);
        Isa::fstoreu(s.h2 + l, nh2);
    }
    float *const out = bar.out + l * os;
    if (Full) {
        Isa::fstoreu(out, y);
    } else {
        alignas(4 * kL) float v[kL];
        Isa::fstore(v, y);
        for (int j = 0; j < kL; ++j)
            if (on >> j & 1)
                std::memcpy(out + j * os, v + j, sizeof(float));
    }
}

template <Filter F>
void bank_bar(const BankLanes &s, const BankBar &bar, std::int64_t from, std::int64_t to,
              std::int64_t lanes)
{
    const std::ptrdiff_t ms = bar.mask_stride;
    const bool ones = bar.in_stride == 1 && bar.out_stride == 1;
    std::int64_t l = from;
    if (!bar.mask && ones) {
        const std::int64_t whole = to < lanes ? to : from + (lanes - from) / kL * kL;
        for (; l < whole; l += kL)
            bank_group<F, true>(s, bar, static_cast<std::ptrdiff_t>(l), kAllOn);
    }
    for (; l < to; l += kL) {
        int on = l + kL <= lanes ? kAllOn : l >= lanes ? 0 : (1 << (lanes - l)) - 1;
        if (bar.mask && on) {
            const unsigned char *m = bar.mask + static_cast<std::ptrdiff_t>(l) * ms;
            int bits = 0;
            if (on == kAllOn) {
                for (int j = 0; j < kL; ++j)
                    bits |= (m[j * ms] != 0) << j;
            } else {
                for (int j = 0; j < kL; ++j)
                    if (on >> j & 1)
                        bits |= (m[j * ms] != 0) << j;
            }
            on = bits;
        }
        if (on == kAllOn && ones)
            bank_group<F, true>(s, bar, static_cast<std::ptrdiff_t>(l), kAllOn);
        else if (on)
            bank_group<F, false>(s, bar, static_cast<std::ptrdiff_t>(l), on);
    }
}

inline void run_bank_bar(Filter f, const BankLanes &s, const BankBar &bar, std::int64_t from,
                         std::int64_t to, std::int64_t lanes)
{
    switch (f) {
    case Filter::veltrane: bank_bar<Filter::veltrane>(s, bar, from, to, lanes); break;
    case Filter::super_smoother: bank_bar<Filter::super_smoother>(s, bar, from, to, lanes); break;
    case Filter::high_pass: bank_bar<Filter::high_pass>(s, bar, from, to, lanes); break;
    case Filter::band_pass: bank_bar<Filter::band_pass>(s, bar, from, to, lanes); break;
    }
}

}  // namespace
}  // namespace batch
}  // namespace veltrane

#endif
