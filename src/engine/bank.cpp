// Banks: init, the lanes as states (get, put), and push and run.
//
// A run goes down its bars tile by tile, a tile being kBankTile lanes: while
// a tile has lanes in their warm-up, or bars are masked, bar by bar
// through the bank kernel (bank_lanes.h), the state staying in the bank's
// arrays; once every lane of an unmasked tile is past its warm-up, the
// rest of its bars in one call of the batch kernel (batch_lanes.h), the
// state in registers, as veltrane_filter_block runs a task.  Both do each
// lane's scalar steps in their order, so the bits are those of
// veltrane_state_push, bar after bar.  The scalar kernel is those steps,
// across a tile's lanes bar after bar (a single bar: lane by lane).
#include "bank.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "bank_lanes.h"
#include "context.h"
#include "fp_state.h"
#include "kernels.h"
#include "layout.h"

namespace veltrane {
namespace engine {

namespace {

using batch::BankBar;
using batch::BankLanes;
using batch::Filter;
using batch::kBankTile;

// The coefficients of each filter's step are doubles in the order of
// LaneBlock::k, so a state's coefficients[] and a lane's k[][l] hold the
// same values in the same order.
int coefficients_of(std::int32_t filter)
{
    switch (filter) {
    case VELTRANE_FILTER_VELTRANE: return 5;
    case VELTRANE_FILTER_BAND_PASS: return 6;
    default: return 3;
    }
}
static_assert(sizeof(HighPassStep) == 3 * sizeof(double) &&
                  sizeof(SmootherStep) == 3 * sizeof(double) &&
                  sizeof(VeltraneStep) == 5 * sizeof(double) &&
                  sizeof(BandPassStep) == 6 * sizeof(double),
              "steps are their coefficients, in the order of LaneBlock::k");

Filter filter_of(std::int32_t id)
{
    switch (id) {
    case VELTRANE_FILTER_VELTRANE: return Filter::veltrane;
    case VELTRANE_FILTER_SUPER_SMOOTHER: return Filter::super_smoother;
    case VELTRANE_FILTER_HIGH_PASS: return Filter::high_pass;
    default: return Filter::band_pass;
    }
}

// Adds n to a count that stops at 2^64-1, as a state's.
std::uint64_t advanced(std::uint64_t count, std::uint64_t n)
{
    return n > UINT64_MAX - count ? UINT64_MAX : count + n;
}

void copy_bits(float *to, const float *from) { std::memcpy(to, from, sizeof(float)); }

}  // namespace

std::size_t bank_bytes(std::int64_t lanes)
{
    if (lanes < 0)
        return 0;
    const std::int64_t p = padded_lanes(lanes);
    // p is at most 2^31: the product fits 64 bits.
    const std::int64_t bytes = static_cast<std::int64_t>(kBankHeaderBytes) +
                               static_cast<std::int64_t>(kBankLaneBytes) * p;
    if (static_cast<std::uint64_t>(bytes) > static_cast<std::uint64_t>(PTRDIFF_MAX))
        return 0;
    return static_cast<std::size_t>(bytes);
}

void put_lane(const BankView &v, std::int64_t l, const veltrane_state &s)
{
    const int n = coefficients_of(s.filter);
    for (int c = 0; c < n; ++c)
        v.lanes.k[c][l] = s.coefficients[c];
    v.lanes.count[l] = s.count;
    copy_bits(&v.lanes.x1[l], &s.memory[0]);
    copy_bits(&v.lanes.x2[l], &s.memory[1]);
    copy_bits(&v.lanes.h1[l], &s.memory[2]);
    copy_bits(&v.lanes.h2[l], &s.memory[3]);
    copy_bits(&v.lanes.y1[l], &s.memory[4]);
    copy_bits(&v.lanes.y2[l], &s.memory[5]);
    v.period[l] = s.period;
    v.ss_period[l] = s.ss_period;
}

veltrane_state lane_state(const BankView &v, std::int64_t l, std::int32_t filter)
{
    // As make_state leaves a state: zeros, then the step's coefficients.
    veltrane_state s;
    std::memset(&s, 0, sizeof s);
    const int n = coefficients_of(filter);
    for (int c = 0; c < n; ++c)
        s.coefficients[c] = v.lanes.k[c][l];
    s.count = v.lanes.count[l];
    s.filter = filter;
    s.period = v.period[l];
    s.ss_period = v.ss_period[l];
    copy_bits(&s.memory[0], &v.lanes.x1[l]);
    copy_bits(&s.memory[1], &v.lanes.x2[l]);
    copy_bits(&s.memory[2], &v.lanes.h1[l]);
    copy_bits(&s.memory[3], &v.lanes.h2[l]);
    copy_bits(&s.memory[4], &v.lanes.y1[l]);
    copy_bits(&s.memory[5], &v.lanes.y2[l]);
    return s;
}

namespace {

// The header of a bank that init or restore made, or the code that
// refuses the pointer.
int check_bank(const void *bank, BankHeader &h)
{
    if (!bank || reinterpret_cast<std::uintptr_t>(bank) % 8 != 0)
        return VELTRANE_ERROR_ARGUMENT;
    std::memcpy(&h, bank, sizeof h);
    if (h.magic != kBankMagic || !known_filter(h.filter) || h.lanes < 0)
        return VELTRANE_ERROR_STATE;
    return VELTRANE_OK;
}

// --- push and run -------------------------------------------------------

// Each thread of a call gets at least this many lane-bars, as a batch's
// samples (kSamplesPerThread of batch.cpp): a worker's wake-up costs some
// microseconds.
constexpr std::int64_t kLaneBarsPerThread = 32768;

// A tile's bars go to the batch kernel only when there are at least this
// many left: loading a LaneBlock costs about what a few bank bars do.
constexpr std::int64_t kBlockBars = 16;

// BandPass with each lane's bars along a row, in and out, from 2^20
// lane-bars on (4 MiB in, 4 MiB out): one tile at a time, which the
// AVX-512 kernel runs fused on its 2 groups, where two tiles would go in
// stages on 4 (one core, 1,024 lanes of 4,096 bars: 0.48-0.53 ns a bar
// against 0.52-0.80; 256 lanes of 65,536: 0.52 against 0.67-0.77).  The
// batch calls take tasks of 24 such rows instead (batch.cpp), which the
// bank's tiles of 16 cannot make.
#if VELTRANE_ENGINE_AVX512
constexpr std::int64_t kBandPassRowsLaneBars = std::int64_t{1} << 20;
#endif

struct Run {
    Filter filter;
    BankLanes lanes;
    std::int64_t n;  // lanes
    const float *in;
    std::ptrdiff_t in_bar, in_lane;
    const unsigned char *mask;
    std::ptrdiff_t mask_bar, mask_lane;
    float *out;
    std::ptrdiff_t out_bar, out_lane;
    std::int64_t bars;
    batch::BankPushFn push;   // null: the scalar steps
    batch::KernelFn kernel;   // with push
    // Bars by symbols, no mask, whose rows crowd into a few cache sets:
    // tiles side by side (run_together).
    bool crowded;
    // BandPass along rows in and out, too large for L2: one tile at a time.
    bool band_pass_rows;
    // Outputs too large for the caches (batch::kStreamSamples lane-bars or
    // more), with AVX-512's kernel: rows out go with streaming stores where
    // their lines allow (SuperSmoother 0.31 against 0.35 ns a bar, 1,024
    // lanes of 4,096 bars 16 KB apart; 0.31 against 0.36-0.39, 256 lanes
    // of 65,536).  AVX2's tiles measured slower streamed (0.44-0.48 against
    // 0.41-0.45).
    bool stream;
#if !defined(__wasm__)
    // Bars by symbols a page or more apart, from memory (batch::far_columns).
    bool far_bars;
#endif
};

// A single bar, lane by lane: each lane's words in registers.
template <class Step>
void scalar_lane(const Run &r, std::int64_t l)
{
    const BankLanes &s = r.lanes;
    double k[batch::kMaxCoefficients];
    for (int c = 0; c < batch::kMaxCoefficients; ++c)
        k[c] = s.k[c][l];
    Step step;
    std::memcpy(&step, k, sizeof step);
    Memory m;
    copy_bits(&m.x1, &s.x1[l]);
    copy_bits(&m.x2, &s.x2[l]);
    copy_bits(&m.h1, &s.h1[l]);
    copy_bits(&m.h2, &s.h2[l]);
    copy_bits(&m.y1, &s.y1[l]);
    copy_bits(&m.y2, &s.y2[l]);
    std::uint64_t count = s.count[l];
    const std::ptrdiff_t lane = static_cast<std::ptrdiff_t>(l);
    for (std::ptrdiff_t b = 0; b < r.bars; ++b) {
        if (r.mask && !r.mask[b * r.mask_bar + lane * r.mask_lane])
            continue;
        float x, y;
        copy_bits(&x, r.in + b * r.in_bar + lane * r.in_lane);
        if (count < static_cast<std::uint64_t>(kWarmUp)) {
            y = seed<Step>(x, m);
        } else {
            y = stored(step.next(x, m));
            m.y1 = y;
            if (std::is_same<Step, BandPassStep>::value)
                m.h1 = stored(m.h1);
        }
        count = advanced(count, 1);
        copy_bits(r.out + b * r.out_bar + lane * r.out_lane, &y);
    }
    copy_bits(&s.x1[l], &m.x1);
    copy_bits(&s.x2[l], &m.x2);
    copy_bits(&s.h1[l], &m.h1);
    copy_bits(&s.h2[l], &m.h2);
    copy_bits(&s.y1[l], &m.y1);
    copy_bits(&s.y2[l], &m.y2);
    s.count[l] = count;
}

// The scalar kernel: the steps of veltrane_state_push, a tile of lanes
// [l0, l1) at a time, bar after bar across the tile (the lanes' recursions
// are independent chains that the processor overlaps, and a bar's lanes
// are neighbours in memory in the fast layout).
template <class Step>
void scalar_tile(const Run &r, std::int64_t l0, std::int64_t l1)
{
    const BankLanes &s = r.lanes;
    const int n = static_cast<int>(l1 - l0);
    Step step[kBankTile];
    Memory m[kBankTile];
    std::uint64_t count[kBankTile];
    for (int j = 0; j < n; ++j) {
        const std::int64_t l = l0 + j;
        double k[batch::kMaxCoefficients];
        for (int c = 0; c < batch::kMaxCoefficients; ++c)
            k[c] = s.k[c][l];
        std::memcpy(&step[j], k, sizeof step[j]);
        copy_bits(&m[j].x1, &s.x1[l]);
        copy_bits(&m[j].x2, &s.x2[l]);
        copy_bits(&m[j].h1, &s.h1[l]);
        copy_bits(&m[j].h2, &s.h2[l]);
        copy_bits(&m[j].y1, &s.y1[l]);
        copy_bits(&m[j].y2, &s.y2[l]);
        count[j] = s.count[l];
    }
    for (std::ptrdiff_t b = 0; b < r.bars; ++b) {
        for (int j = 0; j < n; ++j) {
            const std::ptrdiff_t lane = static_cast<std::ptrdiff_t>(l0 + j);
            if (r.mask && !r.mask[b * r.mask_bar + lane * r.mask_lane])
                continue;
            float x, y;
            copy_bits(&x, r.in + b * r.in_bar + lane * r.in_lane);
            if (count[j] < static_cast<std::uint64_t>(kWarmUp)) {
                y = seed<Step>(x, m[j]);
            } else {
                y = stored(step[j].next(x, m[j]));
                m[j].y1 = y;
                if (std::is_same<Step, BandPassStep>::value)
                    m[j].h1 = stored(m[j].h1);
            }
            count[j] = advanced(count[j], 1);
            copy_bits(r.out + b * r.out_bar + lane * r.out_lane, &y);
        }
    }
    for (int j = 0; j < n; ++j) {
        const std::int64_t l = l0 + j;
        copy_bits(&s.x1[l], &m[j].x1);
        copy_bits(&s.x2[l], &m[j].x2);
        copy_bits(&s.h1[l], &m[j].h1);
        copy_bits(&s.h2[l], &m[j].h2);
        copy_bits(&s.y1[l], &m[j].y1);
        copy_bits(&s.y2[l], &m[j].y2);
        s.count[l] = count[j];
    }
}

void scalar_lanes(const Run &r, std::int64_t from, std::int64_t to)
{
    if (r.bars == 1) {
        for (std::int64_t l = from; l < to; ++l) {
            switch (r.filter) {
            case Filter::veltrane: scalar_lane<VeltraneStep>(r, l); break;
            case Filter::super_smoother: scalar_lane<SmootherStep>(r, l); break;
            case Filter::high_pass: scalar_lane<HighPassStep>(r, l); break;
            case Filter::band_pass: scalar_lane<BandPassStep>(r, l); break;
            }
        }
        return;
    }
    for (std::int64_t l0 = from; l0 < to; l0 += kBankTile) {
        const std::int64_t l1 = std::min(l0 + kBankTile, to);
        switch (r.filter) {
        case Filter::veltrane: scalar_tile<VeltraneStep>(r, l0, l1); break;
        case Filter::super_smoother: scalar_tile<SmootherStep>(r, l0, l1); break;
        case Filter::high_pass: scalar_tile<HighPassStep>(r, l0, l1); break;
        case Filter::band_pass: scalar_tile<BandPassStep>(r, l0, l1); break;
        }
    }
}

BankBar bar_of(const Run &r, std::ptrdiff_t b)
{
    BankBar bar;
    bar.in = r.in + b * r.in_bar;
    bar.in_stride = r.in_lane;
    bar.mask = r.mask ? r.mask + b * r.mask_bar : nullptr;
    bar.mask_stride = r.mask_lane;
    bar.out = r.out + b * r.out_bar;
    bar.out_stride = r.out_lane;
    return bar;
}

// A tile's bars in the batch kernel: its lanes as a LaneBlock, the bars
// [from, from + bars) it runs, and the inputs of the last two, read before
// the run, which in place overwrites them: the lanes' x1, x2 after it, bit
// for bit (the kernels keep them as values).
struct TileBlock {
    batch::LaneBlock b;
    int present;
    std::ptrdiff_t from, bars;
    float x1[batch::kLanes], x2[batch::kLanes];
};

// Bars [from, ...) of the lanes [l0, l0 + span) (a tile, or as many tiles
// as a task of the kernel holds), every lane past its warm-up and no mask,
// made ready for the batch kernel: false when no bar is left for it (the
// kernels that go four bars at a time leave the last bars).
bool begin_block(const Run &r, std::int64_t l0, int span, std::ptrdiff_t from, TileBlock &t)
{
    const BankLanes &s = r.lanes;
    batch::LaneBlock &b = t.b;
    const int present = r.n - l0 < span ? static_cast<int>(r.n - l0) : span;
    t.present = present;
    b.present = present;
    b.in_stride = r.in_bar;
    b.out_stride = r.out_bar;
#if !defined(__wasm__)
    b.far_bars = r.far_bars;  // the kernel takes it along columns alone
#endif
    // The block's lanes past the tile are padding too.
    for (int l = 0; l < batch::kLanes; ++l) {
        // Padding lanes repeat the first: read, computed, never stored.
        const std::int64_t src = l0 + (l < present ? l : 0);
        const std::ptrdiff_t lane = static_cast<std::ptrdiff_t>(src);
        for (int c = 0; c < batch::kMaxCoefficients; ++c)
            b.k[c][l] = s.k[c][src];
        copy_bits(&b.x1[l], &s.x1[src]);
        copy_bits(&b.x2[l], &s.x2[src]);
        copy_bits(&b.h1[l], &s.h1[src]);
        copy_bits(&b.h2[l], &s.h2[src]);
        copy_bits(&b.y1[l], &s.y1[src]);
        copy_bits(&b.y2[l], &s.y2[src]);
        b.in[l] = r.in + lane * r.in_lane;
        b.out[l] = r.out + lane * r.out_lane;
    }
    using batch::Access;
    // Lanes of a bar one float apart: a whole task of the kernel, or (a
    // kernel of wider tasks, in and out) the block's first lanes with the
    // others masked off, never read or written (the next tile's, or past
    // the bank's arrays); one float apart on one side only, lane by lane.
    const bool whole = batch::task_lanes(r.kernel) == present;
    const bool masked = !whole && r.in_lane == 1 && r.out_lane == 1 && present >= kBankTile;
    for (int l = 0; l < batch::kLanes; ++l)
        b.mask[l] = l < present ? -1 : 0;
    if (masked)
        b.in_access = Access::masked;
    else if (r.in_lane == 0 || present == 1)
        b.in_access = Access::same;
    else if (r.in_lane == 1 && whole)
        b.in_access = Access::columns;
    else if (r.in_bar == 1)
        b.in_access = Access::rows;
    else
        b.in_access = Access::lanes;
    if (masked)
        b.out_access = Access::masked;
    else if (r.out_lane == 1 && whole)
        b.out_access = Access::columns;
    else if (r.out_bar == 1)
        b.out_access = Access::rows;
    else
        b.out_access = Access::lanes;
    // Rows out streamed, and crowded rows in and out skewed where the
    // kernel can, as a block's (batch_task.cpp: prepare).
#if VELTRANE_ENGINE_AVX512
    b.stream = r.stream && b.out_access == Access::rows && batch::streams_rows_out(b);
#else
    b.stream = false;
#endif
    b.staged = batch::crowded_rows(b);
    b.skewed = b.staged && b.in_access == Access::rows && b.out_access == Access::rows;
    // A multiple of 4 bars, as the kernels take them (loop_blocks: four
    // samples a transpose; BandPass's stages read back the last two of
    // every chunk of theirs); the last bars go bar by bar.
    const std::ptrdiff_t n = (static_cast<std::ptrdiff_t>(r.bars) - from) / 4 * 4;
    t.from = from;
    t.bars = n;
    if (n < 1)
        return false;
    const std::ptrdiff_t last = from + n - 1;
    for (int l = 0; l < present; ++l) {
        copy_bits(&t.x1[l], b.in[l] + last * r.in_bar);
        if (n >= 2)
            copy_bits(&t.x2[l], b.in[l] + (last - 1) * r.in_bar);
        else
            copy_bits(&t.x2[l], &s.x1[l0 + l]);
    }
    return true;
}

// The tile's state after the kernel's run, into the bank; the bar after it.
std::ptrdiff_t end_block(const Run &r, std::int64_t l0, const TileBlock &t)
{
    const BankLanes &s = r.lanes;
    const batch::LaneBlock &b = t.b;
    const std::ptrdiff_t n = t.bars, last = t.from + n - 1;
    for (int l = 0; l < t.present; ++l) {
        const std::int64_t i = l0 + l;
        // y2 first: with one bar it is the y1 before it.
        if (n >= 2)
            copy_bits(&s.y2[i], b.out[l] + (last - 1) * r.out_bar);
        else
            copy_bits(&s.y2[i], &s.y1[i]);
        copy_bits(&s.y1[i], b.out[l] + last * r.out_bar);
        copy_bits(&s.x1[i], &t.x1[l]);
        copy_bits(&s.x2[i], &t.x2[l]);
        if (r.filter == Filter::band_pass) {
            copy_bits(&s.h1[i], &b.h1[l]);
            copy_bits(&s.h2[i], &b.h2[l]);
        }
        s.count[i] = advanced(s.count[i], static_cast<std::uint64_t>(n));
    }
    return t.from + n;
}

std::ptrdiff_t block_bars(const Run &r, std::int64_t l0, int span, std::ptrdiff_t from)
{
    TileBlock t;
    if (!begin_block(r, l0, span, from, t))
        return from;
    r.kernel(r.filter, t.b, t.from, t.bars);
    return end_block(r, l0, t);
}

bool tile_warm(const Run &r, std::int64_t l0, int span = kBankTile)
{
    const std::int64_t end = std::min(l0 + span, r.n);
    for (std::int64_t l = l0; l < end; ++l)
        if (r.lanes.count[l] < static_cast<std::uint64_t>(kWarmUp))
            return false;
    return true;
}

// Tiles [t0, t1) side by side (bars by symbols whose rows crowd into a
// few cache sets, no mask): bar by bar while a lane of one is in its
// warm-up, then the rest of the bars through the stack, as
// veltrane_filter_block runs such rows (batch::run_side_by_side).
void run_together(const Run &r, std::int64_t t0, std::int64_t t1)
{
    const int n = static_cast<int>(t1 - t0);
    std::ptrdiff_t b = 0;
    const auto warm = [&] {
        for (std::int64_t t = t0; t < t1; ++t)
            if (!tile_warm(r, t * kBankTile))
                return false;
        return true;
    };
    for (; b < r.bars && !warm(); ++b)
        r.push(r.filter, r.lanes, bar_of(r, b), t0 * kBankTile, t1 * kBankTile, r.n);
    // Blocks of as many tiles as a task of the kernel holds (AVX-512: two).
    const int per = batch::task_lanes(r.kernel) / kBankTile, span = per * kBankTile;
    const int spans = n / per;
    TileBlock blocks[batch::kMaxGroup];
    batch::LaneBlock *lanes[batch::kMaxGroup];
    bool together = r.bars - b >= kBlockBars && n % per == 0;
    for (int k = 0; k < spans && together; ++k) {
        together = begin_block(r, t0 * kBankTile + k * span, span, b, blocks[k]) &&
                   blocks[k].present == span;
        lanes[k] = &blocks[k].b;
    }
    if (together) {
        batch::run_side_by_side(r.kernel, r.filter, lanes, spans, span, b, blocks[0].bars);
        for (int k = 0; k < spans; ++k)
            b = end_block(r, t0 * kBankTile + k * span, blocks[k]);
        for (; b < r.bars; ++b)
            r.push(r.filter, r.lanes, bar_of(r, b), t0 * kBankTile, t1 * kBankTile, r.n);
        return;
    }
    // A tile of fewer lanes (the bank's last): each tile on its own.
    for (std::int64_t t = t0; t < t1; ++t) {
        const std::int64_t l0 = t * kBankTile;
        std::ptrdiff_t i = r.bars - b >= kBlockBars ? block_bars(r, l0, kBankTile, b) : b;
        for (; i < r.bars; ++i)
            r.push(r.filter, r.lanes, bar_of(r, i), l0, l0 + kBankTile, r.n);
    }
}

// Tiles [t0, t1) of the call, every bar.
void run_tiles(const Run &r, std::int64_t t0, std::int64_t t1)
{
    const std::int64_t from = t0 * kBankTile, to = std::min(t1 * kBankTile, r.n);
    if (!r.push) {
        scalar_lanes(r, from, to);
        return;
    }
    if (r.bars == 1) {
        r.push(r.filter, r.lanes, bar_of(r, 0), from, t1 * kBankTile, r.n);
        return;
    }
    if (r.crowded) {
        for (std::int64_t t = t0; t < t1; t += batch::kMaxGroup)
            run_together(r, t, std::min<std::int64_t>(t + batch::kMaxGroup, t1));
        return;
    }
    // As many tiles at a time as a task of the kernel holds (AVX-512's 32
    // lanes: two tiles, all four of its groups in flight, where one tile
    // would keep two), but for BandPass along rows from L3 and memory
    // (kBandPassRowsLaneBars).
    const std::int64_t per = r.band_pass_rows ? 1 : batch::task_lanes(r.kernel) / kBankTile;
    for (std::int64_t t = t0; t < t1; t += per) {
        const std::int64_t l0 = t * kBankTile;
        const int span = static_cast<int>(std::min(per, t1 - t) * kBankTile);
        bool block_tried = r.mask != nullptr || r.bars < kBlockBars;
        for (std::ptrdiff_t b = 0; b < r.bars;) {
            if (!block_tried && r.bars - b >= kBlockBars && tile_warm(r, l0, span)) {
                block_tried = true;
                b = block_bars(r, l0, span, b);
                continue;
            }
            r.push(r.filter, r.lanes, bar_of(r, b), l0, l0 + span, r.n);
            ++b;
        }
    }
}

struct Shared {
    const Run *run;
    std::int64_t tiles, per_task, tasks;
    std::atomic<std::int64_t> next{0};
};

void work(void *arg)
{
    Shared &shared = *static_cast<Shared *>(arg);
    const FpState fp;  // on every thread of the call
    for (;;) {
        const std::int64_t t = shared.next.fetch_add(1, std::memory_order_relaxed);
        if (t >= shared.tasks)
            return;
        const std::int64_t t0 = t * shared.per_task;
        run_tiles(*shared.run, t0, std::min(t0 + shared.per_task, shared.tiles));
    }
}

using layout::Dim;
using layout::distinct;
using layout::extent;
using layout::magnitude;
using layout::max_extent;

batch::BankPushFn bank_kernel(int kernel)
{
#if VELTRANE_ENGINE_AVX512
    if (kernel == VELTRANE_KERNEL_AVX512)
        return &batch::bank_push_avx512;
#endif
#if VELTRANE_ENGINE_SIMD128
    if (kernel == VELTRANE_KERNEL_SIMD128)
        return &batch::bank_push_simd128;
#endif
#if VELTRANE_ENGINE_SIMD
    if (kernel == VELTRANE_KERNEL_AVX2)
        return &batch::bank_push_avx2;
    if (kernel == VELTRANE_KERNEL_SSE2)
        return &batch::bank_push_sse2;
#endif
    (void)kernel;
    return nullptr;
}

int run_bank(veltrane_context *ctx, veltrane_bank *bank, const float *input,
             std::ptrdiff_t in_bar, std::ptrdiff_t in_lane, const unsigned char *mask,
             std::ptrdiff_t mask_bar, std::ptrdiff_t mask_lane, int bars, float *output,
             std::ptrdiff_t out_bar, std::ptrdiff_t out_lane)
{
    if (!ctx || !bank || reinterpret_cast<std::uintptr_t>(bank) % 8 != 0)
        return VELTRANE_ERROR_ARGUMENT;
    if (forked(ctx))
        return VELTRANE_ERROR_FORK;  // before the lock: a parent's thread may have held it
    BankHeader h;
    const int rc = check_bank(bank, h);
    if (rc != VELTRANE_OK)
        return rc;
    if (h.lanes == 0 || bars <= 0)
        return VELTRANE_OK;
    if (!input || !output)
        return VELTRANE_ERROR_ARGUMENT;
    Dim out[2] = {{h.lanes, magnitude(out_lane)}, {bars, magnitude(out_bar)}};
    Dim in[2] = {{h.lanes, magnitude(in_lane)}, {bars, magnitude(in_bar)}};
    Dim on[2] = {{h.lanes, magnitude(mask_lane)}, {bars, magnitude(mask_bar)}};
    if (extent(out, 2, max_extent(sizeof(float))) < 0 ||
        extent(in, 2, max_extent(sizeof(float))) < 0 ||
        (mask && extent(on, 2, max_extent(1)) < 0) || !distinct(out, 2))
        return VELTRANE_ERROR_LAYOUT;
    if (output == input && (out_bar != in_bar || out_lane != in_lane))
        return VELTRANE_ERROR_LAYOUT;

    const Lock hold(ctx->call);
    const int kernel = ctx->kernel.load(std::memory_order_relaxed);  // once a call
    const FpState fp;
    Run r;
    r.filter = filter_of(h.filter);
    r.lanes = view_of(bank, h.lanes).lanes;
    r.n = h.lanes;
    r.in = input;
    r.in_bar = in_bar;
    r.in_lane = in_lane;
    r.mask = mask;
    r.mask_bar = mask_bar;
    r.mask_lane = mask_lane;
    r.out = output;
    r.out_bar = out_bar;
    r.out_lane = out_lane;
    r.bars = bars;
    r.push = bank_kernel(kernel);
    r.kernel = kernel_function(kernel);
    r.crowded = r.push && !mask && bars >= kBlockBars && in_lane == 1 && out_lane == 1 &&
                batch::crowded_columns(input, in_bar, output, out_bar, kBankTile);
#if VELTRANE_ENGINE_AVX512
    r.band_pass_rows = r.filter == Filter::band_pass && in_bar == 1 && out_bar == 1 &&
                       std::int64_t{h.lanes} * bars >= kBandPassRowsLaneBars;
    r.stream = r.push && batch::task_lanes(r.kernel) > batch::kNarrowLanes &&
               std::int64_t{h.lanes} * bars >= batch::kStreamSamples;
#else
    r.band_pass_rows = false;  // tasks of one tile already
    r.stream = false;
#endif
#if !defined(__wasm__)
    r.far_bars = in_lane == 1 && out_lane == 1 &&
            batch::far_columns(in_bar, out_bar, std::int64_t{h.lanes} * bars);
#endif

    const std::int64_t tiles = padded_lanes(h.lanes) / kBankTile;
    // Integer arithmetic only (see batch.cpp); lanes * bars < 2^62.
    const std::int64_t total = std::int64_t{h.lanes} * bars;
    const std::int64_t threads =
        std::min<std::int64_t>({ctx->threads, tiles, total / kLaneBarsPerThread});
    if (threads <= 1) {
        run_tiles(r, 0, tiles);
        return VELTRANE_OK;
    }
    Shared shared;
    shared.run = &r;
    shared.tiles = tiles;
    // A few tasks a thread, so that threads that finish early take more.
    shared.per_task = std::max<std::int64_t>(1, tiles / (threads * 4));
    shared.tasks = (tiles + shared.per_task - 1) / shared.per_task;
    const int helpers = static_cast<int>(threads) - 1;
    ctx->pool.run(std::min(helpers, ctx->pool.workers()), &work, &shared);
    return VELTRANE_OK;
}

}  // namespace

}  // namespace engine
}  // namespace veltrane

