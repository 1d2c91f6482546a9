// Strict IEEE double arithmetic in the source itself, whatever the flags of
// the build that compiles it.
//
// Every result of the library is defined one rounded operation at a time.
// Two things can break that in a build of someone else's (a project that
// compiles these sources with its own flags):
//
//  - Contraction: a*b + c computed as one fused multiply-add, rounded once
//    where the formulas round twice.  GCC contracts by default in C++
//    (-ffp-contract=fast), clang within an expression, on every target with
//    FMA (x86-64-v3, aarch64, s390x).  In the double-double kernels that is
//    not a last-bit matter: Dekker's product and Veltkamp's split are exact
//    only with two roundings, and a fused split makes exp and cos miss the
//    correctly rounded result.  The pragmas do not hold: GCC 12 ignores
//    `#pragma STDC FP_CONTRACT OFF`, and clang 14 obeys it except under
//    -ffp-contract=fast; GCC's optimize("fp-contract=off") attribute is
//    ignored by clang and keeps GCC from inlining such a function into a
//    caller without it.  So every product of the exact code is made by
//    prod() below, and every doubling by twice(), which hand the rounded
//    result through an empty asm statement that claims to change it: the
//    compiler has to keep it as a value of its own and cannot fuse the
//    operation with the addition that uses it.  The asm emits no
//    instruction.
//
//  - Arithmetic that no source can repair: fast-math and its parts
//    (reassociation, reciprocals, unsigned zeros, no NaN) and x87
//    arithmetic on 32-bit x86 (a 64-bit mantissa, rounded twice).  GCC
//    defines a macro for each part, and such a build stops here with a
//    message that says why.  Clang 14 defines them only for -ffast-math
//    and -ffinite-math-only: -fassociative-math, -freciprocal-math,
//    -fno-signed-zeros, -fno-honor-nans, -fno-honor-infinities,
//    -funsafe-math-optimizations and -ffast-math -fno-finite-math-only
//    pass here unseen.  The CMake build catches them at configure time,
//    by their effect on a probe program (cmake/numeric_regime_probe.cpp);
//    a build of these sources with clang and flags of its own has to
//    leave them out itself, as a check at run time would take global
//    state the exports must not have (it can compile the probe with its
//    flags, -O2 and -I src/core, and run it: it names each rewrite it
//    finds).
#ifndef VELTRANE_STRICT_FP_H
#define VELTRANE_STRICT_FP_H

// One message, the first that applies: -ffast-math defines them all.
#if defined(__FAST_MATH__)
#  error "Veltrane computes in strict IEEE arithmetic: compile it without -ffast-math"
#elif defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#  error "Veltrane computes with NaN and infinities: compile it without -ffinite-math-only"
#elif defined(__ASSOCIATIVE_MATH__)
#  error "Veltrane rounds each operation in the order written: compile it without -fassociative-math (or -funsafe-math-optimizations)"
#elif defined(__RECIPROCAL_MATH__)
#  error "Veltrane rounds each quotient once: compile it without -freciprocal-math (or -funsafe-math-optimizations)"
#elif defined(__NO_SIGNED_ZEROS__)
#  error "Veltrane keeps the sign of zero: compile it without -fno-signed-zeros (or -funsafe-math-optimizations)"
#endif
#if defined(_MSC_VER) && defined(_M_FP_FAST)
#  error "Veltrane computes in strict IEEE arithmetic: compile it with /fp:precise, not /fp:fast"
#endif
#if defined(__GNUC__)
#  if defined(__i386__) && !defined(__SSE2_MATH__)
#    error "On 32-bit x86 Veltrane needs SSE2 arithmetic, not x87: compile with -msse2 -mfpmath=sse"
#  endif
#elif defined(_MSC_VER)
#  if defined(_M_IX86) && (!defined(_M_IX86_FP) || _M_IX86_FP < 2)
#    error "On 32-bit x86 Veltrane needs SSE2 arithmetic, not x87: compile with /arch:SSE2"
#  endif
#endif

namespace veltrane {

// WebAssembly's only fused multiply-adds are the relaxed SIMD proposal's
// (f32x4/f64x2.relaxed_madd), and "relaxed" means the engine may fuse or
// not, so their bits differ from one engine to the next.  The sources are
// built for WebAssembly without them (web/CMakeLists.txt: -mcpu=mvp).
#if defined(__wasm_relaxed_simd__)
#  error "Veltrane rounds each product once: build for WebAssembly without -mrelaxed-simd"
#endif

// v as it is: an empty asm statement that claims to change v, so the
// compiler cannot see how v was made, and cannot fuse that operation with
// the one that uses v.  The constraint keeps v in a register of the FP
// unit ("x": SSE, "v": any of AVX-512's 32, "w": the aarch64 FP/SIMD
// registers, "f": s390x), where it already is; elsewhere it goes through
// memory, slower and just as opaque.
// On WebAssembly "r" is a local of v's own type (f32 or f64): the asm
// becomes local.set and local.get of that local, which the engines'
// compilers fold away (the recursions run at the native speed per sample:
// docs/web.md), where "m" stored and reloaded each product through linear
// memory (four to seven a sample, about 1.6 times the native time).  With
// relaxed SIMD refused above, no WebAssembly instruction can fuse a product anyway; the barrier
// stays, at no cost, so that a later feature set with a fused multiply-add
// could not fuse these either.
// Compilers other than GCC and clang rely on the build's flags.
template <class T>
inline T opaque(T v)
{
#if defined(__GNUC__)
#  if (defined(__x86_64__) || defined(__i386__)) && defined(__AVX512F__)
    __asm__("" : "+v"(v));  // any of the 32 registers, not only the first 16
#  elif defined(__x86_64__) || defined(__i386__)
    __asm__("" : "+x"(v));
#  elif defined(__aarch64__)
    __asm__("" : "+w"(v));
#  elif defined(__s390__)
    __asm__("" : "+f"(v));
#  elif defined(__wasm__)
    __asm__("" : "+r"(v));
#  else
    __asm__("" : "+m"(v));
#  endif
#endif
    return v;
}

// a * b, rounded once, never fused with the addition or subtraction it
// feeds.
inline double prod(double a, double b) { return opaque(a * b); }

// a + a, rounded once.  Compilers rewrite it as 2 * a, which they may then
// fuse like any product: x0 - (x1 + x1) in float became one fnmadd on
// x86-64-v3, which does not overflow where the float sum does.
inline float twice(float a) { return opaque(a + a); }
inline double twice(double a) { return opaque(a + a); }

}  // namespace veltrane

#endif
