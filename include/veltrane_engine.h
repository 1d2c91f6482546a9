/*
 * veltrane_engine.h: the programmers' interface to the Veltrane filters.
 *
 * The host library (veltrane.h) is four frozen functions that filter one
 * whole series.  This library, VeltraneEngine, computes the same filters
 * with the same kernels, so every result here has the bits that the four
 * exports give on the same series and periods; it adds what they cannot
 * hold.
 *
 * Link: -lVeltraneEngine (pkg-config: veltrane-engine; CMake:
 * Veltrane::VeltraneEngine).  C linkage,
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

/* Filters: the four exports of veltrane.h. */
#define VELTRANE_FILTER_VELTRANE       1
#define VELTRANE_FILTER_SUPER_SMOOTHER 2
#define VELTRANE_FILTER_HIGH_PASS      3
#define VELTRANE_FILTER_BAND_PASS      4

/*
 * Return codes of every function that returns int: VELTRANE_OK or one of
 * these negative codes, the call having written nothing.
 */
#define VELTRANE_OK                    0
#define VELTRANE_ERROR_ARGUMENT      (-1) /* a null pointer where one is needed; ss_period of a single filter */
#define VELTRANE_ERROR_FILTER        (-2) /* filter is none of VELTRANE_FILTER_* */
#define VELTRANE_ERROR_LAYOUT        (-3) /* batch: output strides overlap, or a block too large; see Layout */
#define VELTRANE_ERROR_FIRST         (-4) /* batch, ragged: a first index below 0 */
#define VELTRANE_ERROR_KERNEL        (-5) /* batch: kernel is none of VELTRANE_KERNEL_* */
#define VELTRANE_ERROR_UNSUPPORTED   (-6) /* batch: kernel not available on this CPU */
#define VELTRANE_ERROR_MEMORY        (-7) /* batch: out of memory for the call's tables */
#define VELTRANE_ERROR_STATE         (-8) /* state: not made by init or restore */
#define VELTRANE_ERROR_SIZE          (-9) /* snapshot: buffer of the wrong size */
#define VELTRANE_ERROR_MAGIC        (-10) /* snapshot: not a snapshot */
#define VELTRANE_ERROR_VERSION      (-11) /* snapshot: a layout this library does not read */
#define VELTRANE_ERROR_SNAPSHOT     (-12) /* snapshot: fields that no series produces */
#define VELTRANE_ERROR_CHECKSUM     (-13) /* snapshot: its CRC does not match its bytes */
#define VELTRANE_ERROR_MISMATCH     (-14) /* snapshot: another filter or period than expected */
#define VELTRANE_ERROR_FORK         (-15) /* batch: a context of the parent used in a fork() child */

/* A short English sentence for a return code (never NULL). */
VELTRANE_ENGINE_API const char *VELTRANE_ENGINE_CALL veltrane_error_string(int code);

/* ------------------------------------------------------------------------
 * Live bars: a filter state that continues a series
 * ------------------------------------------------------------------------ */

/*
 * A veltrane_state is one of the four filters, with its periods, and the
 * place it has reached in a series.  Fed the series sample by sample
 * (veltrane_state_push) or block by block (veltrane_state_run), it writes
 * each sample's output as the sample comes, in constant time per sample,
 * for a series of any length.  docs/live.md has an example.
 *
 * Guarantee  For any series, any periods and any split of the series into
 *            blocks (empty ones, ones of a single sample, splits inside the
 *            warm-up), the outputs concatenated are, bit for bit, those of
 *            the export of veltrane.h on the whole series: seeds are copies
 *            of the input, every bit kept; a computed NaN is 0x7FC00000.
 *            This holds across copies, snapshots and restores, made
 *            anywhere between two samples, on any platform.
 * Struct     Owned by the caller (the stack, an array, a struct of its
 *            own): the same 96 bytes and layout on every platform, no
 *            pointer inside, nothing allocated, nothing to free.  memcpy
 *            or assignment gives a copy that goes on independently.  The
 *            fields filter, period, ss_period and count may be read; all
 *            are written by these functions only.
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
 * Errors     Each function returns VELTRANE_OK or a negative code;
 *            on an error it has written nothing, neither the state nor an
 *            output.
 */

