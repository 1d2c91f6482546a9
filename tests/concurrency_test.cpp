// Calls from many threads at once: every thread runs all four filters on
// one shared input into outputs of its own, many times over, and must get
// the bits of a single-threaded run.  Built with ThreadSanitizer as well,
// which reports any data race between the calls.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "veltrane.h"

namespace {

constexpr std::int32_t kCount = 1 << 15;
constexpr int kThreads = 16;
constexpr int kRounds = 20;

struct Results {
    std::vector<float> veltrane, smoother, high_pass, band_pass;

    explicit Results(std::int32_t n)
        : veltrane(static_cast<std::size_t>(n)), smoother(static_cast<std::size_t>(n)),
          high_pass(static_cast<std::size_t>(n)), band_pass(static_cast<std::size_t>(n))
    {
    }

    // Each thread uses its own periods for each round, so that the calls
    // running at the same moment differ.
    void compute(const float *in, std::int32_t n, std::int32_t period)
    {
        Veltrane(in, period, n, veltrane.data());
        SuperSmoother(in, period, n, smoother.data());
        HighPass(in, period, n, high_pass.data());
        BandPass(in, period, period / 2, n, band_pass.data());
    }

    bool same_bits(const Results &o) const
    {
        const std::size_t b = veltrane.size() * sizeof(float);
        return std::memcmp(veltrane.data(), o.veltrane.data(), b) == 0 &&
               std::memcmp(smoother.data(), o.smoother.data(), b) == 0 &&
               std::memcmp(high_pass.data(), o.high_pass.data(), b) == 0 &&
               std::memcmp(band_pass.data(), o.band_pass.data(), b) == 0;
    }
};

std::int32_t period_of(int round) { return 8 + 3 * round; }

TEST(Concurrency, ThreadsGiveSingleThreadedBits)
{
    std::vector<float> input(static_cast<std::size_t>(kCount));
    for (std::int32_t i = 0; i < kCount; ++i)
        input[static_cast<std::size_t>(i)] = 50.0f + static_cast<float>((i * 131) % 97) * 0.5f;

    std::vector<Results> expected;
    for (int r = 0; r < kRounds; ++r) {
        expected.emplace_back(kCount);
        expected.back().compute(input.data(), kCount, period_of(r));
    }

    std::atomic<int> waiting{kThreads};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Results mine(kCount);
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
                // start together
            }
            for (int k = 0; k < kRounds; ++k) {
                const int r = (k + t) % kRounds;
                mine.compute(input.data(), kCount, period_of(r));
                if (!mine.same_bits(expected[static_cast<std::size_t>(r)]))
                    mismatches.fetch_add(1);
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(0, mismatches.load());
}

}  // namespace
