// Lanes: the unit of work of a batch.
//
// A lane is one recursion: one series under one period set.  Lanes are
// independent, so a task runs up to kLanes of them side by side: its
// scalar part (seeds, then the last samples of each lane) here, and the
// samples that all its lanes have, four at a time, in a SIMD kernel
// (simd_*.cpp), which carries the lane state across.
//
// This header is included by the SIMD files, which are compiled with other
// instruction sets: it holds only plain data and declarations, no inline
// function that the linker could share between files.
#ifndef VELTRANE_BATCH_LANES_H
#define VELTRANE_BATCH_LANES_H

#include <cstddef>
#include <cstdint>

namespace veltrane {
namespace batch {

enum class Filter { veltrane, super_smoother, high_pass, band_pass };

// Lanes in a task: up to 32, that many independent chains, in groups of
// 4 lanes (4 doubles fill a 256-bit register: SSE2, AVX2) or of 8 (a
// 512-bit one: AVX-512).  A kernel keeps as many groups in flight as its
// registers hold (simd_kernel.h: kFlight), the groups of a block in passes
// of that many: all 4 groups of 8 with AVX-512's 32 registers, 4 groups of
// 4 with the 16 of AVX2 and SSE2, whose tasks are 16 lanes (task_lanes:
// longer tasks would only add to the scalar ends of ragged lanes, and
// leave more padding).
constexpr int kLanes = 32;
constexpr int kNarrowLanes = 16;
// BandPass along rows out, too large for L2: AVX-512's tasks of 32 lanes
// become 24, 3 groups of 8, which its kernel runs fused all at once
// (simd_kernel.h, run_groups); builds without that kernel have no wider
// tasks than 16.
#if VELTRANE_ENGINE_AVX512
constexpr int kBandPassRowsLanes = 24;
#else
constexpr int kBandPassRowsLanes = kNarrowLanes;
#endif

// The coefficients of a lane (LaneBlock::k), in the order of the scalar
// steps:
//   HighPass, SuperSmoother  c1 c2 c3
//   Veltrane                 w1 w0 w2 c2 c3
//   BandPass                 hp c1 c2 c3, then ss c1 c2 c3
constexpr int kMaxCoefficients = 6;

// How a kernel reaches its lanes' samples at index i.
enum class Access {
    columns,  // lane l at base[0] + l + i*stride (all lanes of the task present:
              // a multiple of the kernel's lanes in flight)
    rows,     // lane l at base[l] + i, stride 1 (4x4 transposes)
    same,     // every lane at base[0] + i*stride (input only: a broadcast)
    lanes,    // lane l at base[l] + i*stride, one element at a time
    masked,   // as columns, in and out, but only the lanes of `mask` are
              // read (the others read as 0) and written
};

// One task: the lanes, their coefficients and their recursion state, laid
// out for the kernels (lane j of a group g of L lanes is index Lg + j).  Lanes past
// `present` are padding: they read lane 0's input, compute, and are never
// stored.
struct alignas(32) LaneBlock {
    double k[kMaxCoefficients][kLanes];  // coefficient c of lane l: k[c][l]
    // State after the last sample done, as stored floats: inputs i-1, i-2;
    // outputs i-1, i-2; and for BandPass the high-pass stage's h[i-1], h[i-2].
    float x1[kLanes], x2[kLanes], y1[kLanes], y2[kLanes], h1[kLanes], h2[kLanes];
    const float *in[kLanes];  // sample 0 of each lane
    float *out[kLanes];
    std::ptrdiff_t in_stride, out_stride;  // between samples, in elements
    int present;
    Access in_access, out_access;
    std::int32_t mask[kLanes];  // Access::masked: -1 for the lanes read and written, else 0
    // Streaming stores for rows out (16-byte aligned, in and out along
    // rows): an output too large to stay in cache is written without
    // reading its lines first.
    bool stream;
    // Rows staged through columns on the stack, a chunk of samples at a
    // time (see staged_rows in simd_kernel.h): rows whose addresses share
    // a few cache sets (a series stride a multiple of 4 KB, or near one).
    bool staged;
    // Crowded rows in and out run skewed instead, where the kernel can
    // (see skewed_rows in simd_kernel.h): lane l at an offset of its own,
    // a line for each of a few classes of lanes, so that at every step
    // their lines fall in different cache sets.
    bool skewed;
#if !defined(__wasm__)
    // Lanes along columns whose bars are a page or more apart, in a call
    // too large for the caches (far_columns): BandPass's stages go in short
    // chunks, each fetching the next's lines (band_pass_in_stages).
    bool far_bars;
#endif
};

// Outputs of at least 2^22 samples (16 MiB, with as much input: the L3 of
// the development machine) would not stay in cache: they are written with
// streaming stores, which do not read each line first.  From 2^23, where
// they began, to 2^22: blocks of 1,024 rows of 4,096 went from 0.40-0.41
// to 0.31-0.33 ns a sample (AVX-512 SuperSmoother, rows 16 KB apart;
// 0.32-0.35 to 0.28-0.29 a line further apart), and none slower beyond
// the spread of runs (one core, run side by side in turns).
// The WebAssembly kernel, measured with its own paths (it has no streaming
// stores, but the flag sends some tasks other ways), keeps 2^23.
#if defined(__wasm__)
constexpr std::int64_t kStreamSamples = std::int64_t{1} << 23;
#else
constexpr std::int64_t kStreamSamples = std::int64_t{1} << 22;
#endif

// Whether b's rows out (Access::rows) can take streaming stores: 16-byte
// aligned, all at one offset in their 64-byte lines.
bool streams_rows_out(const LaneBlock &b);

// Whether the rows that a task reads or writes (Access::rows) crowd into
// the same cache sets, so that they should be staged.
bool crowded_rows(const LaneBlock &b);

// Whether a task of `width` lanes along columns, in and out, reads and
// writes rows that crowd into a few cache sets (a bar stride a multiple of
// 4 KB, or near one).
bool crowded_columns(const float *in, std::ptrdiff_t in_stride, const float *out,
                     std::ptrdiff_t out_stride, int width);

#if !defined(__wasm__)
// Whether a call along columns at these bar strides, in and out, of
// `samples` outputs in all (every lane's bars), has its bars a page or
// more apart, either side, and more samples than the caches keep.
bool far_columns(std::ptrdiff_t in_stride, std::ptrdiff_t out_stride, std::int64_t samples);
#endif

// The SIMD kernels: samples [start, start + count) of every lane of b
// (count a multiple of 4, at least 4; any count >= 1 for a task of
// Access::masked), updating its state but for y1 and y2, which the caller
// reads back from the outputs.  A pair of accesses without a loop of its
// own runs as lanes/lanes, which reaches anything.
using KernelFn = void (*)(Filter, LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count);

void run_sse2(Filter, LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count);
void run_avx2(Filter, LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count);
void run_avx512(Filter, LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count);
void run_simd128(Filter, LaneBlock &b, std::ptrdiff_t start, std::ptrdiff_t count);

// The lanes of a task for a kernel (null: the scalar kernel): kLanes for
// the kernels that keep all of them in flight, kNarrowLanes for the others.
int task_lanes(KernelFn kernel);

// Blocks side by side along columns: the lanes of blocks[k] are the
// `width` floats at in + k * width of each bar, in and out (in, out: lane 0
// of blocks[0]), k < n, each block's access columns or masked (at most
// kMaxGroup blocks, n * width at most kMaxGroup * kLanes).  Samples [start,
// start + count) of every block (count at least 4; any count >= 1 for the
// segments of ragged series, as run_aligned gives the kernel), as a call of the
// kernel on each would leave them, through the stack a chunk of bars at a
// time: for rows that crowded_columns finds crowded.  Each block's
// pointers and strides are as they were after the call.
constexpr int kMaxGroup = 4;
void run_side_by_side(KernelFn kernel, Filter f, LaneBlock *const *blocks, int n, int width,
                      std::ptrdiff_t start, std::ptrdiff_t count);

}  // namespace batch
}  // namespace veltrane

#endif