/* sizeof(veltrane_state), on every platform. */
#define VELTRANE_STATE_SIZE 96

typedef struct veltrane_state {
    double coefficients[6]; /* private: the recursion's weights */
    uint64_t count;         /* samples fed since init or reset; stays at 2^64-1 */
    int32_t filter;         /* VELTRANE_FILTER_* */
    int32_t period;         /* the period; BandPass: the high-pass period */
    int32_t ss_period;      /* BandPass: the smoothing period; else 0 */
    float memory[6];        /* private: the last two samples' values */
    uint32_t unused;        /* private: 0 */
} veltrane_state;

/*
 * Makes *state the filter at the start of a series.  Periods as in
 * veltrane.h: any 32-bit values, not validated.  ss_period is BandPass's
 * smoothing period and must be 0 for the other filters.
 * ERROR_ARGUMENT, ERROR_FILTER.
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL
veltrane_state_init(veltrane_state *state, int filter, int period, int ss_period);

/* Back to the start of a series, same filter and periods.  ERROR_ARGUMENT, ERROR_STATE. */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL
veltrane_state_reset(veltrane_state *state);

/*
 * Feeds one sample; writes its output to *output.
 * ERROR_ARGUMENT, ERROR_STATE.  On 32-bit x86, a caller that passes floats
 * through x87 registers may quiet a signalling NaN before the call; run
 * keeps every bit.
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL
veltrane_state_push(veltrane_state *state, float input, float *output);

/*
 * Feeds input[0 .. count) and writes output[0 .. count), at the speed of
 * the export; blocks of any size.  count 0 does nothing (the arrays may
 * then be null).
 * ERROR_ARGUMENT, ERROR_STATE.
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL
veltrane_state_run(veltrane_state *state, const float *input, size_t count, float *output);

/*
 * Snapshots: the state as VELTRANE_SNAPSHOT_SIZE bytes, the same on every
 * platform, for a file or a message; restored by another process or on
 * another platform, the state goes on with the same bits.  Layout version
 * 2, every field little-endian:
 *
 *   offset size
 *        0    4  magic 'V' 'L' 'T' 'S' (0x56 0x4C 0x54 0x53)
 *        4    2  layout version, 2
 *        6    2  filter
 *        8    4  period, two's complement
 *       12    4  ss_period, two's complement
 *       16    8  count
 *       24   24  six IEEE single-precision bit patterns, 4 bytes each:
 *                input[n-1], input[n-2], h[n-1], h[n-2], output[n-1],
 *                output[n-2], where n = count and h is the high-pass stage
 *                of BandPass (+0.0 for the other filters); +0.0 where the
 *                index is negative.
 *       48    4  CRC-32C of bytes 0 .. 47: polynomial 0x1EDC6F41
 *                (reflected 0x82F63B78), initial value and final XOR
 *                0xFFFFFFFF; the CRC of "123456789" is 0xE3069283.
 *
 * The CRC refuses every snapshot changed in one byte, or in bits that lie
 * within 32 consecutive bits (counted from the least significant bit of
 * each byte, byte after byte: so any change within 4 consecutive bytes),
 * or in an odd number of bits; other damage passes with a chance of about
 * 2^-32.  Layout 1, of earlier versions of this library, is the same
 * without the CRC, in VELTRANE_SNAPSHOT_SIZE_V1 bytes with version 1:
 * restore still reads it, with the field checks alone, so damage to it
 * may go unseen.
 *
 * Coefficients are not stored: restore computes them from the periods.
 */
#define VELTRANE_SNAPSHOT_SIZE    52
#define VELTRANE_SNAPSHOT_SIZE_V1 48

