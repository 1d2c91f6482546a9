// Speed of the four filters, per sample and per call, against the floor
// that the recursion itself sets.
//
// Each recursive step needs the previous output: widen it to double,
// multiply it by c2, two additions, round to float; the next step can start
// only then.  That chain of five dependent operations is the floor
// (BM_Floor); everything else a step does (the input terms, y[i-2], the
// store) can overlap with it.  The filters are measured through the shared
// library, the way a host calls them, at 0 and 4 samples (the cost of a
// call: coefficients and FP-state guard) and at 100, 10^4 and 10^6 samples.
// BM_BandPassTwoPasses is BandPass done the obvious way: HighPass into a
// heap array, then SuperSmoother from it.
//
// Time per sample: the counter per_sample, or 1 / items_per_second.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "veltrane.h"

namespace {

constexpr std::int32_t kLongest = 1000000;

// A price-like series: a slow wave, a faster one and a little jitter, all
// far from the subnormal range, which would slow any loop down.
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

// items_per_second, and its inverse as the counter per_sample (seconds,
// shown with an SI prefix: 4.7ns).
void per_sample(benchmark::State &state, std::int64_t n)
{
    state.SetItemsProcessed(state.iterations() * n);
    if (n > 0)
        state.counters["per_sample"] = benchmark::Counter(
            static_cast<double>(n),
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <void (*Filter)(const float *, int, int, float *)>
void BM_Filter(benchmark::State &state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    const float *in = prices().data();
    std::vector<float> out(static_cast<std::size_t>(n) + 1);
    for (auto _ : state) {
        Filter(in, 20, n, out.data());
        benchmark::ClobberMemory();
    }
    per_sample(state, n);
}

void BM_BandPass(benchmark::State &state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    const float *in = prices().data();
    std::vector<float> out(static_cast<std::size_t>(n) + 1);
    for (auto _ : state) {
        BandPass(in, 48, 10, n, out.data());
        benchmark::ClobberMemory();
    }
    per_sample(state, n);
}

// HighPass into a scratch array taken from the heap for the call, then
// SuperSmoother from it: the same bits as BandPass, in two passes.
void BM_BandPassTwoPasses(benchmark::State &state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    const float *in = prices().data();
    std::vector<float> out(static_cast<std::size_t>(n) + 1);
    for (auto _ : state) {
        const std::unique_ptr<float[]> scratch(new float[static_cast<std::size_t>(n) + 1]);
        HighPass(in, 48, n, scratch.get());
        SuperSmoother(scratch.get(), 10, n, out.data());
        benchmark::ClobberMemory();
    }
    per_sample(state, n);
}

// The floor: per sample only the chain every recursion pays from one
// output to the next, y = float((double(y) * c2 + double(x[i])) + u).  The
// build's numeric regime (no contraction, no reassociation) keeps every
// operation, and c2 and u are opaque to the compiler, so nothing folds;
// reading x[i] keeps a load per sample, as the filters have.
void BM_Floor(benchmark::State &state)
{
    const auto n = static_cast<std::int32_t>(state.range(0));
    const float *x = prices().data();
    double c2 = 0.9;  // any value in (-1, 1) keeps y bounded and normal
    double u = 0.1;
    benchmark::DoNotOptimize(c2);
    benchmark::DoNotOptimize(u);
    for (auto _ : state) {
        float y = 1.0f;
        for (std::int32_t i = 0; i < n; ++i) {
            double s = static_cast<double>(y) * c2;
            s = s + static_cast<double>(x[i]);
            s = s + u;
            y = static_cast<float>(s);
        }
        benchmark::DoNotOptimize(y);
    }
    per_sample(state, n);
}

void sizes(benchmark::internal::Benchmark *b)
{
    for (std::int64_t n : {0, 4, 100, 10000, kLongest})
        b->Arg(n);
}

void long_sizes(benchmark::internal::Benchmark *b)
{
    for (std::int64_t n : {100, 10000, kLongest})
        b->Arg(n);
}

}  // namespace

BENCHMARK(BM_Floor)->Apply(long_sizes);
BENCHMARK(BM_Filter<Veltrane>)->Name("BM_Veltrane")->Apply(sizes);
BENCHMARK(BM_Filter<SuperSmoother>)->Name("BM_SuperSmoother")->Apply(sizes);
BENCHMARK(BM_Filter<HighPass>)->Name("BM_HighPass")->Apply(sizes);
BENCHMARK(BM_BandPass)->Apply(sizes);
BENCHMARK(BM_BandPassTwoPasses)->Apply(sizes);

BENCHMARK_MAIN();
