// The target's floating-point control and status registers as a test reads
// and sets them, the state the library computes in (src/core/fp_state.h
// sets it), and hostile states that a host may leave in them: every control
// that changes results or traps set away from its default, and status flags
// already raised.
#ifndef VELTRANE_TESTS_FP_CONTROL_H
#define VELTRANE_TESTS_FP_CONTROL_H

#include <cstdint>
#include <cstdio>
#include <string>

#if defined(__SSE2__) || defined(_M_X64)
#  include <xmmintrin.h>
#  define VELTRANE_TEST_FP_CONTROL 1
#elif (defined(__aarch64__) || defined(__s390x__)) && defined(__GNUC__)
#  define VELTRANE_TEST_FP_CONTROL 1
#endif

namespace veltrane_test {

struct FpControl {
    std::uint64_t control;  // MXCSR (x86), FPCR (aarch64), FPC (s390x)
    std::uint64_t status;   // FPSR (aarch64); 0 where the flags are in `control`
};

inline bool operator==(const FpControl &a, const FpControl &b)
{
    return a.control == b.control && a.status == b.status;
}

inline bool operator!=(const FpControl &a, const FpControl &b) { return !(a == b); }

inline std::string describe(const FpControl &s)
{
    char text[64];
    std::snprintf(text, sizeof text, "control 0x%08llx, status 0x%08llx",
                  static_cast<unsigned long long>(s.control),
                  static_cast<unsigned long long>(s.status));
    return text;
}

struct HostileFp {
    const char *name;
    FpControl state;
};

#if defined(__SSE2__) || defined(_M_X64)

inline FpControl read_fp_control() { return {_mm_getcsr(), 0}; }
inline void write_fp_control(const FpControl &s) { _mm_setcsr(static_cast<unsigned>(s.control)); }

// MXCSR: flags 0-5, DAZ 6, masks 7-12, rounding 13-14, FTZ 15.
constexpr FpControl kLibraryFp = {0x1F80, 0};
constexpr HostileFp kHostileFp[] = {
    // FTZ (0x8000), DAZ (0x0040), rounding toward zero (0x6000), every
    // mask clear, the precision flag (0x0020) raised.
    {"ftz daz toward zero, unmasked, flag raised", {0x8000 | 0x0040 | 0x6000 | 0x0020, 0}},
    // Every mask set (0x1F80), rounding up (0x4000), FTZ and DAZ.
    {"ftz daz upward", {0x1F80 | 0x4000 | 0x8000 | 0x0040, 0}},
    // Every mask set, rounding down (0x2000).
    {"downward", {0x1F80 | 0x2000, 0}},
};

#elif defined(__aarch64__) && defined(__GNUC__)

inline FpControl read_fp_control()
{
    FpControl s;
    __asm__ volatile("mrs %0, fpcr" : "=r"(s.control));
    __asm__ volatile("mrs %0, fpsr" : "=r"(s.status));
    return s;
}
inline void write_fp_control(const FpControl &s)
{
    __asm__ volatile("msr fpcr, %0" : : "r"(s.control));
    __asm__ volatile("msr fpsr, %0" : : "r"(s.status));
}

// FPCR: FIZ 0, AH 1, NEP 2, trap enables 8-12 and 15, FZ16 19, RMode
// 22-23, FZ 24, DN 25.  FPSR: IOC 0, DZC 1, OFC 2, UFC 3, IXC 4, IDC 7.
// Fields the core lacks (trap enables on most cores, FIZ, AH and NEP
// without FEAT_AFP) read back as zero: the tests compare with the state as
// read back after setting it.
constexpr FpControl kLibraryFp = {0, 0};
constexpr HostileFp kHostileFp[] = {
    // FZ (0x01000000), DN (0x02000000), FZ16 (0x00080000), rounding toward
    // zero (0x00C00000), AH (0x2), FIZ (0x1), every trap enabled (0x9F00);
    // FPSR: inexact (0x10) and input denormal (0x80) raised.
    {"fz dn fz16 ah fiz toward zero, trapping, flags raised", {0x03C89F03, 0x90}},
    // FZ, rounding up (0x00400000).
    {"fz upward", {0x01400000, 0}},
    // Rounding down (0x00800000), FIZ and AH alone.
    {"fiz ah downward", {0x00800003, 0}},
};

#elif defined(__s390x__) && defined(__GNUC__)

inline FpControl read_fp_control()
{
    std::uint32_t v;
    __asm__ volatile("efpc %0" : "=d"(v));
    return {v, 0};
}
inline void write_fp_control(const FpControl &s)
{
    const std::uint32_t v = static_cast<std::uint32_t>(s.control);
    __asm__ volatile("sfpc %0" : : "d"(v));
}

// FPC (bit 0 the most significant): masks 0-4 (0xF8000000), flags 8-12
// (0x00F80000), DFP rounding 25-27 (0x70), BFP rounding 29-31 (0x7).
constexpr FpControl kLibraryFp = {0, 0};
constexpr HostileFp kHostileFp[] = {
    // Every exception trapped, the inexact flag (0x00080000) raised, BFP
    // rounding toward zero (1), DFP rounding toward zero (0x10).
    {"trapping toward zero, flag raised", {0xF8080011, 0}},
    // BFP rounding up (2).
    {"upward", {0x2, 0}},
    // BFP rounding to prepare for shorter precision (7), overflow and
    // underflow trapped (0x30000000).
    {"prepare for shorter precision, trapping", {0x30000007, 0}},
};

#endif

}  // namespace veltrane_test

#endif