/*
 * Writes the snapshot of *state, in layout 2, to
 * snapshot[0 .. VELTRANE_SNAPSHOT_SIZE).  size is the buffer's size.
 * ERROR_ARGUMENT, ERROR_STATE, ERROR_SIZE (size too small).
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL
veltrane_state_snapshot(const veltrane_state *state, void *snapshot, size_t size);

/*
 * Makes *state the state of a snapshot of size bytes, of layout 2 or 1.
 * A bad snapshot is refused, *state left as it was: ERROR_ARGUMENT;
 * ERROR_SIZE (size is neither VELTRANE_SNAPSHOT_SIZE nor _SIZE_V1),
 * ERROR_MAGIC, ERROR_VERSION (neither 1 nor 2, or not the version of a
 * snapshot of size bytes), ERROR_CHECKSUM (layout 2: the CRC is not that
 * of the bytes before it), ERROR_FILTER (no such filter), ERROR_SNAPSHOT
 * (fields that no series gives: a second period for a single filter, a
 * high-pass value outside BandPass, a value before the first sample that
 * is not +0.0, a warm-up that is not the filter's seeds, a computed NaN
 * other than 0x7FC00000), checked in that order.
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL
veltrane_state_restore(veltrane_state *state, const void *snapshot, size_t size);

/*
 * As veltrane_state_restore, for a caller that knows which filter and
 * periods the snapshot must hold (a checkpoint of one series): a snapshot
 * of another filter, period or ss_period is refused with ERROR_MISMATCH,
 * *state left as it was.  filter, period and ss_period as for
 * veltrane_state_init, checked first: ERROR_ARGUMENT (a null pointer, or
 * ss_period not 0 for a single filter), ERROR_FILTER (filter is none of
 * VELTRANE_FILTER_*); then restore's errors; then ERROR_MISMATCH.
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL
veltrane_state_restore_expect(veltrane_state *state, const void *snapshot, size_t size,
                              int filter, int period, int ss_period);

/* VELTRANE_STATE_SIZE and VELTRANE_SNAPSHOT_SIZE, for bindings without macros. */
VELTRANE_ENGINE_API size_t VELTRANE_ENGINE_CALL
veltrane_state_size(void);
VELTRANE_ENGINE_API size_t VELTRANE_ENGINE_CALL
veltrane_snapshot_size(void);

