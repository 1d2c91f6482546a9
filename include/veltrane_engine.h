/*
 * veltrane_engine.h: the programmers' interface to the Veltrane filters.
 *
 * The host library (veltrane.h) is four frozen functions that filter one
 * whole series.  This library, VeltraneEngine, computes the same filters
 * with the same kernels, so every result here has the bits that the four
 * exports give on the same series and periods; it adds what they cannot
 * hold.
 *
 * Link: -lVeltraneEngine (CMake: Veltrane::VeltraneEngine).  C linkage,
 * the platform's default C calling convention.
 */
#ifndef VELTRANE_ENGINE_H
#define VELTRANE_ENGINE_H

#if defined(_WIN32)
#  if defined(VELTRANE_ENGINE_BUILDING)
#    define VELTRANE_ENGINE_API __declspec(dllexport)
#  else
#    define VELTRANE_ENGINE_API __declspec(dllimport)
#  endif
#  define VELTRANE_ENGINE_CALL __cdecl
#else
#  if defined(VELTRANE_ENGINE_BUILDING)
#    define VELTRANE_ENGINE_API __attribute__((visibility("default")))
#  else
#    define VELTRANE_ENGINE_API
#  endif
#  define VELTRANE_ENGINE_CALL
#endif

#include <stddef.h>
#include <stdint.h>

/* 10000 * major + 100 * minor + patch of this header. */
#define VELTRANE_ENGINE_VERSION 100

