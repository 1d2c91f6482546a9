// SuperSmoother: the two-pole low-pass smoother.
#include "veltrane.h"

#include "fp_state.h"
#include "kernels.h"

extern "C" VELTRANE_API void VELTRANE_CALL SuperSmoother(const float *input, int period,
                                                         int count, float *output)
{
    // No argument is checked here: poles takes the period as given, and a zero or negative count
    // is left to filter_pass.
    const veltrane::FpState fp;
    const veltrane::SmootherStep step(veltrane::poles(period));
    veltrane::filter_pass(input, count, output, step);
}