/* ------------------------------------------------------------------------
 * Batches: many series, many periods, many threads
 * ------------------------------------------------------------------------
 *
 * Many independent recursions at once: every series of a 2-D block under
 * one filter and period (veltrane_filter_block), under many periods
 * (veltrane_filter_grid), or each series on its own slice
 * (veltrane_filter_ragged).  Independent series run side by side in SIMD
 * lanes, each lane doing exactly the scalar operations of the export, so
 * every output has the bits that the export gives on that series and
 * period.  Computed NaNs are stored as 0x7FC00000, as by the exports.
 *
 * Layout  A block is addressed by strides counted in elements (floats), not
 *         bytes (a numpy array's strides divided by 4): sample i of series
 *         s is input[s * series_stride + i * sample_stride].  Series along rows (each series contiguous,
 *         a C array [series][length]): series_stride = length (or more),
 *         sample_stride = 1.  Series along columns (bars by symbols, as a
 *         DataFrame of closes; C array [length][series]): series_stride = 1,
 *         sample_stride = series (or more).  Any other strides work,
 *         negative and, for the input, zero included; the two layouts above
 *         are the fast ones.  Output strides must not place two outputs on
 *         one element: with the output's dimensions sorted by |stride|, each
 *         |stride| must be at least the previous |stride| times the previous
 *         size, and the smallest at least 1 (dimensions of size 1 are not
 *         counted).  Grid outputs add a period stride: output sample i of
 *         series s under period set p is output[p * period_stride +
 *         s * series_stride + i * sample_stride].
 * Size    The input and the output are each one object in memory: the sum
 *         of |stride| * (size - 1) over its dimensions of size > 1 (a
 *         ragged call's samples dimension: max(first[s] + counts[s])) must
 *         be below PTRDIFF_MAX / sizeof(float) (2^61 - 1 elements, or
 *         2^29 - 1 where pointers are 32 bits), so that the object is at
 *         most PTRDIFF_MAX bytes and every byte offset in it a ptrdiff_t.
 *         Larger, or a stride of PTRDIFF_MIN on a dimension of size > 1:
 *         VELTRANE_ERROR_LAYOUT.  That memory is the caller's to provide.
 * Periods Any int, as in the exports (0 and negatives included).  One int
 *         per period set for Veltrane, SuperSmoother and HighPass; two for
 *         BandPass, high-pass then smoothing: periods = {hp0, ss0, hp1, ss1,
 *         ...}.
 * Counts  series, length, period_count (and a ragged series' count) <= 0:
 *         nothing is read or written (for that series), and 0 is returned.
 *         Seeds are those of the exports: bit copies of the input, or +0.0.
 * In place output == input with the same strides (and one period set)
 *         gives exactly the separate-array result.  output == input with
 *         other strides, or under more than one period set, is refused
 *         (VELTRANE_ERROR_LAYOUT); any other overlap is not supported.
 * Threads A call runs on the caller's thread and up to threads - 1 workers
 *         of its context; jobs too small to gain from workers (about 32,000
 *         samples a thread) stay on fewer threads, or on the caller's alone.
 *         Results do not depend on the number of threads.  A context serves
 *         one call at a time: calls on one context from several threads run
 *         one after the other, veltrane_context_set_kernel among them (a call
 *         runs with one kernel from start to end); calls on different
 *         contexts run in parallel.  There is no limit on a context's number
 *         of calls.  veltrane_context_destroy is not a call: it must come
 *         after every call on the context has returned.
 * Pointers Float arrays at addresses aligned as floats (a multiple of 4
 *         bytes), as for the exports.
 * fork()  A context belongs to the process that made it.  In a fork()
 *         child, where its workers are not, every call on it and
 *         veltrane_context_set_kernel return VELTRANE_ERROR_FORK at once,
 *         having written nothing; veltrane_context_destroy frees it without
 *         waiting for them.  Make a new context in the child.
 * Memory  A call allocates nothing but its context's tables (a few words
 *         per period set and per ragged series, kept for later calls).
 *         Outputs of 2^22 samples or more, along rows, are written with
 *         streaming stores: they are not left in the caches.
 * FP state As in the exports, on every thread of a call: round-to-nearest,
 *         subnormals kept, exceptions masked; the caller's state comes back
 *         as it was, flags included.
 * Kernels Scalar, SSE2, AVX2 (x86 builds), AVX-512 (x86-64 builds) and
 *         SIMD128 (WebAssembly; elsewhere scalar alone), the
 *         fastest the CPU has unless one is forced (VELTRANE_KERNEL in the
 *         environment, or veltrane_context_set_kernel).  Every kernel gives
 *         the same bits; lanes do the scalar operations in the same order,
 *         with no FMA.
 * Errors  Functions returning int return 0 (VELTRANE_OK) or one of the
 *         negative codes above, having written nothing.  Checked in this
 *         order: context, fork() child, filter, empty job (returns 0),
 *         pointers, first indices, layout and size (input and output),
 *         memory for the call's tables.
 */

typedef struct veltrane_context veltrane_context;

/* Kernels.  All give the same bits; they differ in speed only.  SSE2 and
 * AVX2 exist on x86 builds, AVX512 on x86-64 builds (it needs AVX-512F and
 * VL, and an operating system that saves the ZMM registers), SIMD128 in the
 * WebAssembly module (its simd128 instructions), scalar everywhere.  AUTO:
 * the fastest the CPU has. */
