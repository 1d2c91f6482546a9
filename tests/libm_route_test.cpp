// The coefficient set through the platform's exp and cos (the route the
// library no longer takes) against the library's own: how many periods
// differ, and that the filters' outputs differ only for those periods.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "coefficients.h"
#include "kernels.h"
#include "veltrane.h"

namespace {

using veltrane::Poles;

// Out of line, on run-time arguments: the compiler cannot fold these.
double libm_exp(double v) { return std::exp(v); }
double libm_cos(double v) { return std::cos(v); }

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_poles(const Poles &a, const Poles &b)
{
    return same_bits(a.a1, b.a1) && same_bits(a.c2, b.c2) && same_bits(a.c3, b.c3);
}

constexpr std::int32_t kLast = 200000;

TEST(LibmRoute, OutputsDifferOnlyWhereTheCoefficientsDo)
{
    std::vector<bool> poles_differ(kLast + 1, false);
    std::vector<std::int32_t> differing;
    for (std::int32_t p = 1; p <= kLast; ++p) {
        if (!same_poles(veltrane::poles(p), veltrane::poles_with(p, libm_exp, libm_cos))) {
            poles_differ[static_cast<std::size_t>(p)] = true;
            differing.push_back(p);
        }
    }
    // A figure of the platform's library, reported, not judged.
    std::printf("periods 1..%d whose coefficients differ with the platform's exp/cos: %zu\n",
                kLast, differing.size());
    for (std::size_t i = 0; i < differing.size() && i < 20; ++i)
        std::printf("  period %d\n", differing[i]);
    RecordProperty("libm_differing_periods", static_cast<int>(differing.size()));

    // A series with both slow and fast components.
    const int n = 64;
    std::vector<float> in(n);
    for (int i = 0; i < n; ++i)
        in[static_cast<std::size_t>(i)] =
            100.0f + 0.25f * static_cast<float>(i) + static_cast<float>((i * 7919) % 13) * 0.5f;
    std::vector<float> mine(n), theirs(n);
    std::size_t outputs_differ = 0;
    const auto compare = [&](std::int32_t p) {
        if (std::memcmp(mine.data(), theirs.data(), n * sizeof(float)) == 0)
            return;
        ++outputs_differ;
        EXPECT_TRUE(poles_differ[static_cast<std::size_t>(p)]) << "period " << p;
    };
    for (std::int32_t p = 1; p <= kLast; ++p) {
        const Poles k = veltrane::poles_with(p, libm_exp, libm_cos);
        Veltrane(in.data(), p, n, mine.data());
        veltrane::filter_pass(in.data(), n, theirs.data(), veltrane::VeltraneStep(k));
        compare(p);
        SuperSmoother(in.data(), p, n, mine.data());
        veltrane::filter_pass(in.data(), n, theirs.data(), veltrane::SmootherStep(k));
        compare(p);
        HighPass(in.data(), p, n, mine.data());
        veltrane::filter_pass(in.data(), n, theirs.data(), veltrane::HighPassStep(k));
        compare(p);
    }
    std::printf("filter outputs (3 filters x %d periods, %d samples) that differ: %zu\n",
                kLast, n, outputs_differ);

    // Where the coefficients differ, a long series shows how far the last
    // bit of a coefficient reaches into the single-precision outputs.
    const int long_n = 100000;
    std::vector<float> walk(long_n), a(long_n), b(long_n);
    std::uint32_t state = 12345u;
    float level = 100.0f;
    for (float &v : walk) {
        state = state * 1664525u + 1013904223u;  // a fixed LCG: same series everywhere
        level += static_cast<float>(static_cast<int>(state >> 24) - 128) * 0.01f;
        v = level;
    }
    std::size_t samples_differ = 0;
    for (std::int32_t p : differing) {
        const Poles k = veltrane::poles_with(p, libm_exp, libm_cos);
        Veltrane(walk.data(), p, long_n, a.data());
        veltrane::filter_pass(walk.data(), long_n, b.data(), veltrane::VeltraneStep(k));
        for (int i = 0; i < long_n; ++i)
            samples_differ += !same_bits(a[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(i)]);
    }
    std::printf("Veltrane outputs that differ over %d samples at those %zu periods: %zu\n",
                long_n, differing.size(), samples_differ);
}

}  // namespace
