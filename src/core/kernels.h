// The per-sample formulas of the filters and the pass they share.
//
// Each step takes x0 = input[i], x1 = input[i-1], x2 = input[i-2] and the
// two previous outputs y1 = output[i-1], y2 = output[i-2] as stored (single
// precision), and returns output[i].  Sums of raw input samples are formed
// in float; every other sample is widened exactly to double on its own; each
// product, sum and difference is one rounded double operation, in the order
// the parentheses give (products by prod(), which no compiler fuses into an
// FMA, whatever the build flags: see strict_fp.h); the result is rounded to
// float, ties to even, an overflow becoming an infinity of its sign.
//
// The exports' one-shot pass (filter_pass) and the engine's states
// (src/engine) run these same steps through the same recursion loop; a
// state keeps the Memory between calls and its step's weights as plain
// words (hence the steps' default constructors, for copying them back).
#ifndef VELTRANE_KERNELS_H
#define VELTRANE_KERNELS_H

#include <cstdint>
#include <cstring>

#include "coefficients.h"
#include "strict_fp.h"

namespace veltrane {

inline double wide(float v) { return static_cast<double>(v); }

// The one NaN that a filtered output holds: 0x7FC00000, the positive quiet
// NaN with a zero payload.  Hardware makes NaNs of its own (0xFFC00000 on
// x86, 0x7FC00000 on ARM), and which operand's payload survives an
// operation depends on the compiler's operand order, so a computed NaN is
// replaced by this one when it is stored: every output bit is then the same
// on every platform.  Seeds are copies and keep their bits.
constexpr std::uint32_t kCanonicalNaNBits = 0x7FC00000u;

inline float canonical_nan()
{
    float v;
    std::memcpy(&v, &kCanonicalNaNBits, sizeof v);
    return v;
}

// A filtered value as it is stored into the output.  The recursion may go
// on with the value as computed: once a NaN, every later value is NaN.
inline float stored(float y) { return y == y ? y : canonical_nan(); }

// What the recursion carries from one sample to the next: the two previous
// inputs and outputs, and for BandPass the two previous values of its
// high-pass stage (+0.0 for the single filters).  A pass keeps the outputs
// as computed; a state between calls keeps them as stored (see stored()):
// a NaN is a NaN to the next step whatever its bits, so the outputs are the
// same.
struct Memory {
    float x1, x2;  // input[i-1], input[i-2]
    float h1, h2;  // BandPass: h[i-1], h[i-2]
    float y1, y2;  // output[i-1], output[i-2]
};

// Moves the memory on by one sample: x0 and its output y become the
// previous ones.  The single filters leave h at +0.0.
inline float shift(Memory &m, float x0, float y)
{
    m.x2 = m.x1;
    m.x1 = x0;
    m.y2 = m.y1;
    m.y1 = y;
    return y;
}

// y = c1 (x0 - 2 x1 + x2) + c2 y1 + c3 y2, the second difference in float.
struct HighPassStep {
    static constexpr bool copies_seeds = false;
    double c1, c2, c3;

    HighPassStep() = default;
    explicit HighPassStep(const Poles &k) : c1(highpass_c1(k)), c2(k.c2), c3(k.c3) {}

    float operator()(float x0, float x1, float x2, float y1, float y2) const
    {
        const float t = twice(x1);
        float d = x0 - t;
        d = d + x2;
        return static_cast<float>((prod(wide(d), c1) + prod(wide(y1), c2)) + prod(wide(y2), c3));
    }

    // Output i from input i and the memory, which moves on by one sample.
    float next(float x0, Memory &m) const
    {
        return shift(m, x0, (*this)(x0, m.x1, m.x2, m.y1, m.y2));
    }
};

// y = (c1 (x1 + x0)) / 2 + c2 y1 + c3 y2, the pair sum in float.  Halving
// by 0.5 is exact and equals the division by 2.
struct SmootherStep {
    static constexpr bool copies_seeds = true;
    double c1, c2, c3;

    SmootherStep() = default;
    explicit SmootherStep(const Poles &k) : c1(smoother_c1(k)), c2(k.c2), c3(k.c3) {}

    float operator()(float x0, float x1, float /*x2*/, float y1, float y2) const
    {
        const float s = x1 + x0;
        return static_cast<float>((prod(prod(wide(s), c1), 0.5) + prod(wide(y1), c2)) +
                                  prod(wide(y2), c3));
    }

    // Output i from input i and the memory, which moves on by one sample.
    float next(float x0, Memory &m) const
    {
        return shift(m, x0, (*this)(x0, m.x1, m.x2, m.y1, m.y2));
    }
};

// y = w1 x1 + w0 x0 - w2 x2 + c2 y1 + c3 y2 with the input weights
// w1 = 2 c1 - c2, w0 = 1 - c1, w2 = c3 + c1 (c1 as for HighPass): the
// complement of HighPass, input minus high-pass output, as one recursion.
// The input weights sum to 1 - c2 - c3, so the gain at zero frequency is one.
struct VeltraneStep {
    static constexpr bool copies_seeds = true;
    double w1, w0, w2, c2, c3;