#define VELTRANE_KERNEL_AUTO           0
#define VELTRANE_KERNEL_SCALAR         1
#define VELTRANE_KERNEL_SSE2           2
#define VELTRANE_KERNEL_AVX2           3
#define VELTRANE_KERNEL_AVX512         4
#define VELTRANE_KERNEL_SIMD128        5

/*
 * A context for up to `threads` threads a call: the caller's and
 * threads - 1 workers, started here and kept waiting until destroyed
 * (threads <= 0: one per processor the process may run on).  The kernel is AUTO unless the
 * environment variable VELTRANE_KERNEL names one (scalar, sse2, avx2,
 * avx512, simd128; WebAssembly reads no environment).  In WebAssembly,
 * which has one thread, a context has no workers.
 * Returns NULL if the workers cannot be started or VELTRANE_KERNEL names
 * an unknown kernel or one the CPU lacks.
 */
VELTRANE_ENGINE_API veltrane_context *VELTRANE_ENGINE_CALL veltrane_context_create(int threads);

/* Stops the workers and frees the context.  NULL: nothing.  In a fork()
 * child, frees what the child has of a context of the parent. */
VELTRANE_ENGINE_API void VELTRANE_ENGINE_CALL veltrane_context_destroy(veltrane_context *ctx);

/* Threads a call may use (as resolved at creation), or 0 for NULL. */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_context_threads(const veltrane_context *ctx);

/* Forces a kernel for the context's later calls (AUTO: the CPU's fastest),
 * after any call in progress on it.  0, or VELTRANE_ERROR_ARGUMENT, _FORK,
 * _KERNEL or _UNSUPPORTED, checked in that order (kernel unchanged). */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_context_set_kernel(veltrane_context *ctx,
                                                                         int kernel);

/* The kernel the context's calls use (never AUTO), or an error code. */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_context_kernel(const veltrane_context *ctx);

/* "scalar", "sse2", "avx2", "avx512", "simd128", "auto"; NULL for other values. */
VELTRANE_ENGINE_API const char *VELTRANE_ENGINE_CALL veltrane_kernel_name(int kernel);

