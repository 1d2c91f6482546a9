// The batch calls: arguments checked, the call's tables made, and the tasks
// shared between the caller's thread and the context's workers.
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "batch_job.h"
#include "context.h"
#include "fp_state.h"
#include "layout.h"
#include "veltrane_engine.h"

namespace veltrane {
namespace batch {
namespace {

// A worker costs a wake-up (some microseconds) and must earn it: each
// thread of a call gets at least this many samples (about 15 us of work at
// half a nanosecond a sample).
constexpr std::int64_t kSamplesPerThread = 32768;

// BandPass along rows out takes AVX-512's tasks of 24 lanes (below) from
// 2^20 outputs (4 MiB out, 4 MiB in) on: 1,024 rows of 4,096 (2^22) went
// from 0.68-0.85 ns a sample in stages to 0.47-0.50 (one core, from L3
// and memory), 256 rows of 4,096 (2^20) from 0.41-0.42 to 0.40-0.41, and
// at 128 rows (2^19) the stages were faster (0.41-0.42 against 0.43).
#if VELTRANE_ENGINE_AVX512
constexpr std::int64_t kBandPassRowsSamples = std::int64_t{1} << 20;
#endif

struct Request {
    int filter;
    const float *in;
    std::ptrdiff_t in_series, in_sample;
    const int *periods;
    int period_count, series, length;
    bool ragged;
    const int *first, *counts;  // ragged: per series
    float *out;
    std::ptrdiff_t out_period, out_series, out_sample;
};

bool filter_of(int id, Filter &f)
{
    switch (id) {
    case VELTRANE_FILTER_VELTRANE: f = Filter::veltrane; return true;
    case VELTRANE_FILTER_SUPER_SMOOTHER: f = Filter::super_smoother; return true;
    case VELTRANE_FILTER_HIGH_PASS: f = Filter::high_pass; return true;
    case VELTRANE_FILTER_BAND_PASS: f = Filter::band_pass; return true;
    default: return false;
    }
}

using layout::Dim;
using layout::distinct;
using layout::magnitude;

// Largest element offset of a float object (see layout.h).
constexpr std::int64_t kMaxExtent = layout::max_extent(sizeof(float));

std::int64_t extent(const Dim *d, int n) { return layout::extent(d, n, kMaxExtent); }

struct Shared {
    const Job *job;
    std::int64_t tasks;
    std::atomic<std::int64_t> next{0};
};

void work(void *arg)
{
    Shared &shared = *static_cast<Shared *>(arg);
    const FpState fp;  // on every thread of the call
    for (;;) {
        const std::int64_t t = shared.next.fetch_add(1, std::memory_order_relaxed);
        if (t >= shared.tasks)
            return;
        run_task(*shared.job, t);
    }
}

int submit(veltrane_context *ctx, const Request &r)
{
    Filter filter;
    if (!ctx)
        return VELTRANE_ERROR_ARGUMENT;
    if (engine::forked(ctx))
        return VELTRANE_ERROR_FORK;  // before the lock: a parent's thread may have held it
    if (!filter_of(r.filter, filter))
        return VELTRANE_ERROR_FILTER;
    const bool ragged = r.ragged;
    if (r.series <= 0 || r.period_count <= 0 || (!ragged && r.length <= 0))
        return VELTRANE_OK;
    if (!r.in || !r.out || !r.periods || (ragged && (!r.first || !r.counts)))
        return VELTRANE_ERROR_ARGUMENT;

    // The series that have samples, and the span of sample indices.
    std::int64_t active = r.series, span = r.length, samples = 0;
    if (ragged) {
        active = 0;
        span = 0;
        for (int s = 0; s < r.series; ++s) {
            if (r.counts[s] <= 0)
                continue;
            if (r.first[s] < 0)
                return VELTRANE_ERROR_FIRST;
            ++active;
            samples += r.counts[s];
            span = std::max<std::int64_t>(span, std::int64_t{r.first[s]} + r.counts[s]);
        }
        if (active == 0)
            return VELTRANE_OK;
    } else {
        samples = std::int64_t{r.series} * r.length;
    }

    Dim out[3] = {{r.period_count, magnitude(r.out_period)},
                  {r.series, magnitude(r.out_series)},
                  {span, magnitude(r.out_sample)}};
    Dim in[2] = {{r.series, magnitude(r.in_series)}, {span, magnitude(r.in_sample)}};
    if (extent(out, 3) < 0 || extent(in, 2) < 0 || !distinct(out, 3))
        return VELTRANE_ERROR_LAYOUT;
    if (r.out == r.in && (r.period_count != 1 || r.out_series != r.in_series ||
                          r.out_sample != r.in_sample))
        return VELTRANE_ERROR_LAYOUT;

    const engine::Lock hold(ctx->call);
    // The kernel, read once: set_kernel waits for the call lock too, and
    // every choice below is made with this one value.
    const KernelFn kernel = engine::kernel_function(ctx->kernel.load(std::memory_order_relaxed));
    const FpState fp;  // the coefficients too are computed in the library's state
    const int per_set = filter == Filter::band_pass ? 2 : 1;
    Poles *poles =
        ctx->poles.get(static_cast<std::size_t>(r.period_count) * static_cast<std::size_t>(per_set));
    if (!poles)
        return VELTRANE_ERROR_MEMORY;
    for (std::int64_t i = 0; i < std::int64_t{r.period_count} * per_set; ++i)
        poles[i] = veltrane::poles(r.periods[i]);

    // Ragged series along columns, in and out, go down the bars together
    // (see run_aligned), in the block's order; BandPass's two stages need
    // the lanes' samples in step, so it takes the general route.
    const bool aligned = ragged && r.in_series == 1 && r.out_series == 1 &&
                         filter != Filter::band_pass && kernel != nullptr;
    int *order = nullptr;
    if (ragged && !aligned) {
        // Longest first: the lanes of a task then have nearly equal counts
        // (the SIMD part runs to the shortest), and the largest tasks are
        // handed out first.  Ties keep the block's order, so that series of
        // one span stay side by side.
        order = ctx->order.get(static_cast<std::size_t>(active));
        if (!order)
            return VELTRANE_ERROR_MEMORY;
        int n = 0;
        for (int s = 0; s < r.series; ++s)
            if (r.counts[s] > 0)
                order[n++] = s;
        const int *counts = r.counts;
        std::sort(order, order + n, [counts](int a, int b) {
            return counts[a] != counts[b] ? counts[a] > counts[b] : a < b;
        });
    }

    // Every lane's outputs in all, saturated.  Integer arithmetic only: on
    // 32-bit x86 a 64-bit integer would go to double through the x87 unit.
    const std::int64_t total = samples > INT64_MAX / r.period_count ? INT64_MAX
                                                                     : samples * r.period_count;
    Job job;
    job.filter = filter;
    job.poles = poles;
    job.series = aligned ? r.series : active;
    job.lanes = job.series * r.period_count;
    job.aligned = aligned;
    job.period_sets = r.period_count;
    job.stream = total >= kStreamSamples;
#if !defined(__wasm__)
    job.far_bars = r.in_series == 1 && r.out_series == 1 &&
                   far_columns(r.in_sample, r.out_sample, total);
#endif
    job.in = r.in;
    job.in_series = r.in_series;
    job.in_sample = r.in_sample;
    job.out = r.out;
    job.out_period = r.out_period;
    job.out_series = r.out_series;
    job.out_sample = r.out_sample;
    job.length = r.length;
    job.first = ragged ? r.first : nullptr;
    job.counts = ragged ? r.counts : nullptr;
    job.order = order;
    job.kernel = kernel;
    // The kernel's tasks, in every layout (AVX-512's 32 lanes measured
    // faster than 16 along rows and for ragged rows too: its 4 groups of 8
    // in flight against 2).
    job.task_lanes = task_lanes(kernel);
    // But BandPass along rows out, from 2^20 outputs on: AVX-512 runs
    // tasks of 24 such rows fused on 3 groups at once (run_groups; from
    // memory faster than its stages on 4 groups, or fused on 2 groups at a
    // time: 0.49 against 0.54 ns a sample, 256 rows of 65,536), which also
    // share out more evenly among threads than tasks of 32 (1,024 rows on
    // 15: 43 tasks, 3 rounds).  Ragged rows keep theirs, staged through the
    // stack for the stage's fetches.  (Builds without that kernel have no
    // tasks wider than 16.)
#if VELTRANE_ENGINE_AVX512
    if (filter == Filter::band_pass && !ragged && r.out_sample == 1 &&
        job.task_lanes > kNarrowLanes && total >= kBandPassRowsSamples)
        job.task_lanes = kBandPassRowsLanes;
#endif
    // Columns in and out whose rows crowd into a few cache sets: tasks
    // side by side, through the stack (see run_group; ragged series,
    // run_aligned_group).
    job.group = 1;
    if (kernel && (!ragged || aligned) && r.in_series == 1 && r.out_series == 1 &&
        crowded_columns(r.in, r.in_sample, r.out, r.out_sample, job.task_lanes))
        job.group = kMaxGroup * kNarrowLanes / job.task_lanes;

    Shared shared;
    shared.job = &job;
    shared.tasks = task_count(job);
    std::int64_t threads = std::min<std::int64_t>(ctx->threads, shared.tasks);
    threads = std::min(threads, total / kSamplesPerThread);
    const int helpers = threads > 1 ? static_cast<int>(threads) - 1 : 0;
    ctx->pool.run(std::min(helpers, ctx->pool.workers()), &work, &shared);
    return VELTRANE_OK;
}

}  // namespace
}  // namespace batch
}  // namespace veltrane

