// What the state and snapshot tests share besides the cases: a state made
// for a case, the comparison of outputs as bits, and a hostile caller
// floating-point state.
#ifndef VELTRANE_TESTS_STATE_SUPPORT_H
#define VELTRANE_TESTS_STATE_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "state_cases.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#  include <xmmintrin.h>
#  define STATE_TEST_MXCSR 1
#endif

namespace state_test {

inline veltrane_state made(const Case &c)
{
    veltrane_state s;
    EXPECT_EQ(veltrane_state_init(&s, c.filter, c.period, c.ss_period), VELTRANE_OK);
    return s;
}

inline std::string hex(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
    return text;
}

// The outputs have exactly the expected bits: seeds as copied, a computed
// NaN as the export stores it.
inline ::testing::AssertionResult same_bits(const std::vector<float> &expected,
                                            const std::vector<float> &actual)
{
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << "length " << actual.size();
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (bits(expected[i]) != bits(actual[i]))
            return ::testing::AssertionFailure() << "index " << i << ": got " << hex(bits(actual[i]))
                                                 << ", expected " << hex(bits(expected[i]));
    return ::testing::AssertionSuccess();
}

#if STATE_TEST_MXCSR
// A caller's FP state, as hostile as it gets: FTZ (bit 15), DAZ (bit 6),
// rounding toward zero (bits 13-14 = 11), every exception unmasked (bits
// 7-12 clear) and the precision flag (bit 5) raised.  On 32-bit x86 the
// x87 control word too: every exception unmasked (bits 0-5 clear), 64-bit
// precision (bits 8-9 = 11), toward zero (bits 10-11 = 11): 0x0F00.  Only
// library calls and integer work may run while it is set.
constexpr unsigned kHostileMxcsr = 0x8000u | 0x0040u | 0x6000u | 0x0020u;
constexpr std::uint16_t kHostileX87 = 0x0F00;

struct FpSeen {
    unsigned mxcsr;
    std::uint16_t x87_control, x87_status;
};

inline FpSeen read_fp()
{
    FpSeen s{_mm_getcsr(), 0, 0};
#  if defined(__i386__)
    __asm__ volatile("fnstcw %0" : "=m"(s.x87_control));
    __asm__ volatile("fnstsw %0" : "=m"(s.x87_status));
#  endif
    return s;
}

// Sets the hostile state for its lifetime; `after` is what the caller's
// state was when it ended, before the saved one is put back.
class Hostile {
public:
    Hostile() : saved_(read_fp())
    {
#  if defined(__i386__)
        __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(kHostileX87));
#  endif
        _mm_setcsr(kHostileMxcsr);
        before_ = read_fp();
    }
    ~Hostile() { end(); }
    // Ends it: the state as the calls left it, then the saved one back.
    FpSeen end()
    {
        if (!ended_) {
            after_ = read_fp();
            _mm_setcsr(saved_.mxcsr);
#  if defined(__i386__)
            __asm__ volatile("fnclex\n\tfldcw %0" : : "m"(saved_.x87_control));
#  endif
            ended_ = true;
        }
        return after_;
    }
    const FpSeen &before() const { return before_; }

private:
    FpSeen saved_, before_{}, after_{};
    bool ended_ = false;
};

// The calls gave the caller's state back as they found it.
inline ::testing::AssertionResult untouched(const FpSeen &before, const FpSeen &after)
{
    // x87 status: exception flags (bits 0-5), stack fault (6), error
    // summary (7), stack top (11-13); the condition codes may change.
    const std::uint16_t kept = 0x38FF;
    if (after.mxcsr == before.mxcsr && after.x87_control == before.x87_control &&
        (after.x87_status & kept) == (before.x87_status & kept))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "MXCSR " << hex(after.mxcsr) << " (was " << hex(before.mxcsr) << "), x87 control "
           << hex(after.x87_control) << " (was " << hex(before.x87_control) << "), x87 status "
           << hex(after.x87_status) << " (was " << hex(before.x87_status) << ")";
}
#endif

}  // namespace state_test

#endif