/*
 * Every series of a block under one period set: series s of input (its
 * samples 0 .. length-1) filtered into series s of output, as the export
 * would with that series as a contiguous array.  periods: one int (two for
 * BandPass).
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_filter_block(
    veltrane_context *ctx, int filter,
    const float *input, ptrdiff_t input_series_stride, ptrdiff_t input_sample_stride,
    const int *periods, int series, int length,
    float *output, ptrdiff_t output_series_stride, ptrdiff_t output_sample_stride);

/*
 * Every series of a block under each of period_count period sets: series s
 * under set p goes to output[p * output_period_stride + s *
 * output_series_stride + i * output_sample_stride].  Layouts to choose from,
 * with P = period_count, S = series, L = length:
 *   [P][S][L] (rows of rows):   period_stride = S*L, series_stride = L, sample_stride = 1
 *   [L][P] for one series (a column per period, as a table):
 *                               period_stride = 1, sample_stride = P
 *   [P][L][S] (a bars-by-symbols table per period):
 *                               period_stride = L*S, series_stride = 1, sample_stride = S
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_filter_grid(
    veltrane_context *ctx, int filter,
    const float *input, ptrdiff_t input_series_stride, ptrdiff_t input_sample_stride,
    const int *periods, int period_count, int series, int length,
    float *output, ptrdiff_t output_period_stride, ptrdiff_t output_series_stride,
    ptrdiff_t output_sample_stride);

/*
 * As veltrane_filter_grid, but series s is its samples first[s] ..
 * first[s] + counts[s] - 1 (a symbol listed later, or delisted earlier,
 * than the block's span): the outputs at those same sample indices get
 * what the export gives on that slice (seeds at first[s] .. first[s] + 3);
 * inputs at other indices are not read, outputs there not written.  counts[s] <= 0: series s is
 * skipped; first[s] < 0 with counts[s] > 0: VELTRANE_ERROR_FIRST.
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_filter_ragged(
    veltrane_context *ctx, int filter,
    const float *input, ptrdiff_t input_series_stride, ptrdiff_t input_sample_stride,
    const int *periods, int period_count, int series, const int *first, const int *counts,
    float *output, ptrdiff_t output_period_stride, ptrdiff_t output_series_stride,
    ptrdiff_t output_sample_stride);

/* ------------------------------------------------------------------------
 * Banks: many live states side by side, one bar at a time
 * ------------------------------------------------------------------------
 *
 * A bank is `lanes` filter states of one filter, each lane with a period
 * (two for BandPass) of its own, in one block of memory that the caller
 * owns, laid out so that the lanes of a bar run side by side in SIMD
 * lanes.  A live system that follows a universe of symbols keeps one lane
 * per symbol and hands the bank each new bar's closes (veltrane_bank_push)
 * or a block of bars (veltrane_bank_run); a symbol that did not trade is
 * masked out of that bar.  docs/bank.md has an example.
 *
 * Guarantee  A lane is a veltrane_state: for any split of its series into
 *            pushes and runs, any bars masked out, any copy (memcpy) or
 *            snapshot and restore of the bank, on any platform, and a state
 *            put into the lane or taken out of it at any bar, the lane's
 *            outputs are, bit for bit, those of the export of veltrane.h on
 *            the series of its unmasked bars; veltrane_bank_get gives the
 *            very state (the same 96 bytes) that veltrane_state_push and
 *            veltrane_state_run would have reached on that series.
 *            Results do not depend on the kernel nor on the threads.
 * Memory     veltrane_bank_size(lanes) bytes (VELTRANE_BANK_SIZE(lanes) for
 *            a constant), aligned to 8 bytes at least (64 for the best
 *            speed), owned by the caller: nothing allocated, nothing to
 *            free, no pointer inside, so a bank may live in shared memory
 *            or be copied with memcpy to any other 8-byte aligned address
 *            of the same platform (a snapshot carries it to another).
 *            About 88 bytes a lane.  The bytes are private; init or
 *            restore make them.  A bank is the lanes its init or restore
 *            gave it; its lanes cannot be added or removed, but any lane
 *            may be given another state (veltrane_bank_put).
 * Lanes      Numbered 0 .. lanes - 1.  Lane l of a bar reads input[l *
 *            input_stride] and writes output[l * output_stride] (a run:
 *            bar b adds b * the bar stride); strides in elements (floats),
 *            any sign, 0 allowed for the input.
 * Masks      mask null: every lane has the bar.  Else lane l has it when
 *            its mask byte is nonzero; a lane without the bar is left as it
 *            was (its state, its count), its input is not read and its
 *            output not written.
 * Layout     As for the batch calls: output strides must not place two
 *            outputs on one element (the rule of the batch calls, over the
 *            dimensions lanes and bars), and the input, the output and the
 *            mask are each one object of at most PTRDIFF_MAX bytes (sum of
 *            |stride| * (size - 1) below PTRDIFF_MAX / 4 elements for the
 *            floats, below PTRDIFF_MAX bytes for the mask); a stride of
 *            PTRDIFF_MIN on a dimension of size > 1 is refused.  Else
 *            VELTRANE_ERROR_LAYOUT.
 * In place   output == input with the same strides gives the separate-array
 *            result; output == input with other strides is refused
 *            (VELTRANE_ERROR_LAYOUT); no other overlap is supported, nor an
 *            output or input inside the bank.
 * Pointers   Float arrays at addresses aligned as floats, as for the
 *            batch calls; masks and snapshots at any address.
 * Threads    push and run take a context, for its kernel and threads: they
 *            use the context's kernel (forced as for the batches) and, for
 *            calls of about 32,000 lane-bars a thread or more, its workers.
 *            A bank is used by one call at a time; distinct banks in any
 *            number of threads at once (on distinct contexts, or one after
 *            the other on one).  init, get, put, snapshot and restore take
 *            no context and no lock.
 * FP state   As for the states: round-to-nearest, subnormals kept,
 *            exceptions masked, on every thread of a call; the caller's
 *            state comes back as it was.
 * Errors     VELTRANE_OK or a negative code, the call having written
 *            nothing: neither the bank nor an output.  A bank that init or
 *            restore did not make (its first bytes are checked):
 *            VELTRANE_ERROR_STATE.  A bank pointer not aligned to 8 bytes:
 *            VELTRANE_ERROR_ARGUMENT.
 */

