// Speed of banks, per lane per bar, beside what a host would do without
// them, in the same run:
//
//   BM_BankPush/<filter>/<kernel>   a bar of 5,000 lanes pushed into a bank,
//                                   one core, each bar on the state the last
//                                   one left, as a live host calls it
//   BM_StatePushes/<filter>         the same bar as a loop of
//                                   veltrane_state_push over 5,000 states
//   BM_BankPushMasked/<filter>      BM_BankPush with one lane in 20 (at
//                                   random) without the bar, AVX2
//   BM_BankRun/<filter>/<kernel>    a block of 1,000 bars x 5,000 lanes (bars
//                                   by symbols) run on a bank, one core
//   BM_BlockColumns/<filter>/<kernel>  veltrane_filter_block on the same
//                                   block in the same layout
//   BM_BankStrides/<filter>/<layout>/<stride>  a run of 512 bars x 256 lanes,
//                                   AVX2: bars by symbols at a bar stride of
//                                   4,096 or 4,096 + 16 floats (layout 0), or
//                                   a series per lane at a lane stride of
//                                   4,096 or 4,096 + 16 (layout 1): rows a
//                                   multiple of 4 KB apart share cache sets
//   BM_BankPushWide/<lanes>/<threads>  SuperSmoother, a bar of 100,000 and
//                                   1,000,000 lanes (the bank from memory)
//                                   on 1, 2, 4 and 8 threads, best kernel
//
// The counter per_lane is the time per lane per bar.  Periods 20, and
// 20, 10 for BandPass, as in batch_bench; the lanes' periods vary from 10
// to 59 (each lane its own coefficients, as symbols' would).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "veltrane_engine.h"

