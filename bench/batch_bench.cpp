// Speed of the batch engine, per sample per series, beside the export
// called in a loop over the same series, and the memory bound of many
// cores: a stream copy of the same bytes in the same run.
//
//   BM_Export/<filter>        the export on each row of a block, one core
//   BM_Rows, BM_Columns       the engine on the same block, one core, each
//                             kernel (scalar, sse2, avx2, avx512), series
//                             of 5,000 and of 4,096 samples
//   BM_SweepExport, BM_Sweep  one series under the periods 5 to 200
//   BM_RaggedExport, BM_Ragged  a universe of symbols listed on different
//                             bars, each filtered on its own slice
//   BM_RaggedFarApart         two symbols of 10 samples, 2*10^9 bars apart,
//                             along columns (Linux): per call, each kernel
//   BM_Cores                  SuperSmoother, 1,024 series along rows, on
//                             1, 2, 4, 8 and all cores; 5,000 samples (in
//                             cache), 65,536 and 100,000 (from memory)
//   BM_Strides                256 series of 4,096 along rows, one core,
//                             AVX2, at series strides of 4,096 and 8,192
//                             floats and at those plus one cache line (16
//                             floats): rows a multiple of 4 KB apart share
//                             cache sets
//   BM_Crowded/<call>/<filter>/<kernel>/<columns>/<series>/<length>/<pad>
//                             every call on one core at the strides users
//                             have (1,024 x 4,096, 256 x 65,536; rows, or
//                             columns: bars by symbols) and at those plus
//                             one cache line (pad 16 floats): a block, a
//                             grid of two period sets, ragged series (a
//                             first bar each in the first quarter) and a
//                             bank's run, input and output at one stride
//   BM_Copy                   the bound: a copy of the same input into the
//                             same output on the same number of threads,
//                             with plain stores (as the engine's) and with
//                             streaming stores
//
// The counter per_sample is the time per sample per series (per period
// set); bytes_per_sample the bytes a sample moves between core and memory
// (4 read, 4 written; a store that is not streaming also reads its line
// first, 4 more: 12 for the engine and the plain copy, 8 streaming).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <emmintrin.h>
#if defined(__linux__)
#  include <sys/mman.h>
#endif

#include <benchmark/benchmark.h>

#include "veltrane.h"
#include "veltrane_engine.h"

