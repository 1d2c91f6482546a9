// Differential fuzz target: the four exported filters against the plain
// reference of the test tree, compared as bits.
//
// Input layout (little-endian), shorter inputs padded with zero bytes:
//   byte  0      caller's floating-point state (see set_caller_state)
//   bytes 1..4   first period, any int32
//   bytes 5..8   second period, any int32 (SuperSmoother, BandPass)
//   bytes 9..12  count: a negative value is passed as it is, any other is
//                taken modulo (number of samples + 1)
//   bytes 13..   the series: float bit patterns, 4 bytes each
//
// For each filter the target checks, against the reference computed with
// separate arrays:
//   - separate arrays: the input in a heap block of exactly count samples
//     (AddressSanitizer catches a read past it), the output between guard
//     words that must keep their pattern (nothing written outside
//     output[0..count-1], nothing at all for count <= 0);
//   - in place: the same bits in the same guarded block;
//   - every output matches bit for bit, a computed NaN (0x7FC00000 on both
//     sides) included;
//   - the call computes in its own FP state whatever the caller set
//     (rounding mode, flush to zero, unmasked exceptions) and restores the
//     caller's state exactly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <xmmintrin.h>

#include "plain_reference.h"
#include "sample_bits.h"
#include "veltrane.h"

namespace {

constexpr std::int32_t kGuard = 8;               // guard words each side
constexpr std::uint32_t kGuardBits = 0x7FA5A5A5u;  // a signalling NaN, unlikely output
constexpr std::size_t kHeader = 13;

using veltrane_test::bits;

[[noreturn]] void fail(const char *what, const char *filter, std::int32_t index,
                       std::uint32_t got, std::uint32_t want)
{
    std::fprintf(stderr, "%s: %s at index %d: got 0x%08X, want 0x%08X\n", filter, what,
                 index, got, want);
    std::abort();
}

// MXCSR from one byte: bits 0-1 rounding control, bit 2 flush to zero,
// bit 3 denormals are zero, bit 4 unmask every exception, bits 5-7 set
// status flags the call must leave as they are.
unsigned caller_mxcsr(std::uint8_t b)
{
    unsigned m = 0x1F80u;                         // all masked, nearest
    m |= static_cast<unsigned>(b & 3u) << 13;     // RC
    if (b & 4u)
        m |= 1u << 15;                            // FTZ
    if (b & 8u)
        m |= 1u << 6;                             // DAZ
    if (b & 16u)
        m &= ~0x1F80u;                            // unmask all six
    m |= (static_cast<unsigned>(b) >> 5) & 7u;    // IE, DE, ZE flags
    return m;
}

struct Case {
    const float *series;
    std::int32_t n;       // samples in the series
    std::int32_t count;   // passed to the filter
    std::int32_t p1, p2;
    unsigned mxcsr;
};

using Call = void (*)(const float *in, const Case &c, float *out);

void run_veltrane(const float *in, const Case &c, float *out) { Veltrane(in, c.p1, c.count, out); }
void run_smoother(const float *in, const Case &c, float *out) { SuperSmoother(in, c.p2, c.count, out); }
void run_high_pass(const float *in, const Case &c, float *out) { HighPass(in, c.p1, c.count, out); }
void run_band_pass(const float *in, const Case &c, float *out) { BandPass(in, c.p1, c.p2, c.count, out); }

void ref_veltrane(const float *in, const Case &c, float *out) { plain_reference::veltrane(in, c.p1, c.count, out); }
void ref_smoother(const float *in, const Case &c, float *out) { plain_reference::super_smoother(in, c.p2, c.count, out); }
void ref_high_pass(const float *in, const Case &c, float *out) { plain_reference::high_pass(in, c.p1, c.count, out); }
void ref_band_pass(const float *in, const Case &c, float *out) { plain_reference::band_pass(in, c.p1, c.p2, c.count, out); }

struct Filter {
    const char *name;
    Call library;
    Call reference;
};

constexpr Filter kFilters[] = {
    {"Veltrane", run_veltrane, ref_veltrane},
    {"SuperSmoother", run_smoother, ref_smoother},
    {"HighPass", run_high_pass, ref_high_pass},
    {"BandPass", run_band_pass, ref_band_pass},
};

// The library call under the caller's state; that state must come back.
void call_as_host(const Filter &f, const float *in, const Case &c, float *out)
{
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(c.mxcsr);
    f.library(in, c, out);
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    if (after != c.mxcsr)
        fail("caller's FP state not restored", f.name, -1, after, c.mxcsr);
}

// A block of count samples with kGuard guard words on each side.
struct Guarded {
    std::vector<float> block;
    std::int32_t size;