    VeltraneStep() = default;
    explicit VeltraneStep(const Poles &k) : c2(k.c2), c3(k.c3)
    {
        const double c1 = highpass_c1(k);
        w1 = twice(c1) - c2;
        w0 = 1.0 - c1;
        w2 = c3 + c1;
    }

    float operator()(float x0, float x1, float x2, float y1, float y2) const
    {
        return static_cast<float>(
            (((prod(w1, wide(x1)) + prod(w0, wide(x0))) - prod(w2, wide(x2))) +
             prod(wide(y1), c2)) +
            prod(wide(y2), c3));
    }

    // Output i from input i and the memory, which moves on by one sample.
    float next(float x0, Memory &m) const
    {
        return shift(m, x0, (*this)(x0, m.x1, m.x2, m.y1, m.y2));
    }
};

// BandPass: HighPass then SuperSmoother, fused.  The high-pass value h is
// rounded to float exactly as if it were stored in an intermediate series,
// and the smoothing stage consumes it at once, so the output is bit for bit
// SuperSmoother(HighPass(x)) without the intermediate series.
struct BandPassStep {
    static constexpr bool copies_seeds = false;
    HighPassStep high;
    SmootherStep smooth;

    BandPassStep() = default;
    BandPassStep(const Poles &hp, const Poles &ss) : high(hp), smooth(ss) {}

    // Output i from input i and the memory, which moves on by one sample.
    float next(float x0, Memory &m) const
    {
        const float h = high(x0, m.x1, m.x2, m.h1, m.h2);
        const float y = smooth(h, m.h1, 0.0f, m.y1, m.y2);
        m.h2 = m.h1;
        m.h1 = h;
        return shift(m, x0, y);
    }
};

// Number of warm-up outputs: positions 0 to 3 are seeded, not filtered.
constexpr std::int32_t kWarmUp = 4;

// Output i < 4, a seed: a copy of input i (every bit: a register move, never
// an arithmetic operation, so a signalling NaN stays signalling) or +0.0;
// the memory moves on by it (h[i] = +0.0: BandPass's high-pass stage seeds
// +0.0 too, and its smoother copies them).
template <class Step>
inline float seed(float x0, Memory &m)
{
    m.h2 = m.h1;
    m.h1 = 0.0f;
    return shift(m, x0, Step::copies_seeds ? x0 : 0.0f);
}

// The recursion from the memory m on: output[0 .. n) from input[0 .. n),
// each input read before the output at its index is written and the memory
// in locals, so output == input gives the same result as separate arrays.
// m moves on by n samples, its outputs as computed.
template <class Step>
inline void recursion(const float *in, std::size_t n, float *out, const Step &step, Memory &m)
{
    Memory k = m;
    for (std::size_t i = 0; i < n; ++i) {
        const float x0 = in[i];
        out[i] = stored(step.next(x0, k));
    }
    m = k;
}

// Inputs that the first filtered step (index 4) reads besides input[4].
struct FirstInputs {
    float x2, x1;  // input[2], input[3]
};

// Writes the seeds output[0 .. min(n, 4)) (n >= 1): a bit copy of the
// input, so NaN payloads and signalling NaNs pass unchanged, or +0.0.  The
// inputs of step 4 are read before, as seeds written in place overwrite
// them.
inline FirstInputs write_seeds(const float *in, std::int32_t n, float *out, bool copy)
{
    FirstInputs first = {0.0f, 0.0f};
    if (n > kWarmUp)
        first = {in[2], in[3]};
    const std::size_t w = static_cast<std::size_t>(n < kWarmUp ? n : kWarmUp);
    if (copy)
        std::memmove(out, in, w * sizeof(float));
    else
        std::memset(out, 0, w * sizeof(float));  // +0.0f
    return first;
}

// The one-shot pass of every filter: seeds at 0..3, then the recursion.
template <class Step>
inline void filter_pass(const float *in, std::int32_t n, float *out, const Step &step)
{
    if (n <= 0)
        return;
    const FirstInputs first = write_seeds(in, n, out, Step::copies_seeds);
    if (n <= kWarmUp)
        return;
    // The memory after the seeds: output[2], output[3] are the inputs'
    // copies or +0.0.
    Memory m = {first.x1, first.x2, 0.0f, 0.0f, 0.0f, 0.0f};
    if (Step::copies_seeds) {
        m.y1 = first.x1;
        m.y2 = first.x2;
    }
    recursion(in + kWarmUp, static_cast<std::size_t>(n - kWarmUp), out + kWarmUp, step, m);
}

}  // namespace veltrane

#endif
