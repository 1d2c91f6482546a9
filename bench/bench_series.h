// What the benchmarks share: the input series and the per-sample counter.
#ifndef VELTRANE_BENCH_SERIES_H
#define VELTRANE_BENCH_SERIES_H

#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

constexpr std::int32_t kLongest = 1000000;

// A price-like series of kLongest samples: a slow wave, a faster one and a
// little jitter, all far from the subnormal range, which would slow any
// loop down.
inline const std::vector<float> &prices()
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
// shown with an SI prefix: 4.7ns), for n samples an iteration.
inline void per_sample(benchmark::State &state, std::int64_t n)
{
    state.SetItemsProcessed(state.iterations() * n);
    if (n > 0)
        state.counters["per_sample"] = benchmark::Counter(
            static_cast<double>(n),
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace bench

#endif
