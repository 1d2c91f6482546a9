// A batch call as the tasks see it: which lanes exist, where each reads
// and writes, and the poles of each period set.
#ifndef VELTRANE_BATCH_JOB_H
#define VELTRANE_BATCH_JOB_H

#include <cstddef>
#include <cstdint>

#include "batch_lanes.h"
#include "coefficients.h"

namespace veltrane {
namespace batch {

// Lane l is series order[l % series] (or l % series without an order)
// under period set l / series.  All pointers are the caller's arrays,
// except poles and order, which the context holds for the call.
struct Job {
    Filter filter;
    const Poles *poles;  // per period set: 1 (2 for BandPass: high-pass, smoothing)
    std::int64_t series;  // series that have samples (ragged: counts > 0)
    std::int64_t lanes;   // series * period sets
    const float *in;
    std::ptrdiff_t in_series, in_sample;
    float *out;
    std::ptrdiff_t out_period, out_series, out_sample;
    int length;                 // every series' count, when counts is null
    const int *first, *counts;  // ragged: per series, or null
    const int *order;           // ragged: the series with samples, longest first
    KernelFn kernel;            // null: the scalar kernel alone
    int task_lanes;             // lanes a task, task_lanes(kernel)
    // Ragged series along columns, in and out: a task is task_lanes
    // consecutive series of one period set (series counts them all, order
    // is null), aligned on the bar.
    bool aligned;
    std::int64_t period_sets;
    bool stream;  // outputs too large to stay in cache: streaming stores
#if !defined(__wasm__)
    bool far_bars;  // columns whose bars are a page or more apart, from memory (far_columns)
#endif
    // Tasks run together, a chunk of bars at a time (1: alone); aligned,
    // consecutive tasks of one period set.
    int group;
};

inline std::int64_t task_count(const Job &job)
{
    const int n = job.task_lanes;
    if (job.aligned)
        return ((job.series + n - 1) / n + job.group - 1) / job.group * job.period_sets;
    const std::int64_t tasks = (job.lanes + n - 1) / n;
    return (tasks + job.group - 1) / job.group;
}

// Lanes [task * task_lanes, ...) of the job, with the call's FP state set.
void run_task(const Job &job, std::int64_t task);

}  // namespace batch
}  // namespace veltrane

#endif
