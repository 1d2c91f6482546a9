// The live-bar state: init, reset, push and run over the shared kernels.
//
// push and run go through the same steps as the exports' pass (kernels.h):
// the seeds while count < 4, then Step::next from the memory.  run hands
// its block to the very recursion of the exports, so a block costs what
// the export costs on as many samples.
#include "state.h"

#include "fp_state.h"

namespace veltrane {
namespace engine {

namespace {

// Copies the step's bytes to the front of coefficients[]. step_of<Step> reads them back, so the
// type put here must be the one that push and run pick for the same filter value.
template <class Step>
void put(veltrane_state &s, const Step &step)
{
    std::memcpy(s.coefficients, &step, sizeof step);
}

// Adds n to a count that stops at 2^64-1 (it only has to stay past the
// warm-up once there).
std::uint64_t advanced(std::uint64_t count, std::uint64_t n)
{
    // Comparing n with the room left avoids a sum that could wrap: with count at 2^64-3 and n = 5,
    // the room is 2, so the result is 2^64-1. A wrapped count would fall below 4 and start seeding
    // again.
    return n > UINT64_MAX - count ? UINT64_MAX : count + n;
}

// One sample: the memory is copied out, moved on by a seed or a computed step, and copied back
// with the count. The caller must hold an FpState and have matched Step to s.filter.
template <class Step>
inline void push_as(veltrane_state &s, float input, float *output)
{
    Memory m = memory_of(s);
    float y;
    if (s.count < kWarmUp) {
        y = seed<Step>(input, m);
    } else {
        // The canonical form of a NaN goes both to the caller and into y1, so the next step starts
        // from the same bits that were output.
        y = stored(step_of<Step>(s).next(input, m));
        m.y1 = y;  // as stored; y2 and h2 already are
        if (std::is_same<Step, BandPassStep>::value)
            m.h1 = stored(m.h1);
    }
    set_memory(s, m);
    s.count = advanced(s.count, 1);
    *output = y;
}

// A block may begin inside the warm-up. With count = 2 and n = 5, two samples are seeded, then the
// recursion takes the other three and count ends at 7. With n = 0 the state is written back
// unchanged.
template <class Step>
inline void run_as(veltrane_state &s, const float *input, std::size_t n, float *output)
{
    Memory m = memory_of(s);
    std::uint64_t count = s.count;
    std::size_t i = 0;
    for (; i < n && count < kWarmUp; ++i, ++count) {
        const float x = input[i];
        output[i] = seed<Step>(x, m);
    }
    if (i < n) {
        recursion(input + i, n - i, output + i, step_of<Step>(s), m);
        count = advanced(count, n - i);
        // Needs the count after the block, since it decides which entries are computed. At count =
        // 5, y1 belongs to index 4 and is settled, while y2 belongs to index 3, a seed, and keeps
        // its bits.
        settle(m, count);
    }
    set_memory(s, m);
    s.count = count;
}

}  // namespace

veltrane_state make_state(std::int32_t filter, std::int32_t period, std::int32_t ss_period,
                          std::uint64_t count, const Memory &memory)
{
    veltrane_state s;
    // Steps may be shorter than coefficients[]; zeroing first gives the bytes they leave over a
    // fixed value.
    std::memset(&s, 0, sizeof s);
    {
        const FpState fp;
        switch (filter) {
        case VELTRANE_FILTER_VELTRANE:
            put(s, VeltraneStep(poles(period)));
            break;
        case VELTRANE_FILTER_SUPER_SMOOTHER:
            put(s, SmootherStep(poles(period)));
            break;
        case VELTRANE_FILTER_HIGH_PASS:
            put(s, HighPassStep(poles(period)));
            break;
        // Any value not listed above lands here as BandPass, which is why callers check
        // known_filter first.
        default:
            put(s, BandPassStep(poles(period), poles(ss_period)));
            break;
        }
    }
    s.count = count;
    s.filter = filter;
    s.period = period;
    s.ss_period = ss_period;
    set_memory(s, memory);
    return s;
}

}  // namespace engine
}  // namespace veltrane

using namespace veltrane;
using namespace veltrane::engine;

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_state_init(veltrane_state *state,
                                                                            int filter, int period,
                                                                            int ss_period)
{
    if (!state)
        return VELTRANE_ERROR_ARGUMENT;
    if (!known_filter(filter))
        return VELTRANE_ERROR_FILTER;
    // Only BandPass has a second period. A nonzero one accepted here would later make
    // veltrane_state_snapshot refuse the state.
    if (filter != VELTRANE_FILTER_BAND_PASS && ss_period != 0)
        return VELTRANE_ERROR_ARGUMENT;
    *state = make_state(filter, period, ss_period, 0, Memory{});
    return VELTRANE_OK;
}

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_state_reset(veltrane_state *state)
{
    if (!state)
        return VELTRANE_ERROR_ARGUMENT;
    if (!known_filter(state->filter))
        return VELTRANE_ERROR_STATE;
    // Coefficients and periods stay, so the series restarts without computing the poles again.
    state->count = 0;
    set_memory(*state, Memory{});
    return VELTRANE_OK;
}

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_state_push(veltrane_state *state,
                                                                            float input,
                                                                            float *output)
{
    if (!state || !output)
        return VELTRANE_ERROR_ARGUMENT;
    const FpState fp;
    switch (state->filter) {
    case VELTRANE_FILTER_VELTRANE:
        push_as<VeltraneStep>(*state, input, output);
        return VELTRANE_OK;
    case VELTRANE_FILTER_SUPER_SMOOTHER:
        push_as<SmootherStep>(*state, input, output);
        return VELTRANE_OK;
    case VELTRANE_FILTER_HIGH_PASS:
        push_as<HighPassStep>(*state, input, output);
        return VELTRANE_OK;
    case VELTRANE_FILTER_BAND_PASS:
        push_as<BandPassStep>(*state, input, output);
        return VELTRANE_OK;
    // An unknown filter leaves both the state and *output untouched.
    default:
        return VELTRANE_ERROR_STATE;
    }
}

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_state_run(veltrane_state *state,
                                                                           const float *input,
                                                                           size_t count,
                                                                           float *output)
{
    // Null arrays are accepted for an empty block, because nothing is then read or written through
    // them.
    if (!state || (count > 0 && (!input || !output)))
        return VELTRANE_ERROR_ARGUMENT;
    const FpState fp;
    switch (state->filter) {
    case VELTRANE_FILTER_VELTRANE:
        run_as<VeltraneStep>(*state, input, count, output);
        return VELTRANE_OK;
    case VELTRANE_FILTER_SUPER_SMOOTHER:
        run_as<SmootherStep>(*state, input, count, output);
        return VELTRANE_OK;
    case VELTRANE_FILTER_HIGH_PASS:
        run_as<HighPassStep>(*state, input, count, output);
        return VELTRANE_OK;
    case VELTRANE_FILTER_BAND_PASS:
        run_as<BandPassStep>(*state, input, count, output);
        return VELTRANE_OK;
    default:
        return VELTRANE_ERROR_STATE;
    }
}

extern "C" VELTRANE_ENGINE_API size_t VELTRANE_ENGINE_CALL veltrane_state_size(void)
{
    return sizeof(veltrane_state);
}
