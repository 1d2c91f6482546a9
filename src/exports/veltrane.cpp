// Veltrane: the low-lag two-pole smoother.
#include "veltrane.h"

#include "fp_state.h"
#include "kernels.h"

extern "C" VELTRANE_API void VELTRANE_CALL Veltrane(const float *input, int period,
                                                    int count, float *output)
{
    const veltrane::FpState fp;
    // Only the step type sets this filter apart from HighPass and SuperSmoother; the poles come
    // from the same function of period.
    const veltrane::VeltraneStep step(veltrane::poles(period));
    veltrane::filter_pass(input, count, output, step);
}