using namespace veltrane;
using namespace veltrane::engine;

extern "C" VELTRANE_ENGINE_API size_t VELTRANE_ENGINE_CALL veltrane_bank_size(int lanes)
{
    return bank_bytes(lanes);
}

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_bank_init(veltrane_bank *bank,
                                                                           size_t size,
                                                                           int filter, int lanes,
                                                                           const int *periods)
{
    if (!bank || reinterpret_cast<std::uintptr_t>(bank) % 8 != 0 || lanes < 0 ||
        (lanes > 0 && !periods))
        return VELTRANE_ERROR_ARGUMENT;
    if (!known_filter(filter))
        return VELTRANE_ERROR_FILTER;
    const std::size_t bytes = bank_bytes(lanes);
    if (bytes == 0 || size < bytes)
        return VELTRANE_ERROR_SIZE;
    std::memset(bank, 0, bytes);
    BankHeader h;
    std::memset(&h, 0, sizeof h);
    h.magic = kBankMagic;
    h.filter = filter;
    h.lanes = lanes;
    std::memcpy(bank, &h, sizeof h);
    const BankView v = view_of(bank, lanes);
    const bool band = filter == VELTRANE_FILTER_BAND_PASS;
    veltrane_state s;
    for (std::int64_t l = 0; l < lanes; ++l) {
        const int p = band ? periods[2 * l] : periods[l];
        const int ss = band ? periods[2 * l + 1] : 0;
        // Neighbours of one period (the usual case) share the coefficients.
        if (l == 0 || p != s.period || ss != s.ss_period)
            s = make_state(filter, p, ss, 0, Memory{});
        put_lane(v, l, s);
    }
    return VELTRANE_OK;
}

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL
veltrane_bank_lanes(const veltrane_bank *bank)
{
    BankHeader h;
    const int rc = check_bank(bank, h);
    return rc != VELTRANE_OK ? rc : h.lanes;
}

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL
veltrane_bank_filter(const veltrane_bank *bank)
{
    BankHeader h;
    const int rc = check_bank(bank, h);
    return rc != VELTRANE_OK ? rc : h.filter;
}

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_bank_get(
    const veltrane_bank *bank, int lane, veltrane_state *state)
{
    if (!state)
        return VELTRANE_ERROR_ARGUMENT;
    BankHeader h;
    const int rc = check_bank(bank, h);
    if (rc != VELTRANE_OK)
        return rc;
    if (lane < 0 || lane >= h.lanes)
        return VELTRANE_ERROR_ARGUMENT;
    *state = lane_state(view_of(const_cast<veltrane_bank *>(bank), h.lanes), lane, h.filter);
    return VELTRANE_OK;
}

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_bank_put(
    veltrane_bank *bank, int lane, const veltrane_state *state)
{
    if (!state)
        return VELTRANE_ERROR_ARGUMENT;
    BankHeader h;
    const int rc = check_bank(bank, h);
    if (rc != VELTRANE_OK)
        return rc;
    if (lane < 0 || lane >= h.lanes)
        return VELTRANE_ERROR_ARGUMENT;
    if (!known_filter(state->filter))
        return VELTRANE_ERROR_STATE;
    if (state->filter != h.filter)
        return VELTRANE_ERROR_MISMATCH;
    put_lane(view_of(bank, h.lanes), lane, *state);
    return VELTRANE_OK;
}

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_bank_push(
    veltrane_context *ctx, veltrane_bank *bank, const float *input, ptrdiff_t input_stride,
    const unsigned char *mask, float *output, ptrdiff_t output_stride)
{
    return run_bank(ctx, bank, input, 0, input_stride, mask, 0, 1, 1, output, 0, output_stride);
}

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL veltrane_bank_run(
    veltrane_context *ctx, veltrane_bank *bank, const float *input, ptrdiff_t input_bar_stride,
    ptrdiff_t input_lane_stride, const unsigned char *mask, ptrdiff_t mask_bar_stride,
    ptrdiff_t mask_lane_stride, int bars, float *output, ptrdiff_t output_bar_stride,
    ptrdiff_t output_lane_stride)
{
    return run_bank(ctx, bank, input, input_bar_stride, input_lane_stride, mask, mask_bar_stride,
                    mask_lane_stride, bars, output, output_bar_stride, output_lane_stride);
}