namespace {

// Series s of a price-like block: slow and fast waves and a little jitter,
// far from the subnormal range, which would slow any loop down.
void fill(float *x, std::ptrdiff_t series_stride, std::ptrdiff_t sample_stride, int series,
          int length)
{
    for (int s = 0; s < series; ++s)
        for (int i = 0; i < length; ++i) {
            const double t = static_cast<double>(i + 37 * s);
            x[s * series_stride + i * sample_stride] = static_cast<float>(
                100.0 + s + 8.0 * std::sin(t / 97.0) + 2.0 * std::sin(t / 9.0) +
                0.25 * static_cast<double>((std::int64_t{i} * 7919) % 13 - 6));
        }
}

void per_sample(benchmark::State &state, double samples)
{
    state.counters["per_sample"] = benchmark::Counter(
        samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const int kPeriods[2] = {20, 10};  // BandPass: 20 then 10; the others: 20

void call_export(int filter, const float *in, int n, float *out, const int *p)
{
    switch (filter) {
    case VELTRANE_FILTER_VELTRANE: Veltrane(in, p[0], n, out); break;
    case VELTRANE_FILTER_SUPER_SMOOTHER: SuperSmoother(in, p[0], n, out); break;
    case VELTRANE_FILTER_HIGH_PASS: HighPass(in, p[0], n, out); break;
    case VELTRANE_FILTER_BAND_PASS: BandPass(in, p[0], p[1], n, out); break;
    }
}

struct Context {
    veltrane_context *ctx;
    Context(int threads, int kernel) : ctx(veltrane_context_create(threads))
    {
        if (ctx && veltrane_context_set_kernel(ctx, kernel) != VELTRANE_OK) {
            veltrane_context_destroy(ctx);
            ctx = nullptr;
        }
    }
    ~Context() { veltrane_context_destroy(ctx); }
};

// One core: 64 series of 4,096 samples (1 MB in, 1 MB out: in L2 and L3).
constexpr int kSeries = 64, kLength = 5000;

void BM_Export(benchmark::State &state)
{
    const int filter = static_cast<int>(state.range(0));
    std::vector<float> in(std::size_t{kSeries} * kLength), out(in.size());
    fill(in.data(), kLength, 1, kSeries, kLength);
    for (auto _ : state) {
        for (int s = 0; s < kSeries; ++s)
            call_export(filter, in.data() + s * kLength, kLength, out.data() + s * kLength, kPeriods);
        benchmark::ClobberMemory();
    }
    per_sample(state, double{kSeries} * kLength);
}

void run_block(benchmark::State &state, bool columns)
{
    const int filter = static_cast<int>(state.range(0));
    const int length = static_cast<int>(state.range(2));
    const Context c(1, static_cast<int>(state.range(1)));
    if (!c.ctx) {
        state.SkipWithError("kernel not on this CPU");
        return;
    }
    state.SetLabel(veltrane_kernel_name(static_cast<int>(state.range(1))));
    const std::ptrdiff_t ss = columns ? 1 : length, is = columns ? kSeries : 1;
    std::vector<float> in(std::size_t{kSeries} * static_cast<std::size_t>(length)), out(in.size());
    fill(in.data(), ss, is, kSeries, length);
    for (auto _ : state) {
        veltrane_filter_block(c.ctx, filter, in.data(), ss, is, kPeriods, kSeries, length,
                              out.data(), ss, is);
        benchmark::ClobberMemory();
    }
    per_sample(state, double{kSeries} * length);
}

void BM_Rows(benchmark::State &state) { run_block(state, false); }

void BM_Strides(benchmark::State &state)
{
    const int filter = static_cast<int>(state.range(0));
    const std::ptrdiff_t stride = state.range(1);
    constexpr int series = 256, length = 4096;
    const Context c(1, VELTRANE_KERNEL_AVX2);
    if (!c.ctx) {
        state.SkipWithError("kernel not on this CPU");
        return;
    }
    std::vector<float> in(static_cast<std::size_t>(stride) * series), out(in.size());
    fill(in.data(), stride, 1, series, length);
    for (auto _ : state) {
        veltrane_filter_block(c.ctx, filter, in.data(), stride, 1, kPeriods, series, length,
                              out.data(), stride, 1);
        benchmark::ClobberMemory();
    }
    per_sample(state, double{series} * length);
}
void BM_Columns(benchmark::State &state) { run_block(state, true); }

const int kShapes[2][2] = {{1024, 4096}, {256, 65536}};  // series, length

enum Call { kBlock, kGrid, kRagged, kBank };

void BM_Crowded(benchmark::State &state)
{
    const int call = static_cast<int>(state.range(0)), filter = static_cast<int>(state.range(1));
    const Context c(1, static_cast<int>(state.range(2)));
    if (!c.ctx) {
        state.SkipWithError("kernel not on this CPU");
        return;
    }
    const bool columns = state.range(3) != 0;
    const int series = static_cast<int>(state.range(4)), length = static_cast<int>(state.range(5));
    const std::ptrdiff_t stride = (columns ? series : length) + state.range(6);
    const std::ptrdiff_t ss = columns ? 1 : stride, is = columns ? stride : 1;
    const std::size_t size = static_cast<std::size_t>(stride) * (columns ? length : series);
    const int sets = call == kGrid ? 2 : 1;
    std::vector<float> in(size), out(size * static_cast<std::size_t>(sets));
    fill(in.data(), ss, is, series, length);
    const int periods[4] = {kPeriods[0], kPeriods[1], kPeriods[0] + 10, kPeriods[1]};
    std::vector<int> first(static_cast<std::size_t>(series)), counts(first.size());
    double samples = static_cast<double>(series) * length * sets;
    if (call == kRagged) {
        samples = 0;
        for (int s = 0; s < series; ++s) {
            first[s] = (s * 7919) % (length / 4);
            counts[s] = length - first[s];
            samples += counts[s];
        }
    }
    std::vector<unsigned char> bank;
    veltrane_bank *b = nullptr;
    if (call == kBank) {
        std::vector<int> p;
        for (int s = 0; s < series; ++s) {
            p.push_back(kPeriods[0]);
            if (filter == VELTRANE_FILTER_BAND_PASS)
                p.push_back(kPeriods[1]);
        }
        bank.resize(veltrane_bank_size(series) + 64);
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(bank.data());
        b = reinterpret_cast<veltrane_bank *>(bank.data() + (64 - at % 64) % 64);
        veltrane_bank_init(b, veltrane_bank_size(series), filter, series, p.data());
    }
    for (auto _ : state) {
        switch (call) {
        case kBlock:
            veltrane_filter_block(c.ctx, filter, in.data(), ss, is, kPeriods, series, length,
                                  out.data(), ss, is);
            break;
        case kGrid:
            veltrane_filter_grid(c.ctx, filter, in.data(), ss, is, periods, 2, series, length,
                                 out.data(), static_cast<std::ptrdiff_t>(size), ss, is);
            break;
        case kRagged:
            veltrane_filter_ragged(c.ctx, filter, in.data(), ss, is, periods, 1, series,
                                   first.data(), counts.data(), out.data(), 0, ss, is);
            break;
        case kBank:
            veltrane_bank_run(c.ctx, b, in.data(), is, ss, nullptr, 0, 0, length, out.data(), is,
                              ss);
            break;
        }
        benchmark::ClobberMemory();
    }
    per_sample(state, samples);
}

// The period sweep: one series of 5,000 samples, periods 5 to 200 (BandPass:
// high-pass 5 to 200, smoothing 10), a column per period as a table
// ([L][P]) or a row per period ([P][L]).
constexpr int kSweepLength = 5000, kSweepSets = 196;

std::vector<int> sweep_periods(int filter)
{
    std::vector<int> p;
    for (int q = 5; q <= 200; ++q) {
        p.push_back(q);
        if (filter == VELTRANE_FILTER_BAND_PASS)
            p.push_back(10);
    }
    return p;
}

void BM_SweepExport(benchmark::State &state)
{
    const int filter = static_cast<int>(state.range(0));
    const std::vector<int> p = sweep_periods(filter);
    const int per = filter == VELTRANE_FILTER_BAND_PASS ? 2 : 1;
    std::vector<float> in(kSweepLength), out(std::size_t{kSweepSets} * kSweepLength);
    fill(in.data(), 0, 1, 1, kSweepLength);
    for (auto _ : state) {
        for (int k = 0; k < kSweepSets; ++k)
            call_export(filter, in.data(), kSweepLength, out.data() + k * kSweepLength,
                        p.data() + per * k);
        benchmark::ClobberMemory();
    }
    per_sample(state, double{kSweepSets} * kSweepLength);
}

void BM_Sweep(benchmark::State &state)
{
    const int filter = static_cast<int>(state.range(0));
    const Context c(1, static_cast<int>(state.range(1)));
    if (!c.ctx) {
        state.SkipWithError("kernel not on this CPU");
        return;
    }
    state.SetLabel(std::string(veltrane_kernel_name(static_cast<int>(state.range(1)))) +
                   (state.range(2) ? ", [P][L]" : ", [L][P]"));
    const std::vector<int> p = sweep_periods(filter);
    std::vector<float> in(kSweepLength), out(std::size_t{kSweepSets} * kSweepLength);
    fill(in.data(), 0, 1, 1, kSweepLength);
    // [L][P], a column per period (period stride 1), or [P][L], a row each.
    const bool rows = state.range(2) != 0;
    const std::ptrdiff_t ps = rows ? kSweepLength : 1, is = rows ? 1 : kSweepSets;
    for (auto _ : state) {
        veltrane_filter_grid(c.ctx, filter, in.data(), 0, 1, p.data(), kSweepSets, 1, kSweepLength,
                             out.data(), ps, 0, is);
        benchmark::ClobberMemory();
    }
    per_sample(state, double{kSweepSets} * kSweepLength);
}

// A universe of 256 symbols listed on different bars (one first index
// each, spread over the first half, all to the last bar), SuperSmoother on
// one core: the export on each slice, and the engine's ragged call.
constexpr int kSymbols = 256;

struct Universe {
    std::vector<float> in, out;
    std::vector<int> first, counts;
    double samples = 0;
    Universe() : in(std::size_t{kSymbols} * kLength), out(in.size()), first(kSymbols), counts(kSymbols)
    {
        for (int s = 0; s < kSymbols; ++s) {
            first[s] = (s * 7919) % (kLength / 2);
            counts[s] = kLength - first[s];
            samples += counts[s];
        }
    }
};

void BM_RaggedExport(benchmark::State &state)
{
    Universe u;
    fill(u.in.data(), kLength, 1, kSymbols, kLength);
    for (auto _ : state) {
        for (int s = 0; s < kSymbols; ++s)
            SuperSmoother(u.in.data() + s * kLength + u.first[s], 20, u.counts[s],
                          u.out.data() + s * kLength + u.first[s]);
        benchmark::ClobberMemory();
    }
    per_sample(state, u.samples);
}

void BM_Ragged(benchmark::State &state)
{
    const bool columns = state.range(0) != 0;
    const Context c(1, VELTRANE_KERNEL_AUTO);
    state.SetLabel(columns ? "columns" : "rows");
    Universe u;
    const std::ptrdiff_t ss = columns ? 1 : kLength, is = columns ? kSymbols : 1;
    fill(u.in.data(), ss, is, kSymbols, kLength);
    for (auto _ : state) {
        veltrane_filter_ragged(c.ctx, VELTRANE_FILTER_SUPER_SMOOTHER, u.in.data(), ss, is, kPeriods,
                               1, kSymbols, u.first.data(), u.counts.data(), u.out.data(), 0, ss, is);
        benchmark::ClobberMemory();
    }
    per_sample(state, u.samples);
}

#if defined(__linux__)
// Two symbols along columns, the second listed 2*10^9 bars after the first
// has gone, 10 samples each: the time of a call follows its 20 samples, not
// the bars between them.  The blocks (16 GB each) are reserved, only the
// pages of the two slices accessible.
void BM_RaggedFarApart(benchmark::State &state)
{
    const int kernel = static_cast<int>(state.range(0));
    const Context c(1, kernel);
    if (!c.ctx) {
        state.SkipWithError("kernel not on this CPU");
        return;
    }
    state.SetLabel(veltrane_kernel_name(kernel));
    const int gap = 2000000000, first[2] = {0, gap}, counts[2] = {10, 10};
    const std::size_t bytes = (std::size_t{gap} + 10) * 2 * sizeof(float);
    const std::size_t page = 4096, tail = (std::size_t{gap} * 2 * sizeof(float)) / page * page;
    float *block[2];
    for (float *&b : block) {
        void *m = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED || mprotect(m, page, PROT_READ | PROT_WRITE) != 0 ||
            mprotect(static_cast<char *>(m) + tail, bytes - tail, PROT_READ | PROT_WRITE) != 0) {
            state.SkipWithError("no address space for the blocks");
            return;
        }
        b = static_cast<float *>(m);
    }
    for (int s = 0; s < 2; ++s)
        fill(block[0] + std::ptrdiff_t{first[s]} * 2 + s, 1, 2, 1, counts[s]);
    for (auto _ : state) {
        veltrane_filter_ragged(c.ctx, VELTRANE_FILTER_SUPER_SMOOTHER, block[0], 1, 2, kPeriods, 1, 2,
                               first, counts, block[1], 0, 1, 2);
        benchmark::ClobberMemory();
    }
    for (float *b : block)
        munmap(b, bytes);
}
#endif

// Many cores: 1,024 series along rows.
constexpr int kWide = 1024;

struct Wide {
    std::vector<float> in, out;
    explicit Wide(int length) : in(std::size_t{kWide} * length), out(in.size())
    {
        fill(in.data(), length, 1, kWide, length);
        std::memcpy(out.data(), in.data(), in.size() * sizeof(float));  // pages in
    }
};

Wide &wide(int length)
{
    // One block per length, made on first use and kept to the end of the
    // run.
    static std::map<int, std::unique_ptr<Wide>> blocks;
    std::unique_ptr<Wide> &w = blocks[length];
    if (!w)
        w = std::make_unique<Wide>(length);
    return *w;
}

// 0: every processor the process may run on, as the engine counts them.
int threads_of(benchmark::State &state)
{
    const int t = static_cast<int>(state.range(0));
    if (t > 0)
        return t;
    const Context all(0, VELTRANE_KERNEL_SCALAR);
    return veltrane_context_threads(all.ctx);
}

void BM_Cores(benchmark::State &state)
{
    const int threads = threads_of(state);
    const int length = static_cast<int>(state.range(1));
    Wide &w = wide(length);
    const Context c(threads, VELTRANE_KERNEL_AUTO);
    for (auto _ : state) {
        veltrane_filter_block(c.ctx, VELTRANE_FILTER_SUPER_SMOOTHER, w.in.data(), length, 1,
                              kPeriods, kWide, length, w.out.data(), length, 1);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = threads;
    // Outputs of 2^22 samples or more go out with streaming stores.
    state.counters["bytes_per_sample"] = double{kWide} * length >= 4194304.0 ? 8 : 12;
    per_sample(state, double{kWide} * length);
}

// 1,024 series of 65,536 along rows on one kernel, at a series stride of
// 2^16 floats (rows 256 KB apart: all in a few cache sets) and one cache
// line more (pad 16 floats); outputs that large go out streaming.
void BM_CoresCrowded(benchmark::State &state)
{
    const int threads = threads_of(state);
    const Context c(threads, static_cast<int>(state.range(1)));
    if (!c.ctx) {
        state.SkipWithError("kernel not on this CPU");
        return;
    }
    constexpr int kLength = 65536;
    const std::ptrdiff_t stride = kLength + state.range(2);
    std::vector<float> in(static_cast<std::size_t>(stride) * kWide), out(in.size());
    fill(in.data(), stride, 1, kWide, kLength);
    std::memcpy(out.data(), in.data(), in.size() * sizeof(float));  // pages in
    for (auto _ : state) {
        veltrane_filter_block(c.ctx, static_cast<int>(state.range(3)), in.data(), stride, 1, kPeriods,
                              kWide, kLength, out.data(), stride, 1);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = threads;
    per_sample(state, double{kWide} * kLength);
}

// The copy: each thread copies its share of the block, with plain stores
// (as the engine's: each stored line is read first, 12 bytes of traffic a
// sample) or streaming ones (8 bytes).  Threads kept across iterations,
// as the engine's are.
class CopyThreads {
public:
    explicit CopyThreads(int n) : n_(n)
    {
        for (int t = 1; t < n; ++t)
            threads_.emplace_back([this, t] {
                for (int seen = 0;;) {
                    int g;
                    while ((g = go_.load(std::memory_order_acquire)) == seen)
                        _mm_pause();
                    seen = g;
                    if (g < 0)
                        return;
                    job_(t);
                    left_.fetch_sub(1, std::memory_order_acq_rel);
                }
            });
    }
    ~CopyThreads()
    {
        go_.store(-1, std::memory_order_release);
        for (std::thread &t : threads_)
            t.join();
    }
    template <class F>
    void run(F f)
    {
        job_ = f;
        left_.store(n_ - 1, std::memory_order_relaxed);
        go_.fetch_add(1, std::memory_order_acq_rel);
        f(0);
        while (left_.load(std::memory_order_acquire) != 0)
            _mm_pause();
    }

private:
    int n_;
    std::vector<std::thread> threads_;
    std::function<void(int)> job_;
    std::atomic<int> go_{0}, left_{0};
};

void BM_Copy(benchmark::State &state)
{
    const int threads = threads_of(state);
    const int length = static_cast<int>(state.range(1));
    const bool streaming = state.range(2) != 0;
    state.SetLabel(streaming ? "streaming stores" : "plain stores");
    Wide &w = wide(length);
    const std::size_t total = w.in.size();
    const std::size_t share = (total / threads + 15) / 16 * 16;  // whole lines
    CopyThreads pool(threads);
    const auto copy = [&](int t) {
        const std::size_t a = std::min(total, t * share), b = std::min(total, a + share);
        const float *in = w.in.data();
        float *out = w.out.data();
        for (std::size_t i = a; i + 4 <= b; i += 4) {
            const __m128 v = _mm_loadu_ps(in + i);
            if (streaming)
                _mm_stream_ps(out + i, v);  // the vectors are 16-byte aligned
            else
                _mm_storeu_ps(out + i, v);
        }
        if (streaming)
            _mm_sfence();
    };
    for (auto _ : state) {
        pool.run(copy);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = threads;
    state.counters["bytes_per_sample"] = streaming ? 8 : 12;
    per_sample(state, static_cast<double>(total));
}

const int kFilterIds[] = {VELTRANE_FILTER_VELTRANE, VELTRANE_FILTER_SUPER_SMOOTHER,
                          VELTRANE_FILTER_HIGH_PASS, VELTRANE_FILTER_BAND_PASS};
const int kKernelIds[] = {VELTRANE_KERNEL_SCALAR, VELTRANE_KERNEL_SSE2, VELTRANE_KERNEL_AVX2,
                          VELTRANE_KERNEL_AVX512};

void filters(benchmark::internal::Benchmark *b)
{
    b->ArgName("filter");
    for (int f : kFilterIds)
        b->Arg(f);
}

void filters_and_kernels(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"filter", "kernel"});
    for (int f : kFilterIds)
        for (int k : kKernelIds)
            b->Args({f, k});
}

void blocks(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"filter", "kernel", "length"});
    for (int f : kFilterIds)
        for (int k : kKernelIds)
            for (int length : {5000, 4096})
                b->Args({f, k, length});
}

void cores(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"threads", "length"});
    for (int length : {5000, 65536, 100000})
        for (int t : {1, 2, 4, 8, 0})  // 0: every processor
            b->Args({t, length});
    b->UseRealTime();
}

