// The coefficient set against correctly rounded values computed
// independently at high precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "coefficients.h"

namespace {

using veltrane::Poles;

// Comparing words instead of doubles makes EXPECT_EQ exact where == is not: it tells -0 from +0,
// and a result one unit off in the last place fails.
std::uint64_t bits(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// A row holds doubles as their IEEE 754 words, so no decimal conversion can round them. The rows
// also check each other: c3 is -(a1 * a1), and squaring the decay halves the period, so c3 of
// period 20 is a1 of period 10 with the sign bit set (0xbfe4... against 0x3fe4...).
struct Expected {
    std::int32_t period;
    std::uint64_t a1, c2, c3, smoother_c1, highpass_c1;
};

// a1, c2, c3, c1 of SuperSmoother, c1 of HighPass and Veltrane.
constexpr Expected kTable[] = {
    {1, 0x3f881ad3c137a9be, 0xbf79bc06314906cd, 0xbf2228541f66b9ae, 0x3ff01a4d48d2443d, 0x3fcfcdaa78df645e},
    {2, 0x3fbbc5f3b0537da3, 0xbfc0d0994e969624, 0xbf881ad3c137a9be, 0x3ff24a48d1554217, 0x3fcc2c44fb5f391e},
    {3, 0x3fcd1dbe3f3919fb, 0x3fa4f2f4cd3afccf, 0xbfaa7e0477d525d9, 0x3ff02c587d54d148, 0x3fd17b87ca288115},
    {10, 0x3fe485b974ec5dd9, 0x3ff287d3d93e97e1, 0xbfda52ad47ec6767, 0x3fd0335de2f207e3, 0x3fe48e3f959cd8dd},
    {20, 0x3fe9a05fd06c51d1, 0x3ff8ff3772080645, 0xbfe485b974ec5dd9, 0x3fb43a5486e28a78, 0x3fe9a10a163f1a98},
    {48, 0x3fed2be303093703, 0x3ffd0beddf5af2ad, 0xbfea97c7a5e34f8c, 0x3f8ffaf9cb5a8c80, 0x3fed2be8d9264d39},
    {100000, 0x3fefffa2d79b0f5d, 0x3fffffa2d71375cf, 0xbfefff45b04551b8, 0x3e30f330d0000000, 0x3fefffa2d79b0f56},
    {2147483647, 0x3feffffffee3b2dc, 0x3ffffffffee3b2dc, 0xbfeffffffdc765b8, 0x0000000000000000, 0x3feffffffee3b2dc},
    {-1, 0x40553d9733b61b78, 0xc046ad370c402e33, 0xc0bc3299fe3d3561, 0x40bc60f46c55b5bd, 0x409c063f9024b505},
    {-2147483647 - 1, 0x3ff00000008e2692, 0x40000000008e2692, 0xbff00000011c4d24, 0x0000000000000000, 0x3ff00000008e2692},
};

TEST(Coefficients, MatchCorrectlyRoundedTable)
{
    for (const Expected &e : kTable) {
        SCOPED_TRACE(e.period);
        const Poles k = veltrane::poles(e.period);
        EXPECT_EQ(bits(k.a1), e.a1);
        EXPECT_EQ(bits(k.c2), e.c2);
        EXPECT_EQ(bits(k.c3), e.c3);
        // Both c1 functions take the poles already rounded to double, so their cancellation is
        // part of the expected bits. At period 2147483647, 1 - c2 - c3 cancels completely and c1
        // must be +0.
        EXPECT_EQ(bits(veltrane::smoother_c1(k)), e.smoother_c1);
        EXPECT_EQ(bits(veltrane::highpass_c1(k)), e.highpass_c1);
    }
}

TEST(Coefficients, PeriodZeroGivesZeroDecayAndNaN)
{
    const Poles k = veltrane::poles(0);
    EXPECT_EQ(bits(k.a1), 0u);                      // exp(-inf) = +0
    EXPECT_TRUE(std::isnan(k.c2));                  // cos(+inf)
    // Compared as bits because -0 == +0 would let a lost sign through; the NaNs are tested by
    // class, since their sign and payload may differ between targets.
    EXPECT_EQ(bits(k.c3), 0x8000000000000000u);     // (-0) * (+0) = -0
    EXPECT_TRUE(std::isnan(veltrane::smoother_c1(k)));
    EXPECT_TRUE(std::isnan(veltrane::highpass_c1(k)));
}

// c1 + c2 + c3 = 1 for the smoother up to the rounding of the three terms,
// so a constant series keeps its level.
TEST(Coefficients, SmootherWeightsSumToOne)
{
    for (std::int32_t p : {1, 2, 3, 4, 5, 7, 10, 14, 20, 48, 100, 1000, 65536, 2147483647,
                           -1, -2, -10, -1000, -2147483647 - 1}) {
        SCOPED_TRACE(p);
        const Poles k = veltrane::poles(p);
        const double c1 = veltrane::smoother_c1(k);
        // The terms can be far larger than their sum, so the tolerance grows with them. At period
        // -1 they are about 7264.96, -45.35 and -7218.60: the scale is near 14529 and the
        // tolerance near 1.3e-11, where a bare 4 epsilon would lie below the rounding of a single
        // term.
        const double scale = std::fabs(c1) + std::fabs(k.c2) + std::fabs(k.c3);
        EXPECT_NEAR((c1 + k.c2) + k.c3, 1.0, 4 * std::numeric_limits<double>::epsilon() * scale);
    }
}

}  // namespace
