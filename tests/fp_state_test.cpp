// The FP-state guard itself (src/core/fp_state.h), on the target's own
// registers: inside it the library's state holds whatever the caller set,
// and the caller's state comes back exactly, flags included.  These checks
// do not depend on how faithfully an emulator carries out flush-to-zero or
// traps: they read the registers.  The arithmetic inside shows the state at
// work where the target (or its emulator) implements it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "fp_control.h"
#include "fp_state.h"

#if VELTRANE_TEST_FP_CONTROL

namespace {

using veltrane_test::FpControl;
using veltrane_test::HostileFp;
using veltrane_test::kHostileFp;
using veltrane_test::kLibraryFp;

std::uint64_t bits(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

std::uint32_t bits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// What the guard's state computes, on operands the compiler cannot see.
struct Probe {
    std::uint64_t subnormal_double;   // 2^-1060 * 1: kept, not flushed
    std::uint32_t subnormal_float;    // 2^-140f * 1: kept, not flushed
    std::uint64_t above_half;         // 1 + 0.75 ulp: to nearest, 1 + ulp
    std::uint64_t below_half;         // 1 + 0.25 ulp: to nearest, 1
    std::uint64_t nan_payload;        // NaN operand's payload kept (no default NaN)
};

Probe probe()
{
    volatile double tiny = 0x1p-1060, one = 1.0, three_quarters = 0x1.8p-53, quarter = 0x1p-54;
    volatile float tiny_f = 0x1p-140f, one_f = 1.0f;
    const std::uint64_t payload_bits = 0x7FF8000000000123u;
    double payload;
    std::memcpy(&payload, &payload_bits, sizeof payload);
    volatile double nan = payload;
    Probe p;
    p.subnormal_double = bits(tiny * one);
    p.subnormal_float = bits(tiny_f * one_f);
    p.above_half = bits(one + three_quarters);
    p.below_half = bits(one + quarter);
    p.nan_payload = bits(nan + one);
    return p;
}

TEST(FpState, HoldsTheLibraryStateAndRestoresTheCallers)
{
    const FpControl saved = veltrane_test::read_fp_control();
    for (const HostileFp &h : kHostileFp) {
        SCOPED_TRACE(h.name);
        veltrane_test::write_fp_control(h.state);
        const FpControl as_set = veltrane_test::read_fp_control();
        FpControl inside;
        Probe p;
        {
            const veltrane::FpState guard;
            inside = veltrane_test::read_fp_control();
            p = probe();  // raises the inexact flag, and traps nothing
        }
        const FpControl after = veltrane_test::read_fp_control();
        veltrane_test::write_fp_control(saved);

        EXPECT_NE(as_set, kLibraryFp) << "the hostile state did not take: "
                                      << veltrane_test::describe(as_set);
        EXPECT_EQ(inside.control, kLibraryFp.control) << veltrane_test::describe(inside);
        EXPECT_EQ(after, as_set) << "set " << veltrane_test::describe(as_set) << ", after "
                                 << veltrane_test::describe(after);
        EXPECT_EQ(p.subnormal_double, 0x0000000000004000u);  // 2^-1060 = 2^14 * 2^-1074
        EXPECT_EQ(p.subnormal_float, 0x00000200u);           // 2^-140 = 2^9 * 2^-149
        EXPECT_EQ(p.above_half, 0x3FF0000000000001u);        // 1 + 2^-52
        EXPECT_EQ(p.below_half, 0x3FF0000000000000u);        // 1
        EXPECT_EQ(p.nan_payload, 0x7FF8000000000123u);
    }
}

// A caller already in the library's state keeps it, flags included.
TEST(FpState, CallerInTheLibraryStateKeepsIt)
{
    const FpControl saved = veltrane_test::read_fp_control();
    veltrane_test::write_fp_control(kLibraryFp);
    {
        const veltrane::FpState guard;
        probe();
    }
    const FpControl after = veltrane_test::read_fp_control();
    veltrane_test::write_fp_control(saved);
    EXPECT_EQ(after, kLibraryFp) << veltrane_test::describe(after);
}

}  // namespace

#endif
