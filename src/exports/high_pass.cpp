// HighPass: the two-pole high-pass filter.
#include "veltrane.h"

#include "fp_state.h"
#include "kernels.h"

extern "C" VELTRANE_API void VELTRANE_CALL HighPass(const float *input, int period,
                                                    int count, float *output)
{
    // Declared first so that it is in place before the poles are computed, and destroyed last,
    // after the pass ends.
    const veltrane::FpState fp;
    const veltrane::HighPassStep step(veltrane::poles(period));
    veltrane::filter_pass(input, count, output, step);
}
