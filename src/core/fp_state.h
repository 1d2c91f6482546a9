// Floating-point state of a call: the caller's state is saved on entry,
// replaced by the library's, and put back on exit.
//
// The library's state is round-to-nearest, subnormals kept (no flush to
// zero of inputs or results), IEEE NaN handling and every exception masked,
// so that a host which set another rounding mode or flush-to-zero gets the
// same bits as every other host, and a host which unmasked exceptions never
// traps inside a call (period 0 makes NaN on purpose; a negative period
// overflows).  Restoring the whole state also puts back the caller's status
// flags, so a call leaves no trace in them.
//
// Each target's control register is read and written directly, as the
// standard environment (feholdexcept, fesetround) leaves controls of its
// own untouched, flush-to-zero on aarch64 among them.
#ifndef VELTRANE_FP_STATE_H
#define VELTRANE_FP_STATE_H

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#  include <xmmintrin.h>
#  define VELTRANE_FP_MXCSR 1
#elif defined(__aarch64__) && defined(__GNUC__)
#  define VELTRANE_FP_FPCR 1
#elif defined(__s390x__) && defined(__GNUC__)
#  define VELTRANE_FP_FPC 1
#else
#  include <cfenv>
#endif

namespace veltrane {

#if VELTRANE_FP_MXCSR

// All double and float arithmetic of the library is SSE (on 32-bit x86 too:
// strict_fp.h refuses x87 arithmetic), so MXCSR is the whole state.
// 0x1F80: the six exception masks (bits 7-12) set, rounding control
// (bits 13-14) 00 = to nearest, FTZ (bit 15) and DAZ (bit 6) clear, status
// flags (bits 0-5) clear.  One stmxcsr and one ldmxcsr each way.
constexpr unsigned kLibraryMxcsr = 0x1F80u;

class FpState {
public:
    FpState() : saved_(_mm_getcsr()) { _mm_setcsr(kLibraryMxcsr); }
    ~FpState() { _mm_setcsr(saved_); }
    FpState(const FpState &) = delete;
    FpState &operator=(const FpState &) = delete;

private:
    unsigned saved_;
};

#elif VELTRANE_FP_FPCR

// aarch64: FPCR holds every control, FPSR the cumulative flags.  The
// library's FPCR is 0, the IEEE default of every field:
//   bits 22-23 RMode   00 round to nearest, ties to even
//   bit 24     FZ      0  no flush to zero (single and double)
//   bit 19     FZ16    0  no flush to zero (half precision)
//   bit 0      FIZ     0  subnormal inputs not flushed (FEAT_AFP)
//   bit 25     DN      0  NaN operands propagate (no default NaN)
//   bit 1      AH      0  standard handling of NaN signs, min/max and
//                         flushing (FEAT_AFP)
//   bit 2      NEP     0  scalar results clear the rest of the vector
//                         register (FEAT_AFP; no value depends on it)
//   bits 8-12, 15      0  no exception trapped (IOE DZE OFE UFE IXE, IDE)
//   bit 26     AHP     0  IEEE half precision
// Fields a core does not have read as zero and ignore writes.  FPCR is
// written only when it differs, as a write may wait for the FP pipeline to
// drain; the caller's FPCR and FPSR are put back exactly.
constexpr std::uint64_t kLibraryFpcr = 0;

inline std::uint64_t read_fpcr()
{
    std::uint64_t v;
    __asm__ volatile("mrs %0, fpcr" : "=r"(v) : : "memory");
    return v;
}
inline void write_fpcr(std::uint64_t v) { __asm__ volatile("msr fpcr, %0" : : "r"(v) : "memory"); }
inline std::uint64_t read_fpsr()
{
    std::uint64_t v;
    __asm__ volatile("mrs %0, fpsr" : "=r"(v) : : "memory");
    return v;
}
inline void write_fpsr(std::uint64_t v) { __asm__ volatile("msr fpsr, %0" : : "r"(v) : "memory"); }

class FpState {
public:
    FpState() : fpcr_(read_fpcr()), fpsr_(read_fpsr())
    {
        if (fpcr_ != kLibraryFpcr)
            write_fpcr(kLibraryFpcr);
    }
    ~FpState()
    {
        if (fpcr_ != kLibraryFpcr)
            write_fpcr(fpcr_);
        write_fpsr(fpsr_);
    }
    FpState(const FpState &) = delete;
    FpState &operator=(const FpState &) = delete;

private:
    std::uint64_t fpcr_, fpsr_;
};

#elif VELTRANE_FP_FPC

// s390x: the FPC register holds controls and flags together (bit 0 is the
// most significant):
//   bits 0-4   IEEE exception masks (invalid, divide by zero, overflow,
//              underflow, inexact): a set mask traps
//   bits 8-12  IEEE flags
//   bits 16-23 data-exception code
//   bits 25-27 DFP rounding mode, bits 29-31 BFP rounding mode (000: to
//              nearest, ties to even)
// The library's FPC is 0: nothing trapped, no flag, round to nearest.
// There is no flush-to-zero mode.  efpc and sfpc save and set it.
constexpr std::uint32_t kLibraryFpc = 0;

inline std::uint32_t read_fpc()
{
    std::uint32_t v;
    __asm__ volatile("efpc %0" : "=d"(v) : : "memory");
    return v;
}
inline void write_fpc(std::uint32_t v) { __asm__ volatile("sfpc %0" : : "d"(v) : "memory"); }

class FpState {
public:
    FpState() : saved_(read_fpc()) { write_fpc(kLibraryFpc); }
    ~FpState() { write_fpc(saved_); }
    FpState(const FpState &) = delete;
    FpState &operator=(const FpState &) = delete;

private:
    std::uint32_t saved_;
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
