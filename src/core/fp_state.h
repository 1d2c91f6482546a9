// Floating-point state of a call: the caller's state is saved on entry,
// replaced by the library's, and put back on exit.
//
// The library's state is round-to-nearest, subnormals kept (no flush to
// zero, no denormals-are-zero) and every exception masked, so that a host
// which set another rounding mode or FTZ/DAZ gets the same bits as every
// other host, and a host which unmasked exceptions never traps inside a
// call (period 0 makes NaN on purpose; a negative period overflows).
// Restoring the whole state also puts back the caller's status flags, so a
// call leaves no trace in them.
#ifndef VELTRANE_FP_STATE_H
#define VELTRANE_FP_STATE_H

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#  include <xmmintrin.h>
#  define VELTRANE_FP_MXCSR 1
#else
#  include <cfenv>
#endif

namespace veltrane {

#if VELTRANE_FP_MXCSR

// All double and float arithmetic of the library is SSE, so MXCSR is the
// whole state.  0x1F80: the six exception masks (bits 7-12) set, rounding
// control (bits 13-14) 00 = to nearest, FTZ (bit 15) and DAZ (bit 6) clear,
// status flags (bits 0-5) clear.  One stmxcsr and one ldmxcsr each way.
class FpState {
public:
    FpState() : saved_(_mm_getcsr()) { _mm_setcsr(0x1F80u); }
    ~FpState() { _mm_setcsr(saved_); }
    FpState(const FpState &) = delete;
    FpState &operator=(const FpState &) = delete;

private:
    unsigned saved_;
};

#else

// Elsewhere, the standard environment: feholdexcept saves it, clears the
// flags and masks every exception; fesetenv puts it back.
class FpState {
public:
    FpState()
    {
        std::feholdexcept(&saved_);
        std::fesetround(FE_TONEAREST);
    }
    ~FpState() { std::fesetenv(&saved_); }
    FpState(const FpState &) = delete;
    FpState &operator=(const FpState &) = delete;

private:
    std::fenv_t saved_;
};

#endif

}  // namespace veltrane

#endif