BENCHMARK(BM_Export)->Apply(filters);
BENCHMARK(BM_Rows)->Apply(blocks);
BENCHMARK(BM_Columns)->Apply(blocks);
void strides(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"filter", "stride"});
    for (int f : {VELTRANE_FILTER_SUPER_SMOOTHER, VELTRANE_FILTER_BAND_PASS})
        for (int stride : {4096, 4096 + 16, 4100, 4100 + 16, 8192, 8192 + 16})
            b->Args({f, stride});
}
BENCHMARK(BM_Strides)->Apply(strides);
void crowded(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"call", "filter", "kernel", "columns", "series", "length", "pad"});
    for (int call : {kBlock, kGrid, kRagged, kBank})
        for (int f : {VELTRANE_FILTER_SUPER_SMOOTHER, VELTRANE_FILTER_BAND_PASS})
            for (int k : {VELTRANE_KERNEL_AVX2, VELTRANE_KERNEL_AVX512})
                for (int columns : {0, 1})
                    for (const int *shape : {kShapes[0], kShapes[1]})
                        for (int pad : {0, 16})
                            b->Args({call, f, k, columns, shape[0], shape[1], pad});
}
BENCHMARK(BM_Crowded)->Apply(crowded);
BENCHMARK(BM_SweepExport)->Apply(filters);
void sweep_args(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"filter", "kernel", "rows"});
    for (int f : kFilterIds)
        for (int k : kKernelIds)
            for (int rows : {0, 1})
                b->Args({f, k, rows});
}