namespace {

constexpr int kLanes = 5000, kBars = 1000;

// Bar b of lane l: slow and fast waves and a little jitter, a level per
// lane, far from the subnormal range.
float price(int l, int b)
{
    const double t = static_cast<double>(b + 37 * l);
    return static_cast<float>(100.0 + l % 50 + 8.0 * std::sin(t / 97.0) + 2.0 * std::sin(t / 9.0) +
                              0.25 * static_cast<double>((std::int64_t{b} * 7919) % 13 - 6));
}

// [bars][lanes], lane l at bar b at b * lanes + l.
const std::vector<float> &block()
{
    static const std::vector<float> v = [] {
        std::vector<float> x(std::size_t{kLanes} * kBars);
        for (int b = 0; b < kBars; ++b)
            for (int l = 0; l < kLanes; ++l)
                x[std::size_t{static_cast<unsigned>(b)} * kLanes + static_cast<unsigned>(l)] = price(l, b);
        return x;
    }();
    return v;
}

void per_lane(benchmark::State &state, double lane_bars)
{
    state.counters["per_lane"] = benchmark::Counter(
        lane_bars, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

int period_of(int l) { return 10 + l % 50; }

std::vector<int> periods(int filter, int lanes)
{
    std::vector<int> p;
    for (int l = 0; l < lanes; ++l) {
        p.push_back(filter == VELTRANE_FILTER_BAND_PASS ? 2 * period_of(l) : period_of(l));
        if (filter == VELTRANE_FILTER_BAND_PASS)
            p.push_back(period_of(l));
    }
    return p;
}

// A bank in 64-byte aligned memory.
struct Bank {
    void *memory = nullptr;
    veltrane_bank *bank = nullptr;
    Bank(int filter, int lanes)
    {
        const std::size_t size = veltrane_bank_size(lanes);
        memory = std::malloc(size + 64);
        if (!memory)
            return;
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(memory);
        bank = reinterpret_cast<veltrane_bank *>(at + (64 - at % 64) % 64);
        const std::vector<int> p = periods(filter, lanes);
        if (veltrane_bank_init(bank, size, filter, lanes, p.data()) != VELTRANE_OK)
            bank = nullptr;
    }
    ~Bank() { std::free(memory); }
};

struct Context {
    veltrane_context *ctx;
    Context(int threads, int kernel) : ctx(veltrane_context_create(threads))
    {
        if (ctx && kernel && veltrane_context_set_kernel(ctx, kernel) != VELTRANE_OK) {
            veltrane_context_destroy(ctx);
            ctx = nullptr;
        }
    }
    ~Context() { veltrane_context_destroy(ctx); }
};

void BM_BankPush(benchmark::State &state)
{
    const int filter = static_cast<int>(state.range(0));
    const int kernel = static_cast<int>(state.range(1));
    const Context c(1, kernel);
    Bank b(filter, kLanes);
    if (!c.ctx || !b.bank) {
        state.SkipWithError("kernel not on this CPU");
        return;
    }
    state.SetLabel(veltrane_kernel_name(kernel));
    const std::vector<float> &x = block();
    std::vector<float> out(kLanes);
    int bar = 0;
    for (auto _ : state) {
        veltrane_bank_push(c.ctx, b.bank, x.data() + std::size_t{static_cast<unsigned>(bar)} * kLanes,
                           1, nullptr, out.data(), 1);
        bar = bar + 1 == kBars ? 0 : bar + 1;
        benchmark::ClobberMemory();
    }
    per_lane(state, kLanes);
}

void BM_StatePushes(benchmark::State &state)
{
    const int filter = static_cast<int>(state.range(0));
    const std::vector<int> p = periods(filter, kLanes);
    std::vector<veltrane_state> states(kLanes);
    for (int l = 0; l < kLanes; ++l) {
        const bool band = filter == VELTRANE_FILTER_BAND_PASS;
        veltrane_state_init(&states[static_cast<std::size_t>(l)], filter,
                            band ? p[static_cast<std::size_t>(2 * l)] : p[static_cast<std::size_t>(l)],
                            band ? p[static_cast<std::size_t>(2 * l + 1)] : 0);
    }
    const std::vector<float> &x = block();
    std::vector<float> out(kLanes);
    int bar = 0;
    for (auto _ : state) {
        const float *in = x.data() + std::size_t{static_cast<unsigned>(bar)} * kLanes;
        for (int l = 0; l < kLanes; ++l)
            veltrane_state_push(&states[static_cast<std::size_t>(l)], in[l], &out[static_cast<std::size_t>(l)]);
        bar = bar + 1 == kBars ? 0 : bar + 1;
        benchmark::ClobberMemory();
    }
    per_lane(state, kLanes);
}

void BM_BankPushMasked(benchmark::State &state)
{
    const int filter = static_cast<int>(state.range(0));
    const Context c(1, VELTRANE_KERNEL_AVX2);
    Bank b(filter, kLanes);
    if (!c.ctx || !b.bank) {
        state.SkipWithError("kernel not on this CPU");
        return;
    }
    // Bars of masks: one lane in 20 without the bar, at random.
    std::vector<unsigned char> mask(std::size_t{kLanes} * 64);
    std::uint32_t r = 12345;
    for (unsigned char &m : mask) {
        r = r * 1103515245u + 12345u;
        m = (r >> 16) % 20 != 0;
    }
    const std::vector<float> &x = block();
    std::vector<float> out(kLanes);
    int bar = 0;
    for (auto _ : state) {
        veltrane_bank_push(c.ctx, b.bank, x.data() + std::size_t{static_cast<unsigned>(bar)} * kLanes,
                           1, mask.data() + std::size_t{static_cast<unsigned>(bar % 64)} * kLanes,
                           out.data(), 1);
        bar = bar + 1 == kBars ? 0 : bar + 1;
        benchmark::ClobberMemory();
    }
    per_lane(state, kLanes);
}

void BM_BankRun(benchmark::State &state)
{
    const int filter = static_cast<int>(state.range(0));
    const int kernel = static_cast<int>(state.range(1));
    const Context c(1, kernel);
    Bank b(filter, kLanes);
    if (!c.ctx || !b.bank) {
        state.SkipWithError("kernel not on this CPU");
        return;
    }
    state.SetLabel(veltrane_kernel_name(kernel));
    const std::vector<float> &x = block();
    std::vector<float> out(x.size());
    for (auto _ : state) {
        veltrane_bank_run(c.ctx, b.bank, x.data(), kLanes, 1, nullptr, 0, 0, kBars, out.data(),
                          kLanes, 1);
        benchmark::ClobberMemory();
    }
    per_lane(state, double{kLanes} * kBars);
}

void BM_BlockColumns(benchmark::State &state)
{
    const int filter = static_cast<int>(state.range(0));
    const int kernel = static_cast<int>(state.range(1));
    const Context c(1, kernel);
    if (!c.ctx) {
        state.SkipWithError("kernel not on this CPU");
        return;
    }
    state.SetLabel(veltrane_kernel_name(kernel));
    const int p[2] = {20, 10};
    const std::vector<float> &x = block();
    std::vector<float> out(x.size());
    for (auto _ : state) {
        veltrane_filter_block(c.ctx, filter, x.data(), 1, kLanes, p, kLanes, kBars, out.data(), 1,
                              kLanes);
        benchmark::ClobberMemory();
    }
    per_lane(state, double{kLanes} * kBars);
}

void BM_BankStrides(benchmark::State &state)
{
    const int filter = static_cast<int>(state.range(0));
    const bool rows = state.range(1) != 0;
    const std::ptrdiff_t stride = state.range(2);
    constexpr int lanes = 256, bars = 512;
    const Context c(1, VELTRANE_KERNEL_AVX2);
    Bank b(filter, lanes);
    if (!c.ctx || !b.bank) {
        state.SkipWithError("kernel not on this CPU");
        return;
    }
    const std::ptrdiff_t bs = rows ? 1 : stride, ls = rows ? stride : 1;
    std::vector<float> in(static_cast<std::size_t>(stride) * (rows ? lanes : bars)), out(in.size());
    for (int bar = 0; bar < bars; ++bar)
        for (int l = 0; l < lanes; ++l)
            in[static_cast<std::size_t>(bar * bs + l * ls)] = price(l, bar);
    for (auto _ : state) {
        veltrane_bank_run(c.ctx, b.bank, in.data(), bs, ls, nullptr, 0, 0, bars, out.data(), bs, ls);
        benchmark::ClobberMemory();
    }
    per_lane(state, double{lanes} * bars);
}

void BM_BankPushWide(benchmark::State &state)
{
    const int lanes = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const Context c(threads, 0);
    Bank b(VELTRANE_FILTER_SUPER_SMOOTHER, lanes);
    if (!c.ctx || !b.bank) {
        state.SkipWithError("no context or bank");
        return;
    }
    std::vector<float> in(static_cast<std::size_t>(lanes)), out(in.size());
    for (int l = 0; l < lanes; ++l)
        in[static_cast<std::size_t>(l)] = price(l, 0);
    for (auto _ : state) {
        veltrane_bank_push(c.ctx, b.bank, in.data(), 1, nullptr, out.data(), 1);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = threads;
    per_lane(state, lanes);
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

void wide(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"lanes", "threads"});
    for (int lanes : {100000, 1000000})
        for (int t : {1, 2, 4, 8})
            b->Args({lanes, t});
    b->UseRealTime();
}

BENCHMARK(BM_BankPush)->Apply(filters_and_kernels);
BENCHMARK(BM_StatePushes)->Apply(filters);
BENCHMARK(BM_BankPushMasked)->Apply(filters);
BENCHMARK(BM_BankRun)->Apply(filters_and_kernels);
BENCHMARK(BM_BlockColumns)->Apply(filters_and_kernels);
void bank_strides(benchmark::internal::Benchmark *b)
{
    b->ArgNames({"filter", "rows", "stride"});
    for (int f : {VELTRANE_FILTER_SUPER_SMOOTHER, VELTRANE_FILTER_BAND_PASS})
        for (int rows : {0, 1})
            for (int stride : {4096, 4096 + 16})
                b->Args({f, rows, stride});
}
BENCHMARK(BM_BankStrides)->Apply(bank_strides);
BENCHMARK(BM_BankPushWide)->Apply(wide);

}  // namespace

BENCHMARK_MAIN();
