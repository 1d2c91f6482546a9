// The four filters written plainly from their formulas, as an independent
// reference for the library's passes.
//
// Deliberately naive: one loop from index 0 with the warm-up as a branch,
// the recursion state read back from the output array (where the previous
// steps stored it, as single-precision values), BandPass as HighPass into a
// heap scratch series followed by SuperSmoother.  The input weights are
// derived here from the written formulas; only the poles (a1, c2, c3) come
// from the library's veltrane::poles, so that both sides use the same
// exponential and cosine.  Compiled with the library's numeric regime (no
// contraction, no fast-math), every line below is one rounded operation.
//
// Called with separate arrays only: in place, the HighPass seeds would
// overwrite input[2] and input[3] before step 4 reads them, which is not the
// library's in-place result (that equals the separate-array one).
#ifndef VELTRANE_PLAIN_REFERENCE_H
#define VELTRANE_PLAIN_REFERENCE_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "coefficients.h"

namespace plain_reference {

// Warm-up outputs 0..3 copy the input bit for bit (memcpy: a float
// assignment could quiet a signalling NaN on some targets).
inline void copy_seed(const float *input, std::int32_t i, float *output)
{
    std::memcpy(&output[i], &input[i], sizeof(float));
}

// A filtered output as stored: rounded to float, and a NaN, whatever its
// sign and payload, written as the quiet NaN 0x7FC00000.
inline void store(double y, std::int32_t i, float *output)
{
    const float v = static_cast<float>(y);
    if (v != v) {
        const std::uint32_t quiet_nan = 0x7FC00000u;
        std::memcpy(&output[i], &quiet_nan, sizeof(float));
    } else {
        output[i] = v;
    }
}

// y[i] = (((w1 x[i-1] + w0 x[i]) - w2 x[i-2]) + c2 y[i-1]) + c3 y[i-2]
// with c1 = ((c2 + 1) - c3) * 0.25, w1 = (c1 + c1) - c2, w0 = 1 - c1,
// w2 = c3 + c1; seeds copied.
inline void veltrane(const float *input, std::int32_t period, std::int32_t count,
                     float *output)
{
    const veltrane::Poles k = veltrane::poles(period);
    const double c1 = ((k.c2 + 1.0) - k.c3) * 0.25;
    const double w1 = (c1 + c1) - k.c2;
    const double w0 = 1.0 - c1;
    const double w2 = k.c3 + c1;
    for (std::int32_t i = 0; i < count; ++i) {
        if (i < 4) {
            copy_seed(input, i, output);
            continue;
        }
        double y = w1 * static_cast<double>(input[i - 1]);
        y = y + w0 * static_cast<double>(input[i]);
        y = y - w2 * static_cast<double>(input[i - 2]);
        y = y + static_cast<double>(output[i - 1]) * k.c2;
        y = y + static_cast<double>(output[i - 2]) * k.c3;
        store(y, i, output);
    }
}

// s = x[i-1] + x[i] in float;
// y[i] = (((s c1) * 0.5 + c2 y[i-1]) + c3 y[i-2]) with c1 = (1 - c2) - c3;
// seeds copied.
inline void super_smoother(const float *input, std::int32_t period, std::int32_t count,
                           float *output)
{
    const veltrane::Poles k = veltrane::poles(period);
    const double c1 = (1.0 - k.c2) - k.c3;
    for (std::int32_t i = 0; i < count; ++i) {
        if (i < 4) {
            copy_seed(input, i, output);
            continue;
        }
        const float s = input[i - 1] + input[i];
        double y = (static_cast<double>(s) * c1) * 0.5;
        y = y + static_cast<double>(output[i - 1]) * k.c2;
        y = y + static_cast<double>(output[i - 2]) * k.c3;
        store(y, i, output);
    }
}

// d = (x[i] - (x[i-1] + x[i-1])) + x[i-2] in float;
// y[i] = ((d c1 + c2 y[i-1]) + c3 y[i-2]) with c1 = ((c2 + 1) - c3) * 0.25;
// seeds +0.0, the input not read there.
inline void high_pass(const float *input, std::int32_t period, std::int32_t count,
                      float *output)
{
    const veltrane::Poles k = veltrane::poles(period);
    const double c1 = ((k.c2 + 1.0) - k.c3) * 0.25;
    for (std::int32_t i = 0; i < count; ++i) {
        if (i < 4) {
            output[i] = 0.0f;
            continue;
        }
        const float t = input[i - 1] + input[i - 1];
        float d = input[i] - t;
        d = d + input[i - 2];
        double y = static_cast<double>(d) * c1;
        y = y + static_cast<double>(output[i - 1]) * k.c2;
        y = y + static_cast<double>(output[i - 2]) * k.c3;
        store(y, i, output);
    }
}

// HighPass into a heap scratch series, then SuperSmoother from it.
inline void band_pass(const float *input, std::int32_t hp_period, std::int32_t ss_period,
                      std::int32_t count, float *output)
{
    if (count <= 0)
        return;
    std::vector<float> scratch(static_cast<std::size_t>(count));
    high_pass(input, hp_period, count, scratch.data());
    super_smoother(scratch.data(), ss_period, count, output);
}

}  // namespace plain_reference

#endif
