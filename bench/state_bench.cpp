// Speed of the live-bar state (VeltraneEngine) beside the one-shot export
// (Veltrane), both through their shared libraries, in the same run.
//
//   BM_Push/<filter>        one sample fed by veltrane_state_push, FP guard
//                           included, each push on the state the last one
//                           left, as a live host calls it;
//   BM_Guard                the FP guard alone (save the caller's MXCSR,
//                           set the library's, put the caller's back);
//   BM_Run/<filter>/<n>     a block of n samples fed by veltrane_state_run,
//                           the state going on from block to block;
//   BM_Export/<filter>/<n>  the export on n samples.
//
// Time per sample: the counter per_sample (for BM_Push and BM_Guard, the
// time per iteration).  Periods 20, and 48,10 for BandPass, as in
// filters_bench.
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "fp_state.h"
#include "veltrane.h"
#include "veltrane_engine.h"

namespace {

constexpr std::int32_t kLongest = 1000000;

// The price-like series of filters_bench: a slow wave, a faster one and a
// little jitter, far from the subnormal range.
const std::vector<float> &prices()
{
    static const std::vector<float> v = [] {
        std::vector<float> s(kLongest);
        for (std::int32_t i = 0; i < kLongest; ++i) {
            const double t = static_cast<double>(i);
            s[static_cast<std::size_t>(i)] = static_cast<float>(
                100.0 + 8.0 * std::sin(t / 97.0) + 2.0 * std::sin(t / 9.0) +
                0.25 * static_cast<double>((std::int64_t{i} * 7919) % 13 - 6));
        }
        return s;
    }();
    return v;
}

void per_sample(benchmark::State &state, std::int64_t n)
{
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(n),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

veltrane_state made(int filter)
{
    veltrane_state s;
    veltrane_state_init(&s, filter, filter == VELTRANE_FILTER_BAND_PASS ? 48 : 20,
                        filter == VELTRANE_FILTER_BAND_PASS ? 10 : 0);
    return s;
}

template <int Filter>
void BM_Push(benchmark::State &state)
{
    const std::vector<float> &x = prices();
    veltrane_state s = made(Filter);
    std::size_t i = 0;
    float y;
    for (auto _ : state) {
        veltrane_state_push(&s, x[i], &y);
        benchmark::DoNotOptimize(y);
        if (++i == x.size())
            i = 0;
    }
    per_sample(state, 1);
}

void BM_Guard(benchmark::State &state)
{
    for (auto _ : state) {
        const veltrane::FpState fp;
        benchmark::ClobberMemory();
    }
    per_sample(state, 1);
}

template <int Filter>
void BM_Run(benchmark::State &state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<float> &x = prices();
    std::vector<float> out(n);
    veltrane_state s = made(Filter);
    std::size_t at = 0;
    for (auto _ : state) {
        veltrane_state_run(&s, x.data() + at, n, out.data());
        benchmark::ClobberMemory();
        at = at + 2 * n > x.size() ? 0 : at + n;
    }
    per_sample(state, static_cast<std::int64_t>(n));
}

template <int Filter>
void BM_Export(benchmark::State &state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    const float *in = prices().data();
    std::vector<float> out(static_cast<std::size_t>(n));
    for (auto _ : state) {
        switch (Filter) {
        case VELTRANE_FILTER_VELTRANE: Veltrane(in, 20, n, out.data()); break;
        case VELTRANE_FILTER_SUPER_SMOOTHER: SuperSmoother(in, 20, n, out.data()); break;
        case VELTRANE_FILTER_HIGH_PASS: HighPass(in, 20, n, out.data()); break;
        default: BandPass(in, 48, 10, n, out.data()); break;
        }
        benchmark::ClobberMemory();
    }
    per_sample(state, n);
}

void block_sizes(benchmark::internal::Benchmark *b)
{
    for (std::int64_t n : {1, 100, kLongest})
        b->Arg(n);
}

}  // namespace

BENCHMARK(BM_Guard);
BENCHMARK(BM_Push<VELTRANE_FILTER_VELTRANE>)->Name("BM_Push/Veltrane");
BENCHMARK(BM_Push<VELTRANE_FILTER_SUPER_SMOOTHER>)->Name("BM_Push/SuperSmoother");
BENCHMARK(BM_Push<VELTRANE_FILTER_HIGH_PASS>)->Name("BM_Push/HighPass");
BENCHMARK(BM_Push<VELTRANE_FILTER_BAND_PASS>)->Name("BM_Push/BandPass");
BENCHMARK(BM_Run<VELTRANE_FILTER_VELTRANE>)->Name("BM_Run/Veltrane")->Apply(block_sizes);
BENCHMARK(BM_Export<VELTRANE_FILTER_VELTRANE>)->Name("BM_Export/Veltrane")->Arg(kLongest);
BENCHMARK(BM_Run<VELTRANE_FILTER_SUPER_SMOOTHER>)->Name("BM_Run/SuperSmoother")->Apply(block_sizes);
BENCHMARK(BM_Export<VELTRANE_FILTER_SUPER_SMOOTHER>)->Name("BM_Export/SuperSmoother")->Arg(kLongest);
BENCHMARK(BM_Run<VELTRANE_FILTER_HIGH_PASS>)->Name("BM_Run/HighPass")->Apply(block_sizes);
BENCHMARK(BM_Export<VELTRANE_FILTER_HIGH_PASS>)->Name("BM_Export/HighPass")->Arg(kLongest);
BENCHMARK(BM_Run<VELTRANE_FILTER_BAND_PASS>)->Name("BM_Run/BandPass")->Apply(block_sizes);
BENCHMARK(BM_Export<VELTRANE_FILTER_BAND_PASS>)->Name("BM_Export/BandPass")->Arg(kLongest);

BENCHMARK_MAIN();
