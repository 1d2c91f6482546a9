// BandPass: HighPass then SuperSmoother, fused into one pass (see
// BandPassStep): bit for bit SuperSmoother(HighPass(x)) without the
// intermediate series, its allocation and its failure.
#include "veltrane.h"

#include "fp_state.h"
#include "kernels.h"

extern "C" VELTRANE_API void VELTRANE_CALL BandPass(const float *input, int hp_period,
                                                    int ss_period, int count,
                                                    float *output)
{
    using namespace veltrane;
    const FpState fp;
    const BandPassStep step(poles(hp_period), poles(ss_period));
    filter_pass(input, count, output, step);
}