BENCHMARK(BM_Sweep)->Apply(sweep_args);
BENCHMARK(BM_RaggedExport);
BENCHMARK(BM_Ragged)->ArgName("columns")->Arg(0)->Arg(1);
#if defined(__linux__)
BENCHMARK(BM_RaggedFarApart)->ArgName("kernel")->Arg(1)->Arg(2)->Arg(3)->Arg(4);
#endif
BENCHMARK(BM_Cores)->Apply(cores);
void crowded_cores(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"threads", "kernel", "pad", "filter"});
    for (int f : {VELTRANE_FILTER_SUPER_SMOOTHER, VELTRANE_FILTER_BAND_PASS})
        for (int k : {VELTRANE_KERNEL_AVX2, VELTRANE_KERNEL_AVX512})
            for (int t : {1, 0})
                for (int pad : {0, 16})
                    b->Args({t, k, pad, f});
    b->UseRealTime();
}
BENCHMARK(BM_CoresCrowded)->Apply(crowded_cores);
void copies(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"threads", "length", "streaming"});
    for (int length : {5000, 65536, 100000})
        for (int t : {1, 2, 4, 8, 0})
            for (int streaming : {0, 1})
                b->Args({t, length, streaming});
    b->UseRealTime();
}

BENCHMARK(BM_Copy)->Apply(copies);

}  // namespace

BENCHMARK_MAIN();