#ifdef __cplusplus
extern "C" {
#endif

/* The VELTRANE_ENGINE_VERSION the library was built with. */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_engine_version(void);

/* ------------------------------------------------------------------------
 * Live bars: a filter state that continues a series
 * ------------------------------------------------------------------------ */

/*
 * A veltrane_state is one of the four filters, with its periods, and the
 * place it has reached in a series.  Fed the series sample by sample
 * (veltrane_state_push) or block by block (veltrane_state_run), it writes
 * each sample's output once, as it comes, in constant time per sample.
 *
 * Guarantee  For any series, any periods and any split of the series into
 *            blocks (empty ones, ones of a single sample, splits inside the
 *            warm-up), the outputs concatenated are, bit for bit, those of
 *            the export of veltrane.h on the whole series: seeds are copies
 *            of the input, every bit kept; a computed NaN is 0x7FC00000.
 *            This holds across copies, snapshots and restores, made
 *            anywhere between two samples, on any platform.
 * The struct Owned by the caller (the stack, an array, a struct of its own):
 *            fixed size, no pointer inside, nothing allocated, no clean-up.
 *            memcpy or assignment gives a copy that goes on independently.
 *            The fields filter, period, ss_period and count may be read;
 *            every field is written by these functions only.
 * Warm-up    The first four samples after init or reset are the seeds, as
 *            in the export: copies of the input for Veltrane and
 *            SuperSmoother, +0.0 for HighPass and BandPass.
 * In place   output == input is supported, as in the exports; no other
 *            overlap.
 * Threads    No global state, no lock.  Each state is used by one thread
 *            at a time; distinct states in any number of threads at once.
 * FP state   As the exports: each call computes with round-to-nearest,
 *            subnormals kept and exceptions masked, and gives the caller's
 *            control and status state back as it was.  On 32-bit x86 no
 *            float goes through an x87 register (hence the output pointer
 *            of push), so an x87 control word with unmasked exceptions
 *            never traps.
 * Errors     Each function returns VELTRANE_STATE_OK or a negative code;
 *            on an error it has written nothing, neither the state nor an
 *            output.
 */

/* Filters, as in veltrane.h. */
#define VELTRANE_FILTER_VELTRANE       1
#define VELTRANE_FILTER_SUPER_SMOOTHER 2
#define VELTRANE_FILTER_HIGH_PASS      3
#define VELTRANE_FILTER_BAND_PASS      4

/* Results. */
#define VELTRANE_STATE_OK          0
#define VELTRANE_STATE_E_ARGUMENT (-1) /* a null pointer, or ss_period != 0 for a single filter */
#define VELTRANE_STATE_E_FILTER   (-2) /* none of the four filters */
#define VELTRANE_STATE_E_STATE    (-3) /* not a state made by init or restore */
#define VELTRANE_STATE_E_SIZE     (-4) /* snapshot buffer of the wrong size */
#define VELTRANE_STATE_E_MAGIC    (-5) /* not a snapshot */
#define VELTRANE_STATE_E_VERSION  (-6) /* a snapshot layout this library does not read */
#define VELTRANE_STATE_E_SNAPSHOT (-7) /* fields that no series produces */

/* sizeof(veltrane_state), on every platform. */
#define VELTRANE_STATE_SIZE 96

typedef struct veltrane_state {
    double coefficients[6]; /* private: the recursion's weights */
    uint64_t count;         /* samples fed since init or reset; stays at 2^64-1 */
    int32_t filter;         /* VELTRANE_FILTER_* */
    int32_t period;         /* the period; BandPass: the high-pass period */
    int32_t ss_period;      /* BandPass: the smoothing period; else 0 */
    float memory[6];        /* private: the previous samples */
    uint32_t unused;        /* private: 0 */
} veltrane_state;

/*
 * Makes *state the filter at the start of a series.  Periods as in
 * veltrane.h: any 32-bit values, not validated.  ss_period is BandPass's
 * smoothing period and must be 0 for the other filters.
 * E_ARGUMENT, E_FILTER.
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_state_init(veltrane_state *state,
                                                                 int filter, int period,
                                                                 int ss_period);

/* Back to the start of a series, same filter and periods.  E_ARGUMENT, E_STATE. */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_state_reset(veltrane_state *state);

/*
 * Feeds one sample; writes its output to *output.
 * E_ARGUMENT, E_STATE.  On 32-bit x86, a caller that passes floats
 * through x87 registers may quiet a signalling NaN before the call; run
 * keeps every bit.
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_state_push(veltrane_state *state,
                                                                 float input, float *output);

/*
 * Feeds input[0 .. count) and writes output[0 .. count), at the speed of
 * the export.  count 0 does nothing (the arrays may then be null).
 * E_ARGUMENT, E_STATE.
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_state_run(veltrane_state *state,
                                                                const float *input,
                                                                size_t count, float *output);

/*
 * Snapshots: the state as VELTRANE_SNAPSHOT_SIZE bytes, the same on every
 * platform, for a file or a message; restored by another process or on
 * another platform, the state goes on with the same bits.  Layout version 1, every field little-endian:
 *
 *   offset size
 *        0    4  magic 'V' 'L' 'T' 'S' (0x56 0x4C 0x54 0x53)
 *        4    2  layout version, 1
 *        6    2  filter
 *        8    4  period, two's complement
 *       12    4  ss_period, two's complement
 *       16    8  count
 *       24   24  six IEEE single-precision bit patterns, 4 bytes each:
 *                input[n-1], input[n-2], h[n-1], h[n-2], output[n-1],
 *                output[n-2], where n = count and h is the high-pass stage
 *                of BandPass (+0.0 for the other filters); +0.0 where the
 *                index is negative.
 *
 * Coefficients are not stored: restore computes them from the periods.
 */
#define VELTRANE_SNAPSHOT_SIZE 48

/*
 * Writes the snapshot of *state to snapshot[0 .. VELTRANE_SNAPSHOT_SIZE).
 * size is the buffer's size.  E_ARGUMENT, E_STATE, E_SIZE (size too small).
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_state_snapshot(const veltrane_state *state,
                                                                     void *snapshot, size_t size);

/*
 * Makes *state the state of a snapshot of size bytes.  A bad snapshot is
 * refused, *state left as it was: E_ARGUMENT; E_SIZE (size is not
 * VELTRANE_SNAPSHOT_SIZE), E_MAGIC, E_VERSION, E_FILTER (no such filter),
 * E_SNAPSHOT (fields that no series gives: a second period for a single
 * filter, a high-pass value outside BandPass, a warm-up that is not the
 * filter's seeds, a computed NaN other than 0x7FC00000), checked in that
 * order.
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_state_restore(veltrane_state *state,
                                                                    const void *snapshot,
                                                                    size_t size);

/* VELTRANE_STATE_SIZE and VELTRANE_SNAPSHOT_SIZE, for bindings that cannot read macros. */
VELTRANE_ENGINE_API size_t VELTRANE_ENGINE_CALL veltrane_state_size(void);
VELTRANE_ENGINE_API size_t VELTRANE_ENGINE_CALL veltrane_snapshot_size(void);

/* ------------------------------------------------------------------------
 * Batches: many series, many periods, many threads
 * ------------------------------------------------------------------------ */

#ifdef __cplusplus
}
#endif

#endif /* VELTRANE_ENGINE_H */