typedef struct veltrane_bank veltrane_bank;

/* The bytes of a bank of `lanes` lanes: 64 + 88 * (lanes rounded up to a
 * multiple of 16).  The macro does not check overflow; the function does. */
#define VELTRANE_BANK_SIZE(lanes) \
    ((size_t)64 + (size_t)88 * (((size_t)(lanes) + 15) / 16 * 16))

/* VELTRANE_BANK_SIZE(lanes), or 0 when lanes < 0 or the size would exceed
 * PTRDIFF_MAX bytes. */
VELTRANE_ENGINE_API size_t VELTRANE_ENGINE_CALL veltrane_bank_size(int lanes);

/*
 * Makes bank[0 .. size) a bank of `lanes` lanes of filter, each at the
 * start of a series, as veltrane_state_init would: lane l under periods[l]
 * (Veltrane, SuperSmoother, HighPass) or periods[2l], periods[2l + 1]
 * (BandPass: high-pass, smoothing), any int values.  lanes 0 gives an
 * empty bank (periods may then be null).  ERROR_ARGUMENT (a null pointer,
 * a misaligned bank, lanes < 0), ERROR_FILTER, ERROR_SIZE (size below
 * veltrane_bank_size(lanes)), in that order.
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL
veltrane_bank_init(veltrane_bank *bank, size_t size, int filter, int lanes, const int *periods);

/* The bank's lanes and filter, or ERROR_ARGUMENT / ERROR_STATE. */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_bank_lanes(const veltrane_bank *bank);
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_bank_filter(const veltrane_bank *bank);

