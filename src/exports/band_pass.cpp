// BandPass: HighPass then SuperSmoother, fused into one pass.
//
// Sample i of the high-pass stage, h, is rounded to float exactly as if it
// were stored in an intermediate series, and the smoothing stage consumes it
// at once, so the result is bit for bit SuperSmoother(HighPass(x)) without
// the intermediate series, its allocation and its failure.
#include "veltrane.h"

#include "fp_state.h"
#include "kernels.h"

extern "C" VELTRANE_API void VELTRANE_CALL BandPass(const float *input, int hp_period,
                                                    int ss_period, int count,
                                                    float *output)
{
    using namespace veltrane;
    const FpState fp;
    const HighPassStep high(poles(hp_period));
    const SmootherStep smooth(poles(ss_period));
    if (count <= 0)
        return;

    // Warm-up: the high-pass stage seeds h[0..3] = +0.0 and the smoother
    // copies them, so output[0..3] = +0.0.
    const FirstInputs first = write_seeds(input, count, output, false);
    float x2 = first.x2, x1 = first.x1;
    float h2 = 0.0f, h1 = 0.0f;  // h[i-2], h[i-1]
    float y2 = 0.0f, y1 = 0.0f;  // output[i-2], output[i-1]
    for (std::int32_t i = kWarmUp; i < count; ++i) {
        const float x0 = input[i];
        const float h = high(x0, x1, x2, h1, h2);
        const float y = smooth(h, h1, 0.0f, y1, y2);
        output[i] = stored(y);
        x2 = x1;
        x1 = x0;
        h2 = h1;
        h1 = h;
        y2 = y1;
        y1 = y;
    }
}
