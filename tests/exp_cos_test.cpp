// exp_rn and cos_rn against MPFR's correctly rounded values, compared as
// bits, on the arguments the coefficient set produces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "coefficients.h"
#include "exp_cos.h"
#include "exp_cos_reference.h"

namespace {

using veltrane_test::bits;

// The first few periods (at most 10) whose exp or cos differ from MPFR,
// and how many there are, checked on `threads` threads.
struct Mismatches {
    std::uint64_t count = 0;
    std::string first;
};

Mismatches check(const std::vector<std::int32_t> &periods)
{
    const unsigned threads = 4;
    std::vector<Mismatches> found(threads);
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < threads; ++w) {
        pool.emplace_back([&, w] {
            veltrane_test::ExpCosReference ref;
            std::ostringstream text;
            for (std::size_t i = w; i < periods.size(); i += threads) {
                const std::int32_t p = periods[i];
                const veltrane_test::Arguments a = veltrane_test::arguments(p);
                const double e = veltrane::exp_rn(a.x), ee = ref.exp(a.x);
                const double c = veltrane::cos_rn(a.theta), ce = ref.cos(a.theta);
                if (bits(e) == bits(ee) && bits(c) == bits(ce))
                    continue;
                if (found[w].count++ < 10)
                    text << "period " << p << ": exp(" << std::hexfloat << a.x << ") = " << e
                         << " expected " << ee << ", cos(" << a.theta << ") = " << c
                         << " expected " << ce << std::defaultfloat << "\n";
            }
            found[w].first = text.str();
        });
    }
    Mismatches all;
    for (unsigned w = 0; w < threads; ++w) {
        pool[w].join();
        all.count += found[w].count;
        all.first += found[w].first;
    }
    return all;
}

TEST(ExpCos, MatchMpfrOnEveryPeriodUpToAMillion)
{
    std::vector<std::int32_t> periods;
    for (std::int32_t p = -1000000; p <= 1000000; ++p)
        if (p != 0)
            periods.push_back(p);
    const Mismatches m = check(periods);
    EXPECT_EQ(m.count, 0u) << m.first;
}

// mt19937's output sequence is fixed by the standard, so the sample is the
// same everywhere.
TEST(ExpCos, MatchMpfrOnAMillionRandomPeriods)
{
    std::mt19937 gen(20240611u);
    std::vector<std::int32_t> periods;
    while (periods.size() < 1000000) {
        const std::uint32_t u = static_cast<std::uint32_t>(gen());
        const std::int32_t p = static_cast<std::int32_t>(u);
        if (p < -1000000 || p > 1000000)
            periods.push_back(p);
    }
    const Mismatches m = check(periods);
    EXPECT_EQ(m.count, 0u) << m.first;
}

// Period 0: KA / +0 = -inf and (KD / +0) * KR = +inf.  The arguments go
// through volatile so that the compiler cannot fold anything.
TEST(ExpCos, PeriodZeroAndNonFiniteArguments)
{
    const veltrane_test::Arguments a = veltrane_test::arguments(0);
    EXPECT_EQ(bits(a.x), bits(-std::numeric_limits<double>::infinity()));
    EXPECT_EQ(bits(veltrane::exp_rn(a.x)), 0u);  // +0
    EXPECT_TRUE(std::isnan(veltrane::cos_rn(a.theta)));
    volatile double inf = std::numeric_limits<double>::infinity();
    volatile double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(veltrane::cos_rn(-inf)));
    EXPECT_TRUE(std::isnan(veltrane::cos_rn(nan)));
    EXPECT_TRUE(std::isnan(veltrane::exp_rn(nan)));
}

}  // namespace