using veltrane::batch::Request;
using veltrane::batch::submit;

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_filter_block(
    veltrane_context *ctx, int filter, const float *input, ptrdiff_t input_series_stride,
    ptrdiff_t input_sample_stride, const int *periods, int series, int length, float *output,
    ptrdiff_t output_series_stride, ptrdiff_t output_sample_stride)
{
    const Request r = {filter, input, input_series_stride, input_sample_stride,
                       periods, 1, series, length, false, nullptr, nullptr, output, 0,
                       output_series_stride, output_sample_stride};
    return submit(ctx, r);
}

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_filter_grid(
    veltrane_context *ctx, int filter, const float *input, ptrdiff_t input_series_stride,
    ptrdiff_t input_sample_stride, const int *periods, int period_count, int series, int length,
    float *output, ptrdiff_t output_period_stride, ptrdiff_t output_series_stride,
    ptrdiff_t output_sample_stride)
{
    const Request r = {filter, input, input_series_stride, input_sample_stride,
                       periods, period_count, series, length, false, nullptr, nullptr, output,
                       output_period_stride, output_series_stride, output_sample_stride};
    return submit(ctx, r);
}

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_filter_ragged(
    veltrane_context *ctx, int filter, const float *input, ptrdiff_t input_series_stride,
    ptrdiff_t input_sample_stride, const int *periods, int period_count, int series,
    const int *first, const int *counts, float *output, ptrdiff_t output_period_stride,
    ptrdiff_t output_series_stride, ptrdiff_t output_sample_stride)
{
    const Request r = {filter, input, input_series_stride, input_sample_stride,
                       periods, period_count, series, 0, true, first, counts, output,
                       output_period_stride, output_series_stride, output_sample_stride};
    return submit(ctx, r);
}
