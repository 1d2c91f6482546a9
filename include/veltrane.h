/*
 * veltrane.h: recursive two-pole filters for price series.
 *
 * Every function filters a whole series in one forward pass and returns
 * nothing.  The series is `count` single-precision samples, oldest first
 * (index 0 is the oldest bar).  The output array must have room for `count`
 * samples; the input is only read.
 *
 * Shared behaviour
 *
 *   Period    The filter's period in bars, any 32-bit value; it is not
 *             validated.  It sets the cutoff through one coefficient set:
 *               a1 = exp(-1.414*3.14159 / P)
 *               c2 = cos((1.414*180 / P) * (3.1415926535/180)) * 2*a1
 *               c3 = -a1*a1
 *             Period 0 gives the warm-up samples, then NaN at every later
 *             index.  A negative period puts the poles outside the unit
 *             circle: any variation of the series grows from step to step
 *             and, on a long series, overflows to infinity and then NaN.
 *   Pointers  input and output are float arrays at addresses aligned as
 *             floats (a multiple of 4 bytes), as C gives them; with
 *             count > 0, neither may be NULL.
 *   Count     count <= 0 reads and writes nothing.  Exactly count outputs
 *             are written, each once; nothing past output[count-1].
 *   Warm-up   output[0..3] are seeds, not filtered values: a bit-for-bit
 *             copy of the input for Veltrane and SuperSmoother, +0.0 for
 *             HighPass and BandPass.  The recursion starts at index 4.
 *   In place  output == input is supported and gives exactly the result of
 *             separate arrays: each input sample is read before the output
 *             at its index is written.  Any other overlap of the two
 *             arrays is not supported.
 *   NaN, inf  go through the arithmetic as IEEE values; once a NaN enters
 *             the recursion, every later output is NaN.  Inputs so large
 *             that a single-precision sum of two of them overflows give
 *             infinities and then NaN.  A NaN output from index 4 on is
 *             always 0x7FC00000 (the positive quiet NaN, payload zero),
 *             whatever NaN the input held or the arithmetic made; seeds
 *             keep the input's bits, payloads and signalling NaNs included.
 *   Threads   No global state, no allocation, no lock.  Calls may run
 *             concurrently as long as no call writes an array that another
 *             call reads or writes.
 *   FP state  Each call computes with round-to-nearest, subnormals kept,
 *             IEEE NaN handling and floating-point exceptions masked,
 *             whatever the caller has set (x86 MXCSR: rounding, FTZ, DAZ,
 *             masks; aarch64 FPCR: rounding, FZ, FZ16, FIZ, DN, AH, trap
 *             enables; s390x FPC: rounding, masks), and restores the
 *             caller's control and status registers exactly before it
 *             returns.  Hosts that unmask FP exceptions never trap inside.
 *
 * Exactness
 *
 *   Results are bit-for-bit reproducible: coefficients and recursion in
 *   double precision, one rounded operation at a time in a fixed order,
 *   with the library's own exp and cos, correctly rounded (never the
 *   platform's, whose last bits vary between systems);
 *   sums of raw input samples in single precision; each output rounded to
 *   single precision (nearest, ties to even) when stored.  No product is
 *   fused into a multiply-add, whatever the compiler's contraction setting
 *   (the sources keep every product apart), there is no fast-math, and
 *   32-bit x86 computes in SSE2, never x87.  Every output bit is promised,
 *   NaN included, on every supported target (x86-64 and i686 Linux, 32-
 *   and 64-bit Windows, aarch64 and s390x Linux): computed NaNs are the
 *   one canonical NaN above, seeds are copied bit for bit.
 *
 * Linkage: C, the platform's default C calling convention (cdecl on 32-bit
 * Windows), exported by plain undecorated name.
 */
#ifndef VELTRANE_H
#define VELTRANE_H

#if defined(_WIN32)
#  if defined(VELTRANE_BUILDING)
#    define VELTRANE_API __declspec(dllexport)
#  else
#    define VELTRANE_API __declspec(dllimport)
#  endif
#  define VELTRANE_CALL __cdecl
#else
#  if defined(VELTRANE_BUILDING)
#    define VELTRANE_API __attribute__((visibility("default")))
#  else
#    define VELTRANE_API
#  endif
#  define VELTRANE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Veltrane: a two-pole smoother with very little lag.  Up to rounding,
 * output = input - HighPass(input, period).  Gain 1 at zero frequency: a
 * constant or a straight line passes unchanged.
 *   y[i] = (1-c1)x[i] + (2c1-c2)x[i-1] - (c1+c3)x[i-2] + c2 y[i-1] + c3 y[i-2]
 * with c1 = (1 + c2 - c3)/4.  Warm-up: y[0..3] = x[0..3].
 */
VELTRANE_API void VELTRANE_CALL Veltrane(const float *input, int period,
                                         int count, float *output);

/*
 * SuperSmoother: a two-pole low-pass smoother fed with the mean of each
 * pair of neighbouring inputs (alternations from bar to bar cancel).
 *   y[i] = c1 (x[i] + x[i-1])/2 + c2 y[i-1] + c3 y[i-2]
 * with c1 = 1 - c2 - c3 and the pair sum in single precision.
 * Warm-up: y[0..3] = x[0..3].
 */
VELTRANE_API void VELTRANE_CALL SuperSmoother(const float *input, int period,
                                              int count, float *output);

/*
 * HighPass: a two-pole high-pass filter; removes what is slower than the
 * period and leaves the rest around zero.
 *   y[i] = c1 (x[i] - 2x[i-1] + x[i-2]) + c2 y[i-1] + c3 y[i-2]
 * with c1 = (1 + c2 - c3)/4 and the second difference in single precision.
 * Warm-up: y[0..3] = +0.0; x[0..1] are never read.
 */
VELTRANE_API void VELTRANE_CALL HighPass(const float *input, int period,
                                         int count, float *output);

/*
 * BandPass: HighPass with hp_period, then SuperSmoother with ss_period.
 * The result is bit for bit SuperSmoother(HighPass(input)) through an array
 * of the caller's, but computed in one pass without allocating.
 * Warm-up: y[0..3] = +0.0.  Note the two periods before the count.
 */
VELTRANE_API void VELTRANE_CALL BandPass(const float *input, int hp_period,
                                         int ss_period, int count,
                                         float *output);

#ifdef __cplusplus
}
#endif

#endif /* VELTRANE_H */
