// One task of a batch: up to task_lanes lanes, from their seeds to their last
// samples.
//
// The scalar kernel is the steps of src/core/kernels.h, lane by lane; the
// SIMD kernels take over the samples that every lane of the task has, four
// at a time, from index 4 on, and the scalar steps finish each lane from
// the state they leave.  A lane reads each input before it writes the
// output at that index, so output == input (same strides) is exact.
#include <algorithm>
#include <cstring>
#include <new>

#include "batch_job.h"
#include "kernels.h"

namespace veltrane {
namespace batch {
namespace {

// The scalar steps of a filter, on the state arrays of a LaneBlock.
template <class Step>
struct Single {
    static constexpr bool copies_seeds = Step::copies_seeds;
    Step step;

    explicit Single(const Poles *k) : step(k[0]) {}

    float operator()(LaneBlock &b, int l, float x0) const
    {
        const float y = step(x0, b.x1[l], b.x2[l], b.y1[l], b.y2[l]);
        b.x2[l] = b.x1[l];
        b.x1[l] = x0;
        b.y2[l] = b.y1[l];
        b.y1[l] = y;
        return y;
    }
};

// BandPass: the high-pass value rounded to float as if stored, then
// smoothed, as in the export's fused pass.
struct Fused {
    static constexpr bool copies_seeds = false;
    HighPassStep high;
    SmootherStep smooth;

    explicit Fused(const Poles *k) : high(k[0]), smooth(k[1]) {}