/*
 * One bar: every lane of the mask fed its input, its output written, in
 * constant time a lane.  input: lane l at input[l * input_stride]; output
 * at output[l * output_stride]; mask: null, or lanes bytes (lane l's at
 * mask[l]).  An empty bank does nothing (the arrays may be null).
 * Checked in this order: ERROR_ARGUMENT (ctx or bank null or misaligned),
 * ERROR_FORK, ERROR_STATE, empty bank (returns 0), ERROR_ARGUMENT (input
 * or output null), ERROR_LAYOUT.
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_bank_push(
    veltrane_context *ctx, veltrane_bank *bank, const float *input, ptrdiff_t input_stride,
    const unsigned char *mask, float *output, ptrdiff_t output_stride);

/*
 * `bars` bars at once, each lane continued bar after bar, as that many
 * pushes would: lane l at bar b reads input[b * input_bar_stride + l *
 * input_lane_stride], writes output[b * output_bar_stride + l *
 * output_lane_stride], and has the bar when mask is null or mask[b *
 * mask_bar_stride + l * mask_lane_stride] is nonzero.  Bars by symbols (a
 * C array [bars][lanes], a DataFrame of closes): bar stride = lanes, lane
 * stride = 1, the fast layout; a series per lane along rows: bar stride 1,
 * lane stride = bars.  bars <= 0 or an empty bank does nothing and returns
 * 0.  Errors as for push, the empty call after ERROR_STATE.  A run of 2^22
 * lane-bars or more along rows may write them with streaming stores, as
 * the batch calls do (Memory, above).
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_bank_run(
    veltrane_context *ctx, veltrane_bank *bank, const float *input,
    ptrdiff_t input_bar_stride, ptrdiff_t input_lane_stride, const unsigned char *mask,
    ptrdiff_t mask_bar_stride, ptrdiff_t mask_lane_stride, int bars, float *output,
    ptrdiff_t output_bar_stride, ptrdiff_t output_lane_stride);

/*
 * Lane `lane` as a state: *state becomes exactly the veltrane_state that
 * the lane's series would give (the same bytes), to go on alone or to be
 * snapshot.  ERROR_ARGUMENT (null, misaligned, lane outside 0 ..
 * lanes - 1), ERROR_STATE.
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL
veltrane_bank_get(const veltrane_bank *bank, int lane, veltrane_state *state);

/*
 * Puts *state into lane `lane` (a symbol that joins, or a state restored
 * from its own snapshot); the state itself is not changed, and the lane
 * goes on from it as the state would.  For a symbol that leaves, get its
 * state, or put a fresh one (veltrane_state_init) for the next symbol.
 * ERROR_ARGUMENT (as get), ERROR_STATE (the bank, or a state that init or
 * restore did not make), ERROR_MISMATCH (a state of another filter than
 * the bank's).
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL
veltrane_bank_put(veltrane_bank *bank, int lane, const veltrane_state *state);

/*
 * Bank snapshots: the whole bank in veltrane_bank_snapshot_size(lanes)
 * bytes, the same on every platform; restored by another process or on
 * another platform, every lane goes on with the same bits.  Layout version
 * 1, every field little-endian:
 *
 *   offset      size
 *        0         4  magic 'V' 'L' 'T' 'B' (0x56 0x4C 0x54 0x42)
 *        4         2  layout version, 1
 *        6         2  filter
 *        8         4  lanes, unsigned (at most 2^31 - 1)
 *       12   40*lanes  per lane, in order: period (4), ss_period (4),
 *                     count (8), and the six bit patterns of the state
 *                     snapshot (24), as at offsets 8 .. 47 of a state
 *                     snapshot
 *  12+40*lanes      4  CRC-32C of every byte before it, as in the state
 *                     snapshot.
 *
 * The CRC refuses every snapshot changed in one byte, in bits that lie
 * within 32 consecutive bits (any change within 4 consecutive bytes), or
 * in an odd number of bits, whatever the number of lanes; other damage
 * passes with a chance of about 2^-32.  Coefficients are not stored.
 */
#define VELTRANE_BANK_SNAPSHOT_SIZE(lanes) ((size_t)16 + (size_t)40 * (size_t)(lanes))

/* VELTRANE_BANK_SNAPSHOT_SIZE(lanes), or 0 when lanes < 0 or it would
 * exceed PTRDIFF_MAX bytes. */
VELTRANE_ENGINE_API size_t VELTRANE_ENGINE_CALL veltrane_bank_snapshot_size(int lanes);

/*
 * Writes the snapshot of the bank to snapshot[0 .. its size); size is the
 * buffer's size.  ERROR_ARGUMENT, ERROR_STATE (also for a lane with fields
 * that no series gives), ERROR_SIZE (size too small).
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL
veltrane_bank_snapshot(const veltrane_bank *bank, void *snapshot, size_t size);

/*
 * Makes bank[0 .. bank_size) the bank of a snapshot of size bytes (the
 * bank need not have been made before).  A bad snapshot is refused, the
 * bank left as it was: ERROR_ARGUMENT (null, misaligned), ERROR_SIZE
 * (size below 16), ERROR_MAGIC, ERROR_VERSION, ERROR_SIZE (size not that
 * of the lanes it names), ERROR_CHECKSUM, ERROR_FILTER, ERROR_SNAPSHOT
 * (lanes past 2^31 - 1, or a lane with fields that no series gives, as
 * for veltrane_state_restore), ERROR_SIZE (bank_size below
 * veltrane_bank_size(lanes)), checked in that order.
 */
VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL
veltrane_bank_restore(veltrane_bank *bank, size_t bank_size, const void *snapshot, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* VELTRANE_ENGINE_H */
