// The numeric regime's probe: does the compiler, with the flags of this
// build, keep to IEEE arithmetic one rounded operation at a time?
//
// GCC says so in macros, which src/core/strict_fp.h (included here) turns
// into compile errors.  Clang 14 defines none for reassociation,
// reciprocals, unsigned zeros or assumed NaN-free and infinity-free
// arithmetic (-fassociative-math, -freciprocal-math, -fno-signed-zeros,
// -fno-honor-nans, -fno-honor-infinities, -funsafe-math-optimizations, or
// -ffast-math -fno-finite-math-only), so this program asks the optimiser
// itself: each check is an expression that one of those licences lets it
// rewrite into a different result.  The operands go through opaque(), so
// the compiler cannot fold them as constants, exactly, before it gets to
// rewrite the expression; the expressions hold no product that
// contraction could fuse.  It prints each rewrite it finds and exits with
// 1, or exits with 0.
//
// cmake/NumericRegime.cmake compiles it at configure time with the build's
// flags and at -O2, and runs it where the target's programs can run;
// tests/CMakeLists.txt builds it as a test, with the flags the library's
// targets get.
#include "strict_fp.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

std::uint64_t bits(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

int faults = 0;

void check(bool kept, const char* what, const char* flags)
{
    if (!kept) {
        std::printf("%s (%s)\n", what, flags);
        ++faults;
    }
}

}  // namespace

int main()
{
    using veltrane::opaque;
    // 2^53 = 0x1p+53 (0x4340000000000000): from here on doubles are 2
    // apart, so 2^53 + 1 is a tie, rounded to the even 2^53.
    const double two53 = opaque(0x1p+53);
    const double one = opaque(1.0);

    // (1 + 2^53) - 2^53 is 2^53 - 2^53 = 0; reassociated, 1 + (2^53 - 2^53)
    // = 1.
    check(bits((one + two53) - two53) == 0,
          "reassociation: (1 + 2^53) - 2^53 gave 1, not 0",
          "-fassociative-math, -funsafe-math-optimizations, -ffast-math");
    // (2^53 + 1) + 1 is 2^53, rounded twice; with the constants combined,
    // 2^53 + 2 (0x4340000000000001).
    check(bits((two53 + 1.0) + 1.0) == 0x4340000000000000,
          "reassociation: (2^53 + 1) + 1 gave 2^53 + 2, not 2^53",
          "-fassociative-math, -funsafe-math-optimizations, -ffast-math");

    // 3 / 10 = 0.29999999999999998890 (0x3FD3333333333333), correctly
    // rounded; as 3 * (1/10), with 1/10 = 0x3FB999999999999A rounded up
    // first, 0.30000000000000004441 (0x3FD3333333333334).
    const double three = opaque(3.0);
    check(bits(three / 10.0) == 0x3FD3333333333333,
          "reciprocal: 3 / 10 computed as 3 * (1/10)",
          "-freciprocal-math, -funsafe-math-optimizations, -ffast-math");

    // -0 + 0 is +0 (0x0000000000000000) in round to nearest; folded as
    // x + 0 = x, -0 (0x8000000000000000).
    const double minus_zero = opaque(-0.0);
    check(bits(minus_zero + 0.0) == 0,
          "signed zeros: -0 + 0 gave -0, not +0",
          "-fno-signed-zeros, -funsafe-math-optimizations, -ffast-math");

    // A NaN is unequal to itself; under assumed NaN-free arithmetic the
    // comparison is folded to false.
    const double nan = opaque(std::numeric_limits<double>::quiet_NaN());
    check(nan != nan,
          "NaN: a NaN compared equal to itself",
          "-ffinite-math-only, -fno-honor-nans, -ffast-math");
    // Likewise a comparison with infinity, folded to false when infinities
    // are assumed away.
    const double inf = opaque(std::numeric_limits<double>::infinity());
    check(inf == std::numeric_limits<double>::infinity(),
          "infinity: an infinity compared unequal to infinity",
          "-ffinite-math-only, -fno-honor-infinities, -ffast-math");

    return faults == 0 ? 0 : 1;
}