    float operator()(LaneBlock &b, int l, float x0) const
    {
        const float h = high(x0, b.x1[l], b.x2[l], b.h1[l], b.h2[l]);
        const float y = smooth(h, b.h1[l], 0.0f, b.y1[l], b.y2[l]);
        b.x2[l] = b.x1[l];
        b.x1[l] = x0;
        b.h2[l] = b.h1[l];
        b.h1[l] = h;
        b.y2[l] = b.y1[l];
        b.y1[l] = y;
        return y;
    }
};

// The coefficients of lane l for the SIMD kernels, in the order of
// LaneBlock::k.
void put(LaneBlock &b, int l, const Single<HighPassStep> &s)
{
    b.k[0][l] = s.step.c1;
    b.k[1][l] = s.step.c2;
    b.k[2][l] = s.step.c3;
}
void put(LaneBlock &b, int l, const Single<SmootherStep> &s)
{
    b.k[0][l] = s.step.c1;
    b.k[1][l] = s.step.c2;
    b.k[2][l] = s.step.c3;
}
void put(LaneBlock &b, int l, const Single<VeltraneStep> &s)
{
    b.k[0][l] = s.step.w1;
    b.k[1][l] = s.step.w0;
    b.k[2][l] = s.step.w2;
    b.k[3][l] = s.step.c2;
    b.k[4][l] = s.step.c3;
}
void put(LaneBlock &b, int l, const Fused &s)
{
    b.k[0][l] = s.high.c1;
    b.k[1][l] = s.high.c2;
    b.k[2][l] = s.high.c3;
    b.k[3][l] = s.smooth.c1;
    b.k[4][l] = s.smooth.c2;
    b.k[5][l] = s.smooth.c3;
}

void copy_bits(float *to, const float *from) { std::memcpy(to, from, sizeof(float)); }

// Writes the seeds of lane l (count >= 1 samples) and sets its state for
// index 4: the inputs of step 4 are read first, as seeds written in place
// overwrite them (see write_seeds in kernels.h).
void seed(LaneBlock &b, int l, int count, bool copies)
{
    const float *in = b.in[l];
    float *out = b.out[l];
    const std::ptrdiff_t is = b.in_stride, os = b.out_stride;
    float x2 = 0.0f, x1 = 0.0f;
    if (count > kWarmUp) {
        copy_bits(&x2, in + 2 * is);
        copy_bits(&x1, in + 3 * is);
    }
    const int w = count < kWarmUp ? count : kWarmUp;
    for (int i = 0; i < w; ++i) {
        if (copies)
            copy_bits(out + i * os, in + i * is);  // bit copy, NaN payloads kept
        else
            out[i * os] = 0.0f;  // +0.0
    }
    b.x2[l] = x2;
    b.x1[l] = x1;
    b.y2[l] = copies ? x2 : 0.0f;
    b.y1[l] = copies ? x1 : 0.0f;
    b.h2[l] = 0.0f;
    b.h1[l] = 0.0f;
}

// The lanes' samples [from, count[l]), sample by sample across the lanes,
// so that the processor overlaps their independent recursions.
template <class Steps>
void finish(LaneBlock &b, const Steps *steps, const int *count, int from)
{
    int longest = 0;
    for (int l = 0; l < b.present; ++l)
        longest = count[l] > longest ? count[l] : longest;
    const std::ptrdiff_t is = b.in_stride, os = b.out_stride;
    for (int i = from; i < longest; ++i)
        for (int l = 0; l < b.present; ++l)
            if (i < count[l])
                b.out[l][i * os] = stored(steps[l](b, l, b.in[l][i * is]));
}

// Whether the lanes' elements at one index are a whole task's consecutive
// floats.
template <class T>
bool consecutive(T *const *base, int present, int lanes)
{
    if (present != lanes)
        return false;
    for (int l = 1; l < lanes; ++l)
        if (base[l] != base[0] + l)
            return false;
    return true;
}

template <class T>
bool all_same(T *const *base, int present)
{
    for (int l = 1; l < present; ++l)
        if (base[l] != base[0])
            return false;
    return true;
}

// A task made ready for the kernel: its lanes seeded, their steps and
// counts, and the samples that all of them have from index 4 on (a
// multiple of 4; 0 for the scalar kernel alone).
template <class Steps>
struct Part {
    LaneBlock b;
    // The steps of each lane, made in place (they have no default).
    alignas(Steps) unsigned char storage[kLanes * sizeof(Steps)];
    int count[kLanes];
    int simd = 0;
    Steps *steps() { return reinterpret_cast<Steps *>(storage); }
};

template <class Steps>
void prepare(const Job &job, std::int64_t task, Part<Steps> &part)
{
    LaneBlock &b = part.b;
    Steps *const steps = part.steps();
    int *const count = part.count;
    const int poles_per_set = job.filter == Filter::band_pass ? 2 : 1;
    const int lanes = job.task_lanes;
    const std::int64_t lane0 = task * lanes;
    const std::int64_t left = job.lanes - lane0;
    b.present = left < lanes ? static_cast<int>(left) : lanes;
    b.in_stride = job.in_sample;
    b.out_stride = job.out_sample;
#if !defined(__wasm__)
    b.far_bars = job.far_bars;  // the kernel takes it along columns alone
#endif
    int shortest = 0;
    std::int64_t set = -1;
    for (int l = 0; l < b.present; ++l) {
        const std::int64_t lane = lane0 + l;
        const std::int64_t p = lane / job.series;
        const std::int64_t j = lane % job.series;
        const std::int64_t s = job.order ? job.order[j] : j;
        const std::int64_t first = job.first ? job.first[s] : 0;
        count[l] = job.counts ? job.counts[s] : job.length;
        b.in[l] = job.in + s * job.in_series + first * job.in_sample;
        b.out[l] = job.out + p * job.out_period + s * job.out_series + first * job.out_sample;
        if (p != set) {
            new (&steps[l]) Steps(job.poles + p * poles_per_set);
            set = p;
        } else {
            new (&steps[l]) Steps(steps[l - 1]);
        }
        seed(b, l, count[l], Steps::copies_seeds);
        put(b, l, steps[l]);
        shortest = l == 0 || count[l] < shortest ? count[l] : shortest;
    }
    part.simd = job.kernel && shortest > kWarmUp ? (shortest - kWarmUp) / 4 * 4 : 0;
    if (part.simd == 0)
        return;
    // Padding lanes repeat lane 0: valid to read, never stored.
    for (int l = b.present; l < kLanes; ++l) {
        b.in[l] = b.in[0];
        b.out[l] = b.out[0];
        b.x1[l] = b.x1[0];
        b.x2[l] = b.x2[0];
        b.y1[l] = b.y1[0];
        b.y2[l] = b.y2[0];
        b.h1[l] = b.h1[0];
        b.h2[l] = b.h2[0];
        for (int c = 0; c < kMaxCoefficients; ++c)
            b.k[c][l] = b.k[c][0];
    }
    if (all_same(b.in, b.present))
        b.in_access = Access::same;
    else if (consecutive(b.in, b.present, lanes))
        b.in_access = Access::columns;
    else if (b.in_stride == 1)
        b.in_access = Access::rows;
    else
        b.in_access = Access::lanes;
    if (consecutive(b.out, b.present, lanes))
        b.out_access = Access::columns;
    else if (b.out_stride == 1)
        b.out_access = Access::rows;
    else
        b.out_access = Access::lanes;
    b.stream = job.stream && b.out_access == Access::rows && streams_rows_out(b);
    // Streamed outputs take no lines of the caches, so only the rows read
    // crowd them: tasks of 32 rows (AVX-512) are staged, measured faster
    // (BandPass 1.12 against 1.83 ns a sample, 256 rows 256 KB apart), and
    // tasks of 16 (and BandPass's of 24) are not, measured slower staged
    // (0.73 against 0.52).
    // The AVX-512 kernel runs such a staged task of 32 as two halves of 16,
    // unstaged and streamed (run_kernel), faster again for every filter.
    // Ragged rows of a job too large for the cache (job.stream; their own
    // first bars leave the task's rows at offsets of their own, seldom
    // streamed) in tasks of 32 are staged wherever they fall: 32 rows in
    // and 32 out from memory are more streams than the prefetchers follow,
    // and the stage's fetch of the next chunk keeps them coming
    // (SuperSmoother 0.53 against 0.89 ns a sample, 256 rows 65,552 floats
    // apart; 0.52 against 0.88 at 70,000).  Tasks of 16 measured slower
    // staged at every stride.
    const bool ragged_rows = job.first && b.in_access == Access::rows &&
                             b.out_access == Access::rows;
    // Crowded rows in and out run skewed instead where the native kernels
    // take them (at least 52 samples, 116 with AVX-512: run_kernel), the
    // lines of a task's rows at a step spread over the sets (AVX2
    // BandPass 0.77 against 0.97 ns a sample staged, 1,024 rows 16 KB
    // apart); shorter rows, and the simd128 kernel, stage them still.  The
    // ragged rows staged for the stage's fetches are not skewed: their own
    // first bars leave them at offsets of their own, which a skew leaves
    // as crowded or not as it finds them, and unstaged they measured
    // slower (SuperSmoother 0.57 against 0.44).
    const bool crowded = crowded_rows(b);
    const bool fetched = ragged_rows && job.stream && lanes > kNarrowLanes;
    b.staged = (crowded && (!b.stream || lanes > kBandPassRowsLanes)) || fetched;
    b.skewed = crowded && !fetched && b.in_access == Access::rows &&
               b.out_access == Access::rows;
}

// The samples after the kernel's, by the scalar steps.
template <class Steps>
void conclude(Part<Steps> &part)
{
    LaneBlock &b = part.b;
    const int from = kWarmUp + part.simd;
    if (part.simd > 0) {
        // The last two outputs, as stored: a computed NaN is 0x7FC00000
        // there, which the recursion carries on as any other NaN.
        for (int l = 0; l < b.present; ++l) {
            copy_bits(&b.y1[l], b.out[l] + (from - 1) * b.out_stride);
            copy_bits(&b.y2[l], b.out[l] + (from - 2) * b.out_stride);
        }
    }
    finish(b, part.steps(), part.count, from);
}

// Tasks of a job whose rows crowd into a few cache sets (job.group of
// them, consecutive along columns): made ready one by one, their SIMD
// samples side by side through the stack, then finished one by one.  A
// group whose tasks are not all whole tasks along columns, of one length,
// runs them one after the other.
template <class Steps>
void run_group(const Job &job, std::int64_t group)
{
    Part<Steps> parts[kMaxGroup];
    LaneBlock *blocks[kMaxGroup];
    const int w = job.task_lanes;
    const std::int64_t tasks = (job.lanes + w - 1) / w;
    const std::int64_t t0 = group * job.group;
    const int n = static_cast<int>(std::min<std::int64_t>(job.group, tasks - t0));
    for (int k = 0; k < n; ++k) {
        prepare(job, t0 + k, parts[k]);
        blocks[k] = &parts[k].b;
    }
    const int simd = parts[0].simd;
    bool together = simd > 0;
    for (int k = 0; k < n && together; ++k) {
        const LaneBlock &b = parts[k].b;
        together = parts[k].simd == simd && b.in_access == Access::columns &&
                   b.out_access == Access::columns && b.in[0] == parts[0].b.in[0] + k * w &&
                   b.out[0] == parts[0].b.out[0] + k * w;
    }
    if (together) {
        run_side_by_side(job.kernel, job.filter, blocks, n, w, kWarmUp, simd);
    } else {
        for (int k = 0; k < n; ++k)
            if (parts[k].simd > 0)
                job.kernel(job.filter, parts[k].b, kWarmUp, parts[k].simd);
    }
    for (int k = 0; k < n; ++k)
        conclude(parts[k]);
}

template <class Steps>
void run(const Job &job, std::int64_t task)
{
    if (job.group > 1) {
        run_group<Steps>(job, task);
        return;
    }
    Part<Steps> part;
    prepare(job, task, part);
    if (part.simd > 0)
        job.kernel(job.filter, part.b, kWarmUp, part.simd);
    conclude(part);
}

// Ragged series along columns: task_lanes consecutive series, which start and
// end on bars of their own.  The lanes go down the bars together, each
// read and written only from its index 4 to its last (Access::masked), so
// a row of the task is one run of consecutive floats, as for a block; the
// bars where a lane joins or leaves cut the SIMD loop into segments.
struct Aligned {
    LaneBlock b;
    const float *in0;  // bar 0 of the task's first series
    float *out0;
    // Each lane's stretch of the SIMD loop [join, leave) (empty: none),
    // and the state it joins the loop with at its index 4.
    std::int64_t join[kLanes], leave[kLanes];
    float x1[kLanes], x2[kLanes], y1[kLanes], y2[kLanes];
};

// Seeds the lanes of task (s0, p) and appends their joins and leaves to
// events.
template <class Steps>
void begin_aligned(const Job &job, std::int64_t p, std::int64_t s0, Aligned &a,
                   std::int64_t *events, int &n_events)
{
    const int lanes = job.task_lanes;
    const int poles_per_set = job.filter == Filter::band_pass ? 2 : 1;
    const Steps steps(job.poles + p * poles_per_set);
    LaneBlock &b = a.b;
    b.stream = false;
    b.staged = false;
    b.skewed = false;
#if !defined(__wasm__)
    b.far_bars = false;
#endif
    b.present = job.series - s0 < lanes ? static_cast<int>(job.series - s0) : lanes;
    b.in_stride = job.in_sample;
    b.out_stride = job.out_sample;
    a.in0 = job.in + s0;
    a.out0 = job.out + p * job.out_period + s0;
    for (int l = 0; l < kLanes; ++l) {
        put(b, l, steps);
        b.mask[l] = 0;
        a.join[l] = a.leave[l] = 0;
        if (l >= b.present)
            continue;
        const std::int64_t s = s0 + l, count = job.counts[s], first = job.first[s];
        if (count <= 0)
            continue;
        b.in[l] = a.in0 + l + first * job.in_sample;
        b.out[l] = a.out0 + l + first * job.out_sample;
        seed(b, l, static_cast<int>(count), Steps::copies_seeds);
        a.x1[l] = b.x1[l];
        a.x2[l] = b.x2[l];
        a.y1[l] = b.y1[l];
        a.y2[l] = b.y2[l];
        if (count > kWarmUp) {
            a.join[l] = first + kWarmUp;
            a.leave[l] = first + count;
            events[n_events++] = a.join[l];
            events[n_events++] = a.leave[l];
        }
    }
    for (int l = 0; l < kLanes; ++l)
        b.h1[l] = b.h2[l] = 0.0f;
}

// Sets the masks and states of the task's lanes for the bars [from, to),
// between two events; whether any lane is on there.
bool enter_segment(const Job &job, Aligned &a, std::int64_t from, std::int64_t to)
{
    LaneBlock &b = a.b;
    // Lanes past the block's last series are never read or written; their
    // pointers stay on lane 0, inside the block.
    for (int l = 0; l < kLanes; ++l) {
        b.in[l] = a.in0 + (l < b.present ? l : 0);
        b.out[l] = a.out0 + (l < b.present ? l : 0);
    }
    b.in_stride = job.in_sample;
    b.out_stride = job.out_sample;
    bool any_on = false, all_on = true;
    for (int l = 0; l < kLanes; ++l) {
        const bool on = a.join[l] <= from && to <= a.leave[l];
        b.mask[l] = on ? -1 : 0;
        any_on = any_on || on;
        all_on = all_on && (on || l >= job.task_lanes);
        if (!on) {
            // Zeros in, zeros out: an idle lane stays at +0, never
            // subnormal (which would slow every operation down).
            b.x1[l] = b.x2[l] = b.y1[l] = b.y2[l] = 0.0f;
            continue;
        }
        if (a.join[l] == from) {
            b.x1[l] = a.x1[l];
            b.x2[l] = a.x2[l];
            b.y1[l] = a.y1[l];
            b.y2[l] = a.y2[l];
        } else {
            copy_bits(&b.y1[l], a.out0 + l + (from - 1) * job.out_sample);
            copy_bits(&b.y2[l], a.out0 + l + (from - 2) * job.out_sample);
        }
    }
    // Every lane of the task on: the block's loop, without the masks.
    b.in_access = b.out_access = all_on ? Access::columns : Access::masked;
    return any_on;
}

// The task's segments, the bars between two events that follow each
// other.  Bars where every lane is idle (between a series that has left
// and one that has not yet joined) are skipped: the task's time goes with
// the samples it filters, not with the bars it spans.  No lane carries a
// state across them: each lane is on in one stretch.
template <class Steps>
void run_aligned(const Job &job, std::int64_t task)
{
    const int lanes = job.task_lanes;
    const std::int64_t per_set = (job.series + lanes - 1) / lanes;
    Aligned a;
    std::int64_t events[2 * kLanes];
    int n_events = 0;
    begin_aligned<Steps>(job, task / per_set, task % per_set * lanes, a, events, n_events);
    std::sort(events, events + n_events);
    for (int e = 0; e + 1 < n_events; ++e) {
        const std::int64_t from = events[e], to = events[e + 1];
        // Bars fit a ptrdiff_t: the output's extent was checked to.
        if (from != to && enter_segment(job, a, from, to))
            job.kernel(job.filter, a.b, static_cast<std::ptrdiff_t>(from),
                       static_cast<std::ptrdiff_t>(to - from));
    }
}

// Ragged series along columns whose rows crowd into a few cache sets:
// job.group consecutive tasks of one period set go down the bars side by
// side, through the stack (run_side_by_side), cut into segments by the
// joins and leaves of all their lanes.  A segment takes the tasks from the
// first that has a lane on to the last.
template <class Steps>
void run_aligned_group(const Job &job, std::int64_t group)
{
    const int lanes = job.task_lanes;
    const std::int64_t per_set = (job.series + lanes - 1) / lanes;
    const std::int64_t groups = (per_set + job.group - 1) / job.group;
    const std::int64_t p = group / groups, t0 = group % groups * job.group;
    const int n = static_cast<int>(std::min<std::int64_t>(job.group, per_set - t0));
    Aligned a[kMaxGroup];
    LaneBlock *blocks[kMaxGroup];
    std::int64_t events[2 * kLanes * kMaxGroup];
    int n_events = 0;
    for (int k = 0; k < n; ++k) {
        begin_aligned<Steps>(job, p, (t0 + k) * lanes, a[k], events, n_events);
        blocks[k] = &a[k].b;
    }
    std::sort(events, events + n_events);
    for (int e = 0; e + 1 < n_events; ++e) {
        const std::int64_t from = events[e], to = events[e + 1];
        if (from == to)
            continue;
        int k0 = n, k1 = 0;
        for (int k = 0; k < n; ++k)
            if (enter_segment(job, a[k], from, to)) {
                k0 = std::min(k0, k);
                k1 = k + 1;
            }
        if (k0 < k1)
            run_side_by_side(job.kernel, job.filter, blocks + k0, k1 - k0, lanes,
                             static_cast<std::ptrdiff_t>(from), static_cast<std::ptrdiff_t>(to - from));
    }
}

template <class Steps>
void aligned_or_not(const Job &job, std::int64_t task)
{
    if (!job.aligned)
        run<Steps>(job, task);
    else if (job.group > 1)
        run_aligned_group<Steps>(job, task);
    else
        run_aligned<Steps>(job, task);
}

}  // namespace

// Streams (rows read or written) in one of the 64 sets of 64-byte lines
// that addresses 4 KB apart share: more than kCrowd in one set, and the
// blocks of four samples, which keep a line of each stream in use for four
// steps, evict each other's lines.  Two for each 16 rows of a task: a row
// in and a row out per set, as 16 rows one line apart give; the 32 of an
// AVX-512 task at places of their own (ragged rows) put 3 or 4 in some
// set by chance, and measured faster unstaged (0.35 ns against 0.40).
constexpr int kCrowd = 2;

bool streams_rows_out(const LaneBlock &b)
{
    const std::uintptr_t skew = reinterpret_cast<std::uintptr_t>(b.out[0]) % 64;
    bool stream = skew % 16 == 0;
    for (int l = 1; l < b.present; ++l)
        stream = stream && reinterpret_cast<std::uintptr_t>(b.out[l]) % 64 == skew;
    return stream;
}

bool crowded_rows(const LaneBlock &b)
{
    int in_set[64] = {};
    int most = 0;
    const auto add = [&](const void *p) {
        const int set = static_cast<int>(reinterpret_cast<std::uintptr_t>(p) / 64 % 64);
        most = std::max(most, ++in_set[set]);
    };
    for (int l = 0; l < b.present; ++l) {
        if (b.in_access == Access::rows)
            add(b.in[l]);
        if (b.out_access == Access::rows)
            add(b.out[l]);
    }
    return most > kCrowd * ((b.present + kNarrowLanes - 1) / kNarrowLanes);
}

// Lanes along columns whose bars sit less than a page apart and crowd
// into a few cache sets (a bar stride of 1 KB or 2 KB, or near one): the
// lines that a task reads and writes bar after bar fall in a few sets, a
// few bars a page.  Counted over kCrowdBars bars, input and output: more
// than kColumnCrowd lines in one of the 64 sets of lines 4 KB apart (a row
// of a task may take two lines, so four at any other stride).  Bars a page
// or more apart (a bar stride of 4 KB, 16 KB) measured as fast straight to
// the kernel as at a stride one line longer, from memory, and slower
// through the stack.
constexpr int kCrowdBars = 16;
constexpr int kColumnCrowd = 4;
constexpr std::ptrdiff_t kPage = 1024;  // floats: 4 KB

bool crowded_columns(const float *in, std::ptrdiff_t in_stride, const float *out,
                     std::ptrdiff_t out_stride, int width)
{
    if (in_stride >= kPage || in_stride <= -kPage || out_stride >= kPage || out_stride <= -kPage)
        return false;
    int in_set[64] = {};
    int most = 0;
    const auto add = [&](std::uintptr_t p) {
        const int set = static_cast<int>(p / 64 % 64);
        most = std::max(most, ++in_set[set]);
    };
    const std::uintptr_t span = static_cast<std::uintptr_t>(width - 1) * sizeof(float);
    for (int i = 0; i < kCrowdBars; ++i) {
        const std::uintptr_t x = reinterpret_cast<std::uintptr_t>(in) +
                                 static_cast<std::uintptr_t>(i * in_stride) * sizeof(float);
        const std::uintptr_t y = reinterpret_cast<std::uintptr_t>(out) +
                                 static_cast<std::uintptr_t>(i * out_stride) * sizeof(float);
        add(x);
        add(y);
        if ((x ^ (x + span)) / 64)
            add(x + span);
        if ((y ^ (y + span)) / 64)
            add(y + span);
    }
    return most > kColumnCrowd;
}

#if !defined(__wasm__)
// Bars a page or more apart (floats: 4 KB), and calls of 2^21 outputs or
// more (8 MB, and as much input again, at the least): below that the
// lines of a call stay in L2 and L3 from one call to the next, and the
// short chunks and fetches of far columns measured slower (a bank's 512
// bars of 256 lanes at 16 KB a bar, AVX2 BandPass: 0.84 ns a sample
// against 0.75).
constexpr std::ptrdiff_t kFarBar = 1024;                     // floats: 4 KB
constexpr std::int64_t kFarSamples = std::int64_t{1} << 21;  // outputs

bool far_columns(std::ptrdiff_t in_stride, std::ptrdiff_t out_stride, std::int64_t samples)
{
    const auto apart = [](std::ptrdiff_t s) { return s >= kFarBar || s <= -kFarBar; };
    return (apart(in_stride) || apart(out_stride)) && samples >= kFarSamples;
}
#endif

// Rows of a group staged through the stack: each chunk of bars of the
// group's rows (n * width consecutive floats a bar, in and out) copied
// into a buffer, every block run there by the kernel, bar after bar of the
// chunk, and the buffer of outputs copied back.  The copies read and write
// each row's lines in turn, so that the lines of a chunk spread over the
// cache sets; the kernel finds its columns in L1.  The same steps on the
// same values: only the order of the loads and stores changes.  In place
// (in == out), a chunk's inputs are all read before its outputs are
// written.
constexpr std::ptrdiff_t kStage = 4096;  // 16 KB of floats a buffer
static_assert(kStage / (kMaxGroup * kLanes) >= 8,
              "chunks of 8 bars or more: a chunk less 4 bars is still one");

// Input rows fetched this many bars ahead of the copy: the prefetchers of
// the caches follow no stride across pages, and a row of a bar stride of
// 4 KB or more is on a page of its own.
constexpr std::ptrdiff_t kAhead = 32;

void fetch_ahead(const float *row, std::ptrdiff_t floats)
{
#if defined(__GNUC__)
    const char *p = reinterpret_cast<const char *>(row);
    for (std::ptrdiff_t o = 0; o < floats * 4; o += 64)
        __builtin_prefetch(p + o, 0, 1);  // to the outer caches: L1 keeps the buffers
    __builtin_prefetch(p + floats * 4 - 1, 0, 1);
#else
    (void)row;
    (void)floats;
#endif
}

void run_side_by_side(KernelFn kernel, Filter f, LaneBlock *const *blocks, int n, int width,
                      std::ptrdiff_t start, std::ptrdiff_t count)
{
    alignas(64) float in_buf[kStage], out_buf[kStage];
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(n) * width;
    const std::ptrdiff_t chunk = kStage / row / 4 * 4;  // a multiple of 4 bars
    const float *const in = blocks[0]->in[0];
    float *const out = blocks[0]->out[0];
    const std::ptrdiff_t is = blocks[0]->in_stride, os = blocks[0]->out_stride;
    // The runs of consecutive lanes copied a bar: the whole row, or
    // (masked blocks with lanes off) those of the masks alone, which alone
    // are read and written.
    int run_at[kMaxGroup * kLanes], run_of[kMaxGroup * kLanes];
    int runs = 0;
    for (int k = 0; k < n; ++k) {
        LaneBlock &b = *blocks[k];
        for (int l = 0; l < width; ++l) {
            if (b.in_access == Access::masked && !b.mask[l])
                continue;
            const int at = k * width + l;
            if (runs > 0 && run_at[runs - 1] + run_of[runs - 1] == at) {
                ++run_of[runs - 1];
            } else {
                run_at[runs] = at;
                run_of[runs++] = 1;
            }
        }
        // Lanes at the buffers' columns; past the block's width (padding
        // lanes of a block of wider tasks, masked off: never read or
        // written) they stay on its first.
        for (int l = 0; l < kLanes; ++l) {
            b.in[l] = in_buf + k * width + (l < width ? l : 0);
            b.out[l] = out_buf + k * width + (l < width ? l : 0);
        }
        b.in_stride = b.out_stride = row;
    }
    const auto copy_row = [&](float *to, const float *from) {
        if (runs == 1 && run_of[0] == row) {
            std::memcpy(to, from, static_cast<std::size_t>(row) * sizeof(float));
            return;
        }
        for (int r = 0; r < runs; ++r)
            std::memcpy(to + run_at[r], from + run_at[r],
                        static_cast<std::size_t>(run_of[r]) * sizeof(float));
    };
    const std::ptrdiff_t end = start + count;
    std::ptrdiff_t m = 0;  // bars of the chunk
    for (std::ptrdiff_t i = start; i < end; i += m) {
        // Every chunk at least 4 bars (BandPass's stages read back the
        // last two of each), a multiple of 4 but the last.
        const std::ptrdiff_t prev = m;
        m = end - i <= chunk ? end - i : end - i - chunk >= 4 ? chunk : chunk - 4;
        for (std::ptrdiff_t j = 0; j < m; ++j) {
            if (i + j + kAhead < end)
                fetch_ahead(in + (i + j + kAhead) * is, row);
            copy_row(in_buf + j * row, in + (i + j) * is);
        }
        for (int k = 0; k < n; ++k) {
            LaneBlock &b = *blocks[k];
            // The last two outputs of the chunk before, as stored.
            if (i > start)
                for (int l = 0; l < width; ++l)
                    if (b.in_access != Access::masked || b.mask[l]) {
                        copy_bits(&b.y1[l], out_buf + (prev - 1) * row + k * width + l);
                        copy_bits(&b.y2[l], out_buf + (prev - 2) * row + k * width + l);
                    }
            kernel(f, b, 0, m);
        }
        for (std::ptrdiff_t j = 0; j < m; ++j)
            copy_row(out + (i + j) * os, out_buf + j * row);
    }
    for (int k = 0; k < n; ++k) {
        LaneBlock &b = *blocks[k];
        for (int l = 0; l < kLanes; ++l) {
            b.in[l] = in + k * width + (l < width ? l : 0);
            b.out[l] = out + k * width + (l < width ? l : 0);
        }
        b.in_stride = is;
        b.out_stride = os;
    }
}

void run_task(const Job &job, std::int64_t task)
{
    switch (job.filter) {
    case Filter::veltrane:
        return aligned_or_not<Single<VeltraneStep>>(job, task);
    case Filter::super_smoother:
        return aligned_or_not<Single<SmootherStep>>(job, task);
    case Filter::high_pass:
        return aligned_or_not<Single<HighPassStep>>(job, task);
    case Filter::band_pass: return run<Fused>(job, task);
    }
}

}  // namespace batch
}  // namespace veltrane
