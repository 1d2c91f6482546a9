// The coefficient set per call: the platform's exp and cos against the
// library's correctly rounded ones.  Periods cycle through a fixed list so
// that neither the branch predictor nor the compiler sees one argument.
//   build/bench/coefficients_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "coefficients.h"

namespace {

double libm_exp(double v) { return std::exp(v); }
double libm_cos(double v) { return std::cos(v); }

// Everyday periods 2..1025, or 32-bit periods from a fixed seed.
std::vector<std::int32_t> periods(bool everyday)
{
    std::vector<std::int32_t> p(1024);
    std::mt19937 gen(7u);
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = everyday ? static_cast<std::int32_t>(i + 2)
                        : static_cast<std::int32_t>(static_cast<std::uint32_t>(gen()) | 1u);
    std::shuffle(p.begin(), p.end(), gen);
    return p;
}

template <bool Library>
void BM_Poles(benchmark::State &state)
{
    const std::vector<std::int32_t> p = periods(state.range(0) != 0);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::int32_t period = p[i++ & 1023u];
        const veltrane::Poles k = Library ? veltrane::poles(period)
                                          : veltrane::poles_with(period, libm_exp, libm_cos);
        benchmark::DoNotOptimize(k);
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Argument 1: everyday periods 2..1025; 0: random 32-bit periods.
BENCHMARK(BM_Poles<false>)->Name("poles/libm")->Arg(1)->Arg(0);
BENCHMARK(BM_Poles<true>)->Name("poles/library")->Arg(1)->Arg(0);

BENCHMARK_MAIN();