    explicit Guarded(std::int32_t count) : size(count > 0 ? count : 0)
    {
        block.resize(static_cast<std::size_t>(size + 2 * kGuard));
        float g;
        std::memcpy(&g, &kGuardBits, sizeof g);
        for (float &v : block)
            v = g;
    }
    float *data() { return block.data() + kGuard; }

    void check_guards(const char *filter) const
    {
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(block.size()); ++i) {
            if (i >= kGuard && i < kGuard + size)
                continue;
            const std::uint32_t b = bits(block[static_cast<std::size_t>(i)]);
            if (b != kGuardBits)
                fail("write outside the output", filter, i - kGuard, b, kGuardBits);
        }
    }
};

void compare(const char *filter, const float *got, const std::vector<float> &want)
{
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(want.size()); ++i) {
        const std::uint32_t g = bits(got[i]);
        const std::uint32_t w = bits(want[static_cast<std::size_t>(i)]);
        if (!veltrane_test::sample_matches(static_cast<std::size_t>(i), g, w))
            fail("differs from the reference", filter, i, g, w);
    }
}

void check(const Filter &f, const Case &c)
{
    const std::int32_t m = c.count > 0 ? c.count : 0;

    std::vector<float> want(static_cast<std::size_t>(m));
    f.reference(c.series, c, want.data());

    // Separate arrays: the input in a block of exactly m samples.
    const std::unique_ptr<float[]> input(new float[static_cast<std::size_t>(m)]);
    if (m > 0)
        std::memcpy(input.get(), c.series, static_cast<std::size_t>(m) * sizeof(float));
    Guarded apart(c.count);
    call_as_host(f, input.get(), c, apart.data());
    apart.check_guards(f.name);
    compare(f.name, apart.data(), want);
    if (m > 0 && std::memcmp(input.get(), c.series, static_cast<std::size_t>(m) * sizeof(float)) != 0)
        fail("input written", f.name, -1, 0, 0);

    // In place.
    Guarded same(c.count);
    if (m > 0)
        std::memcpy(same.data(), c.series, static_cast<std::size_t>(m) * sizeof(float));
    call_as_host(f, same.data(), c, same.data());
    same.check_guards(f.name);
    compare(f.name, same.data(), want);
}

std::int32_t int32_at(const std::uint8_t *p)
{
    std::uint32_t u = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    std::int32_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::uint8_t header[kHeader] = {};
    std::memcpy(header, data, size < kHeader ? size : kHeader);
    const std::size_t body = size > kHeader ? size - kHeader : 0;
    if (body / sizeof(float) > 1u << 20)
        return 0;

    const std::int32_t n = static_cast<std::int32_t>(body / sizeof(float));
    std::vector<float> series(static_cast<std::size_t>(n));
    if (n > 0)
        std::memcpy(series.data(), data + kHeader, static_cast<std::size_t>(n) * sizeof(float));

    Case c;
    c.series = series.data();
    c.n = n;
    c.mxcsr = caller_mxcsr(header[0]);
    c.p1 = int32_at(header + 1);
    c.p2 = int32_at(header + 5);
    const std::int32_t raw = int32_at(header + 9);
    c.count = raw < 0 ? raw : static_cast<std::int32_t>(static_cast<std::uint32_t>(raw) %
                                                        static_cast<std::uint32_t>(n + 1));
    for (const Filter &f : kFilters)
        check(f, c);
    return 0;
}
