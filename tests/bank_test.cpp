// Banks against the one-shot exports: every lane, fed bar after bar by
// pushes and runs in random splits and layouts, with bars masked out,
// lanes taken out as states and put back, banks copied, snapshot and
// restored, gives on every kernel and thread count the export's bits on
// the series of its unmasked bars, and ends as the state that series
// gives.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "state_support.h"

namespace {

using namespace state_test;

constexpr int kKernels[] = {VELTRANE_KERNEL_SCALAR, VELTRANE_KERNEL_SSE2, VELTRANE_KERNEL_AVX2,
                            VELTRANE_KERNEL_AVX512};

// 0x7FAB0001, a quiet NaN with a payload: the input of a masked-out bar
// (never read) and the output before a call (never written there).
constexpr std::uint32_t kUnread = 0x7FAB0001u;

float from_bits(std::uint32_t b)
{
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// A bank in memory of its own, 64-byte aligned (or at `offset` bytes past
// that, a multiple of 8).
class Memory {
public:
    explicit Memory(std::size_t size, std::size_t offset = 0)
        : raw_(size + 64 + offset), size_(size)
    {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(raw_.data());
        p_ = raw_.data() + ((64 - at % 64) % 64) + offset;
        std::memset(p_, 0xA5, size);
    }
    veltrane_bank *bank() { return reinterpret_cast<veltrane_bank *>(p_); }
    unsigned char *bytes() { return p_; }
    std::size_t size() const { return size_; }

private:
    std::vector<unsigned char> raw_;
    unsigned char *p_;
    std::size_t size_;
};

struct Lane {
    int period, ss_period;
    std::vector<float> series;
};

// What the lanes of a bank are to be fed, and what they have given.
struct Universe {
    int filter;
    std::vector<Lane> lanes;
    std::vector<std::vector<float>> outputs;  // per lane, its unmasked bars'
    std::vector<std::size_t> fed;             // per lane, samples fed so far

    std::vector<int> periods() const
    {
        std::vector<int> p;
        for (const Lane &l : lanes) {
            p.push_back(l.period);
            if (filter == VELTRANE_FILTER_BAND_PASS)
                p.push_back(l.ss_period);
        }
        return p;
    }
    Case case_of(std::size_t l) const { return {filter, lanes[l].period, lanes[l].ss_period, ""}; }
    bool done() const
    {
        for (std::size_t l = 0; l < lanes.size(); ++l)
            if (fed[l] < lanes[l].series.size())
                return false;
        return true;
    }
};

Universe universe_of(int filter, std::vector<Lane> lanes)
{
    Universe u{filter, std::move(lanes), {}, {}};
    u.outputs.resize(u.lanes.size());
    u.fed.assign(u.lanes.size(), 0);
    return u;
}

// The cases of the state tests under one filter, a lane each.
Universe case_universe(int filter)
{
    std::vector<Lane> lanes;
    for (const Case &c : all_cases())
        if (c.filter == filter)
            lanes.push_back({c.period, c.ss_period, all_series().at(c.series)});
    return universe_of(filter, std::move(lanes));
}

// n lanes of random walks with NaNs, infinities and subnormals here and
// there, of lengths 0 to 120 (or all of `length`), periods 1 to 60.
Universe random_universe(int filter, int n, std::mt19937 &rng, std::size_t length = SIZE_MAX)
{
    std::vector<Lane> lanes;
    for (int l = 0; l < n; ++l) {
        Lane lane{1 + static_cast<int>(rng() % 60), 0, {}};
        if (filter == VELTRANE_FILTER_BAND_PASS)
            lane.ss_period = 1 + static_cast<int>(rng() % 60);
        const std::size_t len = length == SIZE_MAX ? rng() % 121 : length;
        float x = 100.0f;
        for (std::size_t i = 0; i < len; ++i) {
            x += static_cast<float>(static_cast<int>(rng() % 201) - 100) * 0.01f;
            const unsigned r = rng() % 1000;
            // 0x7FC00000 quiet NaN, 0x7F800000 +inf, 0x00000001 the least
            // subnormal, 0x7F7FFFFF FLT_MAX (its pair sum overflows).
            const std::uint32_t special[] = {0x7FC00000u, 0x7F800000u, 0x00000001u, 0x7F7FFFFFu};
            lane.series.push_back(r < 4 ? from_bits(special[r]) : x);
        }
        lanes.push_back(lane);
    }
    return universe_of(filter, std::move(lanes));
}

// How a call lays its block out: bars by symbols, with room between rows,
// or a series per lane along rows (next to each other, or 16 KB apart,
// which share cache sets), or lanes backwards, or bars by symbols 1 KB
// apart (a few bars a page, in a few cache sets: tiles go side by side
// through the stack).
enum class Shape { columns, padded, rows, reversed, rows_apart, columns_apart };

// Feeds a universe into a bank through random calls until every lane has
// had its whole series.
class Driver {
public:
    Driver(Universe &u, veltrane_context *ctx, unsigned seed)
        : u_(u), ctx_(ctx), rng_(seed), mem_(new Memory(veltrane_bank_size(lanes())))
    {
        const std::vector<int> p = u.periods();
        EXPECT_EQ(veltrane_bank_init(bank(), mem_->size(), u.filter, lanes(),
                                     p.empty() ? nullptr : p.data()),
                  VELTRANE_OK);
    }

    int lanes() const { return static_cast<int>(u_.lanes.size()); }
    veltrane_bank *bank() { return mem_->bank(); }
    // Every call in this shape, with no mask where every lane has the bars.
    void fix_shape(Shape shape) { fixed_ = shape, fixed_set_ = true; }
    bool ok() const { return ok_; }

    // p_mask: chance that a lane misses a bar it could have.
    void run_all(double p_mask, int max_bars)
    {
        for (int guard = 0; !u_.done() && guard < 100000; ++guard) {
            const int bars = 1 + static_cast<int>(rng_() % static_cast<unsigned>(max_bars));
            call(bars, p_mask);
            switch (rng_() % 8) {
            case 0: copy(); break;
            case 1: snapshot_and_restore(); break;
            case 2: out_and_back(); break;
            default: break;
            }
        }
        EXPECT_TRUE(u_.done());
    }

    // Every lane's outputs and final state are the export's and the
    // state's on its series.
    void check()
    {
        for (int l = 0; l < lanes(); ++l) {
            const Lane &lane = u_.lanes[static_cast<std::size_t>(l)];
            const Case c = u_.case_of(static_cast<std::size_t>(l));
            SCOPED_TRACE("lane " + std::to_string(l) + ": " + describe(c));
            EXPECT_TRUE(same_bits(one_shot(c, lane.series), u_.outputs[static_cast<std::size_t>(l)]));
            veltrane_state alone = made(c), got;
            std::vector<float> y(lane.series.size());
            ASSERT_EQ(veltrane_state_run(&alone, lane.series.data(), lane.series.size(), y.data()),
                      VELTRANE_OK);
            ASSERT_EQ(veltrane_bank_get(bank(), l, &got), VELTRANE_OK);
            EXPECT_EQ(std::memcmp(&alone, &got, sizeof got), 0);
        }
    }

private:
    void call(int bars, double p_mask)
    {
        const std::size_t n = u_.lanes.size();
        // Who has each bar: a lane with samples left, unless masked.
        std::vector<unsigned char> on(static_cast<std::size_t>(bars) * n, 0);
        std::vector<std::size_t> at = u_.fed;
        bool all = true;
        std::bernoulli_distribution miss(p_mask);
        for (int b = 0; b < bars; ++b)
            for (std::size_t l = 0; l < n; ++l) {
                const bool has = at[l] < u_.lanes[l].series.size() && !miss(rng_);
                on[b * n + l] = has ? static_cast<unsigned char>(1 + rng_() % 255) : 0;
                at[l] += has;
                all = all && has;
            }
        Shape shape = static_cast<Shape>(rng_() % 6);
        if (shape == Shape::rows_apart && n > 64)
            shape = Shape::rows;
        if (shape == Shape::columns_apart && n > 256)
            shape = Shape::columns;
        if (fixed_set_)
            shape = fixed_;
        const std::ptrdiff_t N = static_cast<std::ptrdiff_t>(n), B = bars;
        std::ptrdiff_t bs, ls, base;  // strides, and lane 0 bar 0's element
        switch (shape) {
        case Shape::columns: bs = N, ls = 1, base = 0; break;
        case Shape::padded: bs = N + 3, ls = 1, base = 0; break;
        case Shape::rows: bs = 1, ls = B, base = 0; break;
        case Shape::rows_apart: bs = 1, ls = 4096, base = 0; break;
        case Shape::columns_apart: bs = 256, ls = 1, base = 0; break;
        default: bs = N, ls = -1, base = N - 1; break;
        }
        const std::size_t elements = static_cast<std::size_t>((B - 1) * bs + (N - 1) * std::abs(ls) + 1);
        std::vector<float> in(elements, from_bits(kUnread)), out(elements, from_bits(kUnread));
        std::vector<unsigned char> mask(elements, 0);
        at = u_.fed;
        for (int b = 0; b < bars; ++b)
            for (std::size_t l = 0; l < n; ++l) {
                const std::size_t e = static_cast<std::size_t>(base + b * bs + static_cast<std::ptrdiff_t>(l) * ls);
                mask[e] = on[b * n + l];
                if (on[b * n + l])
                    in[e] = u_.lanes[l].series[at[l]++];
            }
        const bool in_place = rng_() % 4 == 0;
        float *const o = out.data() + base;
        const float *const i = in_place ? o : in.data() + base;
        if (in_place)
            out = in;
        const unsigned char *m = all && (fixed_set_ || rng_() % 2) ? nullptr : mask.data() + base;
        int rc;
        if (bars == 1 && rng_() % 2 && (!m || ls == 1))
            rc = veltrane_bank_push(ctx_, bank(), i, ls, m, o, ls);
        else
            rc = veltrane_bank_run(ctx_, bank(), i, bs, ls, m, bs, ls, bars, o, bs, ls);
        ok_ &= rc == VELTRANE_OK;
        EXPECT_EQ(rc, VELTRANE_OK);
        for (int b = 0; b < bars; ++b)
            for (std::size_t l = 0; l < n; ++l) {
                const std::size_t e = static_cast<std::size_t>(base + b * bs + static_cast<std::ptrdiff_t>(l) * ls);
                if (on[b * n + l]) {
                    u_.outputs[l].push_back(out[e]);
                    ++u_.fed[l];
                } else if (bits(out[e]) != (in_place ? bits(in[e]) : kUnread)) {
                    ADD_FAILURE() << "lane " << l << " written at a bar it did not have";
                    return;
                }
            }
    }

    // memcpy to memory elsewhere (8 bytes off a line, or aligned), the old
    // spoiled.
    void copy()
    {
        std::unique_ptr<Memory> next(new Memory(mem_->size(), rng_() % 2 ? 8 : 0));
        std::memcpy(next->bytes(), mem_->bytes(), mem_->size());
        std::memset(mem_->bytes(), 0x5A, mem_->size());
        mem_ = std::move(next);
    }

    void snapshot_and_restore()
    {
        std::vector<unsigned char> s(veltrane_bank_snapshot_size(lanes()));
        ok_ &= veltrane_bank_snapshot(bank(), s.data(), s.size()) == VELTRANE_OK;
        std::unique_ptr<Memory> next(new Memory(mem_->size()));
        ok_ &= veltrane_bank_restore(next->bank(), next->size(), s.data(), s.size()) == VELTRANE_OK;
        mem_ = std::move(next);
        EXPECT_TRUE(ok_);
    }

    // A lane out as a state, on alone for a few samples, back in; or a
    // fresh state in place of a lane at its start.
    void out_and_back()
    {
        if (lanes() == 0)
            return;
        const std::size_t l = rng_() % u_.lanes.size();
        veltrane_state s;
        ok_ &= veltrane_bank_get(bank(), static_cast<int>(l), &s) == VELTRANE_OK;
        const std::size_t left = u_.lanes[l].series.size() - u_.fed[l];
        const std::size_t k = std::min<std::size_t>(left, rng_() % 7);
        if (u_.fed[l] == 0 && rng_() % 2) {
            veltrane_state fresh = made(u_.case_of(l));
            ok_ &= std::memcmp(&fresh, &s, sizeof s) == 0;
        }
        for (std::size_t j = 0; j < k; ++j) {
            float y;
            ok_ &= veltrane_state_push(&s, u_.lanes[l].series[u_.fed[l]], &y) == VELTRANE_OK;
            u_.outputs[l].push_back(y);
            ++u_.fed[l];
        }
        ok_ &= veltrane_bank_put(bank(), static_cast<int>(l), &s) == VELTRANE_OK;
        EXPECT_TRUE(ok_);
    }

    Universe &u_;
    veltrane_context *ctx_;
    std::mt19937 rng_;
    std::unique_ptr<Memory> mem_;
    bool ok_ = true;
    Shape fixed_ = Shape::columns;
    bool fixed_set_ = false;
};

constexpr int kFilters[] = {VELTRANE_FILTER_VELTRANE, VELTRANE_FILTER_SUPER_SMOOTHER,
                            VELTRANE_FILTER_HIGH_PASS, VELTRANE_FILTER_BAND_PASS};

class Bank : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        for (int t : {1, 4}) {
            veltrane_context *c = veltrane_context_create(t);
            ASSERT_NE(c, nullptr);
            if (veltrane_context_set_kernel(c, GetParam()) != VELTRANE_OK) {
                veltrane_context_destroy(c);
                GTEST_SKIP() << veltrane_kernel_name(GetParam()) << " not on this CPU";
            }
            ctx_.push_back(c);
        }
    }
    void TearDown() override
    {
        for (veltrane_context *c : ctx_)
            veltrane_context_destroy(c);
    }
    std::vector<veltrane_context *> ctx_;

    // Every filter on every context, universes of each size in one
    // layout (bars of up to `samples`), runs of up to 200 bars.
    void run_in_shape(Shape shape, unsigned seed, std::initializer_list<int> sizes, int samples,
                      unsigned mix)
    {
        std::mt19937 rng(seed);
        for (int n : sizes)
            for (int filter : kFilters)
                for (veltrane_context *c : ctx_) {
                    SCOPED_TRACE(std::to_string(n) + " lanes, filter " + std::to_string(filter) +
                                 ", threads " + std::to_string(veltrane_context_threads(c)));
                    Universe u = random_universe(filter, n, rng, samples);
                    Driver d(u, c, static_cast<unsigned>(n) * mix + static_cast<unsigned>(filter));
                    d.fix_shape(shape);
                    d.run_all(0.0, 200);
                    d.check();
                }
    }
};

std::string kernel_label(const ::testing::TestParamInfo<int> &info)
{
    return veltrane_kernel_name(info.param);
}

// The state tests' cases (every adversarial series, every period that
// matters) a lane each: the seeds and the NaNs of each lane whatever its
// neighbours do.
TEST_P(Bank, EveryCaseAsALaneGivesTheExportBits)
{
    for (int filter : kFilters)
        for (double p_mask : {0.0, 0.3})
            for (int max_bars : {1, 40}) {
                SCOPED_TRACE("filter " + std::to_string(filter) + ", mask " +
                             std::to_string(p_mask) + ", bars " + std::to_string(max_bars));
                Universe u = case_universe(filter);
                Driver d(u, ctx_[0], 11u * static_cast<unsigned>(filter) + static_cast<unsigned>(max_bars));
                d.run_all(p_mask, max_bars);
                d.check();
            }
}

// Banks of sizes around the lane widths (4 a group, 16 a tile), threads;
// series of one length without masks, whose runs reach the batch kernel
// once a tile is past its warm-up, and ragged ones with masks.
TEST_P(Bank, BanksOfAnySizeGiveTheExportBits)
{
    std::mt19937 rng(7);
    for (int n : {0, 1, 3, 5, 16, 17, 100, 5001})
        for (bool ragged : {false, true})
            for (int filter : kFilters)
                for (veltrane_context *c : ctx_) {
                    SCOPED_TRACE(std::to_string(n) + " lanes, filter " + std::to_string(filter) +
                                 ", threads " + std::to_string(veltrane_context_threads(c)) +
                                 (ragged ? ", ragged" : ""));
                    // Runs of up to 300 bars: past a chunk of the rows staged
                    // through the stack (128 bars).
                    Universe u = ragged ? random_universe(filter, n, rng)
                                        : random_universe(filter, n, rng, 400);
                    Driver d(u, c, static_cast<unsigned>(n * 31 + filter));
                    d.run_all(ragged ? 0.1 : 0.0, ragged ? 45 : n == 5001 ? 60 : 300);
                    d.check();
                }
}

// Bars by symbols 1 KB apart: a bar's rows share cache sets, and runs of
// 16 bars or more take the tiles side by side through the stack (four
// tiles a group; 70 and 100 lanes end on a tile of fewer lanes, which runs
// alone), lanes joining tiles that are warm.
TEST_P(Bank, BarsInTheSameCacheSetsGiveTheExportBits)
{
    run_in_shape(Shape::columns_apart, 11, {64, 70, 100}, 300, 7);
}

// Lanes 16 KB apart along their bars: a run's rows share cache sets and
// go skewed through the kernel once a tile is past its warm-up, runs of
// every length up to 200 bars (those shorter than the skew, 52 bars
// after the warm-up for tiles of 16 lanes and 116 for AVX-512's 32, staged
// as before), partial last tiles, in place now and then.
TEST_P(Bank, LanesInTheSameCacheSetsAlongTheirBarsGiveTheExportBits)
{
    run_in_shape(Shape::rows_apart, 13, {16, 37, 64}, 600, 5);
}

// Runs whose part in the batch kernel is one bar past a chunk of
// BandPass's stages (64 samples of 32 lanes, 128 of 16), or two: the
// stages read back the last two values of every chunk of theirs, so the
// kernel takes a multiple of 4 bars and the last bars go bar by bar.  A
// run, then pushes, against the export on each lane's whole series.
TEST_P(Bank, RunsPastAChunkOfTheStagesGiveTheExportBits)
{
    constexpr int lanes = 16;
    for (int bars : {69, 70, 133, 134})
        for (veltrane_context *c : ctx_) {
            SCOPED_TRACE(std::to_string(bars) + " bars, threads " +
                         std::to_string(veltrane_context_threads(c)));
            const int total = bars + 5;
            std::vector<int> periods;
            for (int l = 0; l < lanes; ++l)
                periods.insert(periods.end(), {20 + l, 10});
            Memory mem(veltrane_bank_size(lanes));
            ASSERT_EQ(veltrane_bank_init(mem.bank(), mem.size(), VELTRANE_FILTER_BAND_PASS, lanes,
                                         periods.data()),
                      VELTRANE_OK);
            std::vector<float> in(static_cast<std::size_t>(total) * lanes), out(in.size());
            for (int b = 0; b < total; ++b)
                for (int l = 0; l < lanes; ++l)
                    in[static_cast<std::size_t>(b * lanes + l)] =
                        static_cast<float>(100 + l + (b * 37 + l * 11) % 23) * 0.25f;
            ASSERT_EQ(veltrane_bank_run(c, mem.bank(), in.data(), lanes, 1, nullptr, 0, 0, bars,
                                        out.data(), lanes, 1),
                      VELTRANE_OK);
            for (int b = bars; b < total; ++b)
                ASSERT_EQ(veltrane_bank_push(c, mem.bank(), in.data() + b * lanes, 1, nullptr,
                                             out.data() + b * lanes, 1),
                          VELTRANE_OK);
            for (int l = 0; l < lanes; ++l) {
                std::vector<float> x(static_cast<std::size_t>(total)), want(x.size());
                for (int b = 0; b < total; ++b)
                    x[static_cast<std::size_t>(b)] = in[static_cast<std::size_t>(b * lanes + l)];
                BandPass(x.data(), periods[2 * l], periods[2 * l + 1], total, want.data());
                for (int b = 0; b < total; ++b)
                    ASSERT_EQ(bits(out[static_cast<std::size_t>(b * lanes + l)]),
                              bits(want[static_cast<std::size_t>(b)]))
                        << "lane " << l << ", bar " << b;
            }
        }
}

// A run of bars by symbols 4 KB apart too large for the caches (2^21
// lane-bars or more): the kernel's BandPass stages go in short chunks,
// each fetching the next chunk's lines; inputs and outputs off their
// lines, a last tile of fewer lanes, a NaN payload in a few lanes.  Each
// lane against the export on its series.
TEST_P(Bank, RunsOfBarsAPageApartFromMemoryGiveTheExportBits)
{
    constexpr int lanes = 1012, bars = 2090;
    constexpr std::ptrdiff_t bar = 1024, in_at = 3, out_at = 1;
    static_assert(std::int64_t{lanes} * bars >= std::int64_t{1} << 21, "past the caches");
    std::vector<int> periods;
    for (int l = 0; l < lanes; ++l)
        periods.insert(periods.end(), {20 + l % 30, 10});
    std::vector<float> in(static_cast<std::size_t>(bar) * bars + 16), out(in.size());
    for (int b = 0; b < bars; ++b)
        for (int l = 0; l < lanes; ++l)
            in[static_cast<std::size_t>(in_at + b * bar + l)] =
                static_cast<float>(100 + l % 50 + (b * 37 + l * 11) % 23) * 0.25f;
    for (int l = 5; l < lanes; l += 101)
        in[static_cast<std::size_t>(in_at + (1000 + l) * bar + l)] = from_bits(0x7FC12345u);
    for (veltrane_context *c : ctx_) {
        SCOPED_TRACE("threads " + std::to_string(veltrane_context_threads(c)));
        Memory mem(veltrane_bank_size(lanes));
        ASSERT_EQ(veltrane_bank_init(mem.bank(), mem.size(), VELTRANE_FILTER_BAND_PASS, lanes,
                                     periods.data()),
                  VELTRANE_OK);
        ASSERT_EQ(veltrane_bank_run(c, mem.bank(), in.data() + in_at, bar, 1, nullptr, 0, 0, bars,
                                    out.data() + out_at, bar, 1),
                  VELTRANE_OK);
        std::vector<float> x(static_cast<std::size_t>(bars)), want(x.size());
        for (int l = 0; l < lanes; ++l) {
            for (int b = 0; b < bars; ++b)
                x[static_cast<std::size_t>(b)] = in[static_cast<std::size_t>(in_at + b * bar + l)];
            BandPass(x.data(), periods[2 * l], periods[2 * l + 1], bars, want.data());
            for (int b = 0; b < bars; ++b)
                ASSERT_EQ(bits(out[static_cast<std::size_t>(out_at + b * bar + l)]),
                          bits(want[static_cast<std::size_t>(b)]))
                    << "lane " << l << ", bar " << b;
        }
    }
}

// Runs along rows from memory: BandPass's from 2^20 lane-bars on go a tile
// at a time, and every filter's from 2^22 on (AVX-512) stream their rows
// out where they sit at one offset in their lines.  Lanes 16 KB apart
// (skewed), a line further apart, and a float off their lines (stored
// plainly); in place, a last tile of fewer lanes, a NaN payload in a few
// lanes.  Each lane against the export on its series, and nothing outside
// the outputs written.
TEST_P(Bank, RunsAlongRowsFromMemoryGiveTheExportBits)
{
    struct Case {
        int filter, lanes, bars;
        std::ptrdiff_t stride, at;  // lane l's bars from word at + l * stride
        bool in_place;
    };
    const Case cases[] = {
        {VELTRANE_FILTER_BAND_PASS, 265, 4000, 4096, 1, false},
        {VELTRANE_FILTER_BAND_PASS, 263, 4001, 4003, 1, true},
        {VELTRANE_FILTER_SUPER_SMOOTHER, 1025, 4096, 4096, 4, false},  // streamed, skewed
        {VELTRANE_FILTER_BAND_PASS, 1030, 4100, 4112, 8, true},        // streamed, in place
        {VELTRANE_FILTER_HIGH_PASS, 1030, 4100, 4112, 5, false},       // a float off: stored
        {VELTRANE_FILTER_VELTRANE, 1027, 4099, 4100, 4, false},        // 16 bytes apart: stored
    };
    for (const Case &c : cases) {
        ASSERT_GE(std::int64_t{c.lanes} * c.bars, std::int64_t{1} << 20);
        std::vector<int> periods;
        for (int l = 0; l < c.lanes; ++l)
            periods.insert(periods.end(), {20 + l % 30, 10});
        const std::size_t extent = static_cast<std::size_t>(c.stride) * c.lanes + 8;
        std::vector<float> in(extent, from_bits(0x7F812345u));
        for (int l = 0; l < c.lanes; ++l)
            for (int b = 0; b < c.bars; ++b)
                in[static_cast<std::size_t>(c.at + l * c.stride + b)] =
                    static_cast<float>(100 + l % 50 + (b * 37 + l * 11) % 23) * 0.25f;
        for (int l = 5; l < c.lanes; l += 41)
            in[static_cast<std::size_t>(c.at + l * c.stride + 1000 + l)] = from_bits(0x7FC12345u);
        const bool pairs = c.filter == VELTRANE_FILTER_BAND_PASS;
        std::vector<int> lane_periods;
        for (int l = 0; l < c.lanes; ++l) {
            lane_periods.push_back(periods[2 * l]);
            if (pairs)
                lane_periods.push_back(periods[2 * l + 1]);
        }
        for (veltrane_context *ctx : ctx_) {
            SCOPED_TRACE("filter " + std::to_string(c.filter) + ", " + std::to_string(c.lanes) +
                         " lanes of " + std::to_string(c.bars) + ", stride " +
                         std::to_string(c.stride) + ", threads " +
                         std::to_string(veltrane_context_threads(ctx)));
            Memory mem(veltrane_bank_size(c.lanes));
            ASSERT_EQ(veltrane_bank_init(mem.bank(), mem.size(), c.filter, c.lanes,
                                         lane_periods.data()),
                      VELTRANE_OK);
            std::vector<float> data = in, outv(c.in_place ? 0 : extent, from_bits(0x7F812345u));
            float *const out = c.in_place ? data.data() : outv.data();
            ASSERT_EQ(veltrane_bank_run(ctx, mem.bank(), data.data() + c.at, 1, c.stride, nullptr, 0,
                                        0, c.bars, out + c.at, 1, c.stride),
                      VELTRANE_OK);
            std::vector<float> x(static_cast<std::size_t>(c.bars));
            for (int l = 0; l < c.lanes; ++l) {
                const std::size_t at = static_cast<std::size_t>(c.at + l * c.stride);
                std::copy(in.begin() + at, in.begin() + at + c.bars, x.begin());
                const std::vector<float> want =
                    one_shot({c.filter, periods[2 * l], periods[2 * l + 1], ""}, x);
                ASSERT_TRUE(same_bits(want, std::vector<float>(out + at, out + at + c.bars)))
                    << "lane " << l;
            }
            // The words between and after the rows as they were.
            for (int l = 0; l <= c.lanes; ++l) {
                const std::size_t from =
                    l == 0 ? 0 : static_cast<std::size_t>(c.at + (l - 1) * c.stride + c.bars);
                const std::size_t to =
                    l == c.lanes ? extent : static_cast<std::size_t>(c.at + l * c.stride);
                for (std::size_t k = from; k < to; ++k)
                    ASSERT_EQ(bits(out[k]), 0x7F812345u) << "word " << k;
            }
        }
    }
}

#if STATE_TEST_MXCSR
// Under the hostile caller state only the library's calls run: the block,
// its mask and the splits are made before, the outputs checked after.
TEST_P(Bank, CallerFloatingPointStateDoesNotLeakIn)
{
    std::mt19937 rng(3);
    for (int filter : kFilters) {
        Universe u = random_universe(filter, 37, rng);
        const std::size_t n = u.lanes.size();
        std::size_t bars = 0;
        for (const Lane &l : u.lanes)
            bars += l.series.size();  // enough for every lane, one in five bars masked
        std::vector<float> in(bars * n, from_bits(kUnread)), out(bars * n, from_bits(kUnread));
        std::vector<unsigned char> on(bars * n, 0);
        std::vector<std::size_t> at(n, 0);
        for (std::size_t b = 0; b < bars; ++b)
            for (std::size_t l = 0; l < n; ++l)
                if (at[l] < u.lanes[l].series.size() && rng() % 5 != 0) {
                    on[b * n + l] = 1;
                    in[b * n + l] = u.lanes[l].series[at[l]++];
                }
        std::vector<int> splits;
        for (std::size_t b = 0; b < bars;) {
            const std::size_t k = std::min<std::size_t>(bars - b, rng() % 3 ? 1 : 1 + rng() % 40);
            splits.push_back(static_cast<int>(k));
            b += k;
        }
        Memory m(veltrane_bank_size(static_cast<int>(n)));
        const std::vector<int> p = u.periods();
        ASSERT_EQ(veltrane_bank_init(m.bank(), m.size(), filter, static_cast<int>(n), p.data()),
                  VELTRANE_OK);
        const std::ptrdiff_t N = static_cast<std::ptrdiff_t>(n);
        bool ok = true;
        {
            Hostile fp;
            std::ptrdiff_t b = 0;
            for (int k : splits) {
                ok &= (k == 1 ? veltrane_bank_push(ctx_[0], m.bank(), in.data() + b * N, 1,
                                                   on.data() + b * N, out.data() + b * N, 1)
                              : veltrane_bank_run(ctx_[0], m.bank(), in.data() + b * N, N, 1,
                                                  on.data() + b * N, N, 1, k,
                                                  out.data() + b * N, N, 1)) == VELTRANE_OK;
                b += k;
            }
            EXPECT_TRUE(untouched(fp.before(), fp.end()));
        }
        EXPECT_TRUE(ok);
        for (std::size_t l = 0; l < n; ++l) {
            std::vector<float> got;
            for (std::size_t b = 0; b < bars; ++b)
                if (on[b * n + l])
                    got.push_back(out[b * n + l]);
            EXPECT_TRUE(same_bits(one_shot(u.case_of(l), u.lanes[l].series), got))
                << "lane " << l << ": " << describe(u.case_of(l));
        }
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Kernels, Bank, ::testing::ValuesIn(kKernels), kernel_label);

// --- Arguments ------------------------------------------------------------

struct Fixture {
    veltrane_context *ctx = veltrane_context_create(1);
    Memory mem{veltrane_bank_size(5)};
    std::vector<unsigned char> before;
    float in[64] = {}, out[64] = {};

    Fixture()
    {
        const int periods[] = {10, 20, 30, 40, 50};
        EXPECT_EQ(veltrane_bank_init(mem.bank(), mem.size(), VELTRANE_FILTER_SUPER_SMOOTHER, 5,
                                     periods),
                  VELTRANE_OK);
        before.assign(mem.bytes(), mem.bytes() + mem.size());
        for (float &v : out)
            v = from_bits(kUnread);
    }
    ~Fixture() { veltrane_context_destroy(ctx); }
    veltrane_bank *bank() { return mem.bank(); }
    // Neither the bank nor an output was written.
    bool untouched()
    {
        for (float v : out)
            if (bits(v) != kUnread)
                return false;
        return std::memcmp(before.data(), mem.bytes(), mem.size()) == 0;
    }
};

TEST(BankArguments, SizesAndInit)
{
    EXPECT_EQ(veltrane_bank_size(0), 64u);
    EXPECT_EQ(veltrane_bank_size(1), 64u + 88u * 16u);
    EXPECT_EQ(veltrane_bank_size(17), VELTRANE_BANK_SIZE(17));
    EXPECT_EQ(veltrane_bank_size(17), 64u + 88u * 32u);
    EXPECT_EQ(veltrane_bank_size(-1), 0u);
    // INT_MAX lanes: 64 + 88 * 2^31 bytes, more than a 32-bit address space.
    EXPECT_EQ(veltrane_bank_size(INT_MAX), sizeof(void *) < 8 ? 0u : VELTRANE_BANK_SIZE(INT_MAX));
    EXPECT_EQ(veltrane_bank_snapshot_size(3), 16u + 120u);
    EXPECT_EQ(veltrane_bank_snapshot_size(-1), 0u);

    Memory m(veltrane_bank_size(2));
    const int periods[] = {10, 20, 30, 40};
    veltrane_bank *misaligned = reinterpret_cast<veltrane_bank *>(m.bytes() + 4);
    EXPECT_EQ(veltrane_bank_init(nullptr, m.size(), 1, 2, periods), VELTRANE_ERROR_ARGUMENT);
    EXPECT_EQ(veltrane_bank_init(misaligned, m.size(), 1, 1, periods), VELTRANE_ERROR_ARGUMENT);
    EXPECT_EQ(veltrane_bank_init(m.bank(), m.size(), 1, -1, periods), VELTRANE_ERROR_ARGUMENT);
    EXPECT_EQ(veltrane_bank_init(m.bank(), m.size(), 1, 2, nullptr), VELTRANE_ERROR_ARGUMENT);
    EXPECT_EQ(veltrane_bank_init(m.bank(), m.size(), 0, 2, periods), VELTRANE_ERROR_FILTER);
    EXPECT_EQ(veltrane_bank_init(m.bank(), m.size(), 5, 2, periods), VELTRANE_ERROR_FILTER);
    EXPECT_EQ(veltrane_bank_init(m.bank(), m.size() - 1, 1, 2, periods), VELTRANE_ERROR_SIZE);
    EXPECT_EQ(veltrane_bank_init(m.bank(), m.size(), 1, INT_MAX, periods), VELTRANE_ERROR_SIZE);
    for (std::size_t i = 0; i < m.size(); ++i)
        ASSERT_EQ(m.bytes()[i], 0xA5) << "written by a refused init";
    // Never made: every call refuses it.
    veltrane_state s;
    EXPECT_EQ(veltrane_bank_lanes(m.bank()), VELTRANE_ERROR_STATE);
    EXPECT_EQ(veltrane_bank_get(m.bank(), 0, &s), VELTRANE_ERROR_STATE);
    EXPECT_EQ(veltrane_bank_init(m.bank(), m.size(), VELTRANE_FILTER_BAND_PASS, 2, periods),
              VELTRANE_OK);
    EXPECT_EQ(veltrane_bank_lanes(m.bank()), 2);
    EXPECT_EQ(veltrane_bank_filter(m.bank()), VELTRANE_FILTER_BAND_PASS);
    EXPECT_EQ(veltrane_bank_lanes(nullptr), VELTRANE_ERROR_ARGUMENT);
    // Lane 1 is BandPass 30, 40 at its start.
    veltrane_state expected;
    ASSERT_EQ(veltrane_state_init(&expected, VELTRANE_FILTER_BAND_PASS, 30, 40), VELTRANE_OK);
    ASSERT_EQ(veltrane_bank_get(m.bank(), 1, &s), VELTRANE_OK);
    EXPECT_EQ(std::memcmp(&s, &expected, sizeof s), 0);
    // An empty bank: calls do nothing, with null arrays.
    Memory e(veltrane_bank_size(0));
    veltrane_context *ctx = veltrane_context_create(1);
    ASSERT_EQ(veltrane_bank_init(e.bank(), e.size(), 2, 0, nullptr), VELTRANE_OK);
    EXPECT_EQ(veltrane_bank_push(ctx, e.bank(), nullptr, 1, nullptr, nullptr, 1), VELTRANE_OK);
    EXPECT_EQ(veltrane_bank_run(ctx, e.bank(), nullptr, 0, 1, nullptr, 0, 0, 9, nullptr, 0, 1),
              VELTRANE_OK);
    EXPECT_EQ(veltrane_bank_get(e.bank(), 0, &s), VELTRANE_ERROR_ARGUMENT);
    veltrane_context_destroy(ctx);
}

TEST(BankArguments, RefusedCallsWriteNothing)
{
    Fixture f;
    struct Call {
        const char *name;
        int code;
        int (*call)(Fixture &, veltrane_bank *);
    };
    const Call calls[] = {
        {"null context", VELTRANE_ERROR_ARGUMENT,
         [](Fixture &x, veltrane_bank *) { return veltrane_bank_push(nullptr, x.bank(), x.in, 1, nullptr, x.out, 1); }},
        {"null bank", VELTRANE_ERROR_ARGUMENT,
         [](Fixture &x, veltrane_bank *) { return veltrane_bank_push(x.ctx, nullptr, x.in, 1, nullptr, x.out, 1); }},
        {"misaligned bank", VELTRANE_ERROR_ARGUMENT,
         [](Fixture &x, veltrane_bank *m) { return veltrane_bank_push(x.ctx, m, x.in, 1, nullptr, x.out, 1); }},
        {"null input", VELTRANE_ERROR_ARGUMENT,
         [](Fixture &x, veltrane_bank *) { return veltrane_bank_push(x.ctx, x.bank(), nullptr, 1, nullptr, x.out, 1); }},
        {"null output", VELTRANE_ERROR_ARGUMENT,
         [](Fixture &x, veltrane_bank *) { return veltrane_bank_run(x.ctx, x.bank(), x.in, 5, 1, nullptr, 0, 0, 2, nullptr, 5, 1); }},
        {"outputs on one element", VELTRANE_ERROR_LAYOUT,
         [](Fixture &x, veltrane_bank *) { return veltrane_bank_push(x.ctx, x.bank(), x.in, 1, nullptr, x.out, 0); }},
        {"bars on the lanes' elements", VELTRANE_ERROR_LAYOUT,
         [](Fixture &x, veltrane_bank *) { return veltrane_bank_run(x.ctx, x.bank(), x.in, 5, 1, nullptr, 0, 0, 2, x.out, 4, 1); }},
        {"in place, other strides", VELTRANE_ERROR_LAYOUT,
         [](Fixture &x, veltrane_bank *) { return veltrane_bank_run(x.ctx, x.bank(), x.out, 5, 1, nullptr, 0, 0, 2, x.out, 1, 2); }},
        {"PTRDIFF_MIN lane stride", VELTRANE_ERROR_LAYOUT,
         [](Fixture &x, veltrane_bank *) { return veltrane_bank_push(x.ctx, x.bank(), x.in, PTRDIFF_MIN, nullptr, x.out, 1); }},
        {"PTRDIFF_MIN output stride", VELTRANE_ERROR_LAYOUT,
         [](Fixture &x, veltrane_bank *) { return veltrane_bank_push(x.ctx, x.bank(), x.in, 1, nullptr, x.out, PTRDIFF_MIN); }},
        {"input past PTRDIFF_MAX bytes", VELTRANE_ERROR_LAYOUT,
         [](Fixture &x, veltrane_bank *) { return veltrane_bank_push(x.ctx, x.bank(), x.in, PTRDIFF_MAX / 8, nullptr, x.out, 1); }},
        {"output past PTRDIFF_MAX bytes", VELTRANE_ERROR_LAYOUT,
         [](Fixture &x, veltrane_bank *) { return veltrane_bank_run(x.ctx, x.bank(), x.in, 0, 1, nullptr, 0, 0, 3, x.out, PTRDIFF_MAX / 4, 1); }},
        {"bars and lanes past PTRDIFF_MAX bytes together", VELTRANE_ERROR_LAYOUT,
         [](Fixture &x, veltrane_bank *) { return veltrane_bank_run(x.ctx, x.bank(), x.in, PTRDIFF_MAX / 8, PTRDIFF_MAX / 16, nullptr, 0, 0, 2, x.out, 5, 1); }},
        {"mask past PTRDIFF_MAX bytes", VELTRANE_ERROR_LAYOUT,
         [](Fixture &x, veltrane_bank *) {
             static const unsigned char on[8] = {1, 1, 1, 1, 1, 1, 1, 1};
             return veltrane_bank_run(x.ctx, x.bank(), x.in, 5, 1, on, PTRDIFF_MAX / 2 + 1, 1, 3, x.out, 5, 1);
         }},
        {"mask PTRDIFF_MIN", VELTRANE_ERROR_LAYOUT,
         [](Fixture &x, veltrane_bank *) {
             static const unsigned char on[8] = {1, 1, 1, 1, 1, 1, 1, 1};
             return veltrane_bank_run(x.ctx, x.bank(), x.in, 5, 1, on, 0, PTRDIFF_MIN, 1, x.out, 5, 1);
         }},
    };
    for (const Call &c : calls) {
        Fixture x;
        EXPECT_EQ(c.call(x, reinterpret_cast<veltrane_bank *>(x.mem.bytes() + 4)), c.code) << c.name;
        EXPECT_TRUE(x.untouched()) << c.name;
    }
    // A bank that is none, and lanes out of range.
    veltrane_state s;
    ASSERT_EQ(veltrane_state_init(&s, VELTRANE_FILTER_SUPER_SMOOTHER, 7, 0), VELTRANE_OK);
    EXPECT_EQ(veltrane_bank_get(f.bank(), 5, &s), VELTRANE_ERROR_ARGUMENT);
    EXPECT_EQ(veltrane_bank_get(f.bank(), -1, &s), VELTRANE_ERROR_ARGUMENT);
    EXPECT_EQ(veltrane_bank_get(f.bank(), INT_MIN, &s), VELTRANE_ERROR_ARGUMENT);
    EXPECT_EQ(veltrane_bank_get(f.bank(), 0, nullptr), VELTRANE_ERROR_ARGUMENT);
    EXPECT_EQ(veltrane_bank_put(f.bank(), 5, &s), VELTRANE_ERROR_ARGUMENT);
    EXPECT_EQ(veltrane_bank_put(f.bank(), INT_MAX, &s), VELTRANE_ERROR_ARGUMENT);
    EXPECT_EQ(veltrane_bank_put(f.bank(), 0, nullptr), VELTRANE_ERROR_ARGUMENT);
    veltrane_state other;
    ASSERT_EQ(veltrane_state_init(&other, VELTRANE_FILTER_HIGH_PASS, 7, 0), VELTRANE_OK);
    EXPECT_EQ(veltrane_bank_put(f.bank(), 0, &other), VELTRANE_ERROR_MISMATCH);
    other.filter = 9;
    EXPECT_EQ(veltrane_bank_put(f.bank(), 0, &other), VELTRANE_ERROR_STATE);
    EXPECT_TRUE(f.untouched());
    unsigned char *const b = f.mem.bytes();
    b[0] ^= 1;  // the magic
    EXPECT_EQ(veltrane_bank_push(f.ctx, f.bank(), f.in, 1, nullptr, f.out, 1), VELTRANE_ERROR_STATE);
    EXPECT_EQ(veltrane_bank_put(f.bank(), 0, &s), VELTRANE_ERROR_STATE);
    b[0] ^= 1;
    EXPECT_TRUE(f.untouched());
    // bars <= 0: nothing, with null arrays.
    EXPECT_EQ(veltrane_bank_run(f.ctx, f.bank(), nullptr, 0, 0, nullptr, 0, 0, 0, nullptr, 0, 0), VELTRANE_OK);
    EXPECT_EQ(veltrane_bank_run(f.ctx, f.bank(), nullptr, 0, 0, nullptr, 0, 0, INT_MIN, nullptr, 0, 0), VELTRANE_OK);
    EXPECT_TRUE(f.untouched());
}

// The input broadcast to every lane (stride 0), and bars of many lanes
// whose strides are large but whose object fits: every output the
// export's.
TEST(BankArguments, ZeroAndNegativeStrides)
{
    veltrane_context *ctx = veltrane_context_create(1);
    const int n = 19;
    Memory m(veltrane_bank_size(n));
    std::vector<int> periods(n);
    for (int l = 0; l < n; ++l)
        periods[static_cast<std::size_t>(l)] = 3 + l;
    ASSERT_EQ(veltrane_bank_init(m.bank(), m.size(), VELTRANE_FILTER_HIGH_PASS, n, periods.data()), VELTRANE_OK);
    const std::vector<float> &x = all_series().at("snan_seeds");
    const int bars = static_cast<int>(x.size());
    std::vector<float> out(static_cast<std::size_t>(bars * n));
    // Bars along x, every lane the same input; outputs [lanes][bars] backwards in bars.
    float *o = out.data() + (bars - 1);
    ASSERT_EQ(veltrane_bank_run(ctx, m.bank(), x.data(), 1, 0, nullptr, 0, 0, bars, o, -1, bars), VELTRANE_OK);
    for (int l = 0; l < n; ++l) {
        std::vector<float> got;
        for (int b = 0; b < bars; ++b)
            got.push_back(o[-b + l * bars]);
        EXPECT_TRUE(same_bits(one_shot({VELTRANE_FILTER_HIGH_PASS, 3 + l, 0, ""}, x), got)) << l;
    }
    veltrane_context_destroy(ctx);
}

// --- Snapshots ------------------------------------------------------------

// CRC-32C bit by bit, from its definition (reflected polynomial
// 0x82F63B78, initial value and final XOR 0xFFFFFFFF), apart from the
// library's table.
std::uint32_t crc32c_bitwise(const unsigned char *p, std::size_t n)
{
    std::uint32_t r = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        r ^= p[i];
        for (int b = 0; b < 8; ++b)
            r = (r & 1u) ? (r >> 1) ^ 0x82F63B78u : r >> 1;
    }
    return r ^ 0xFFFFFFFFu;
}

// A bank of the cases of one filter fed `bars` bars of each lane's series
// (a lane whose series is shorter is masked out of the rest).
struct Fed {
    Universe u;
    Memory mem;
    std::vector<unsigned char> snapshot;
};

std::unique_ptr<Fed> fed_bank(int filter, std::size_t bars, std::size_t most = SIZE_MAX)
{
    Universe u = case_universe(filter);
    if (u.lanes.size() > most)
        u = universe_of(filter, std::vector<Lane>(u.lanes.begin(), u.lanes.begin() + static_cast<std::ptrdiff_t>(most)));
    const int n = static_cast<int>(u.lanes.size());
    std::unique_ptr<Fed> f(new Fed{u, Memory(veltrane_bank_size(n)), {}});
    const std::vector<int> p = u.periods();
    EXPECT_EQ(veltrane_bank_init(f->mem.bank(), f->mem.size(), filter, n, p.data()), VELTRANE_OK);
    veltrane_context *ctx = veltrane_context_create(1);
    std::vector<float> in(static_cast<std::size_t>(n)), out(static_cast<std::size_t>(n));
    std::vector<unsigned char> on(static_cast<std::size_t>(n));
    for (std::size_t b = 0; b < bars; ++b) {
        for (std::size_t l = 0; l < static_cast<std::size_t>(n); ++l) {
            on[l] = b < u.lanes[l].series.size();
            in[l] = on[l] ? u.lanes[l].series[b] : 0.0f;
        }
        EXPECT_EQ(veltrane_bank_push(ctx, f->mem.bank(), in.data(), 1, on.data(), out.data(), 1), VELTRANE_OK);
    }
    veltrane_context_destroy(ctx);
    f->snapshot.resize(veltrane_bank_snapshot_size(n));
    EXPECT_EQ(veltrane_bank_snapshot(f->mem.bank(), f->snapshot.data(), f->snapshot.size()), VELTRANE_OK);
    return f;
}

void put_le(std::vector<unsigned char> &v, std::uint64_t x, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}

// The layout of the header, byte by byte: the header, each lane's state
// snapshot's bytes 8 .. 47, the CRC computed here.
TEST(BankSnapshot, LayoutIsTheStatesFieldsAndACrc)
{
    for (int filter : kFilters) {
        for (std::size_t bars : {0, 3, 6, 40}) {
            std::unique_ptr<Fed> f = fed_bank(filter, bars);
            const int n = static_cast<int>(f->u.lanes.size());
            std::vector<unsigned char> expected = {'V', 'L', 'T', 'B', 1, 0,
                                                   static_cast<unsigned char>(filter), 0};
            put_le(expected, static_cast<std::uint64_t>(n), 4);
            for (int l = 0; l < n; ++l) {
                veltrane_state s;
                ASSERT_EQ(veltrane_bank_get(f->mem.bank(), l, &s), VELTRANE_OK);
                unsigned char one[VELTRANE_SNAPSHOT_SIZE];
                ASSERT_EQ(veltrane_state_snapshot(&s, one, sizeof one), VELTRANE_OK);
                expected.insert(expected.end(), one + 8, one + 48);
            }
            put_le(expected, crc32c_bitwise(expected.data(), expected.size()), 4);
            EXPECT_EQ(expected, f->snapshot);
        }
    }
}

// Restored, from a snapshot this platform made or from the one made on
// x86-64 and kept in tests/data (the same bytes, as the layout is the same
// everywhere), each lane goes on with the export's bits.
TEST(BankSnapshot, RestoredBanksGoOnWithTheExportBits)
{
    std::ifstream file(VELTRANE_TEST_DATA "/bank_snapshots.txt");
    ASSERT_TRUE(file) << "tests/data/bank_snapshots.txt";
    std::map<std::string, std::string> kept;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string name, hex_bytes;
        words >> name >> hex_bytes;
        kept[name] = hex_bytes;
    }
    veltrane_context *ctx = veltrane_context_create(1);
    for (int filter : kFilters) {
        const std::size_t cut = 5;
        std::unique_ptr<Fed> f = fed_bank(filter, cut);
        const std::string name = "filter" + std::to_string(filter) + "_bar" + std::to_string(cut);
        std::string mine;
        char two[3];
        for (unsigned char c : f->snapshot) {
            std::snprintf(two, sizeof two, "%02x", c);
            mine += two;
        }
        // To make the file anew: the lines this prints.
        EXPECT_EQ(kept[name], mine) << name << " " << mine;
        std::vector<unsigned char> bytes(kept[name].size() / 2);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<unsigned char>(std::stoi(kept[name].substr(2 * i, 2), nullptr, 16));
        Universe &u = f->u;
        const int n = static_cast<int>(u.lanes.size());
        Memory m(veltrane_bank_size(n));
        ASSERT_EQ(veltrane_bank_restore(m.bank(), m.size(), bytes.data(), bytes.size()), VELTRANE_OK) << name;
        std::size_t longest = 0;
        for (const Lane &l : u.lanes)
            longest = std::max(longest, l.series.size());
        std::vector<float> in(static_cast<std::size_t>(n)), out(static_cast<std::size_t>(n));
        std::vector<unsigned char> on(static_cast<std::size_t>(n));
        std::vector<std::vector<float>> rest(static_cast<std::size_t>(n));
        for (std::size_t b = cut; b < longest; ++b) {
            for (std::size_t l = 0; l < static_cast<std::size_t>(n); ++l) {
                on[l] = b < u.lanes[l].series.size();
                in[l] = on[l] ? u.lanes[l].series[b] : 0.0f;
            }
            ASSERT_EQ(veltrane_bank_run(ctx, m.bank(), in.data(), 0, 1, on.data(), 0, 1, 1, out.data(), 0, 1), VELTRANE_OK);
            for (std::size_t l = 0; l < static_cast<std::size_t>(n); ++l)
                if (on[l])
                    rest[l].push_back(out[l]);
        }
        for (std::size_t l = 0; l < static_cast<std::size_t>(n); ++l) {
            const Case c = u.case_of(l);
            const std::vector<float> whole = one_shot(c, u.lanes[l].series);
            const std::size_t from = std::min(cut, whole.size());
            EXPECT_TRUE(same_bits(std::vector<float>(whole.begin() + static_cast<std::ptrdiff_t>(from), whole.end()), rest[l]))
                << name << ", lane " << l << ": " << describe(c);
        }
    }
    veltrane_context_destroy(ctx);
}

// Every change of one byte, and of bits within 32 consecutive bits, is
// refused, the bank left as it was; so are the other malformed snapshots,
// each with its code.
TEST(BankSnapshot, DamagedSnapshotsAreRefused)
{
    // Three lanes: 136 bytes, each changed in every way.
    std::unique_ptr<Fed> f = fed_bank(VELTRANE_FILTER_BAND_PASS, 7, 3);
    const std::vector<unsigned char> good = f->snapshot;
    Memory m(veltrane_bank_size(static_cast<int>(f->u.lanes.size())));
    std::vector<unsigned char> before(m.bytes(), m.bytes() + m.size());
    std::vector<unsigned char> s = good;
    std::size_t refused = 0, tried = 0;
    // Every byte, every value.
    for (std::size_t i = 0; i < s.size(); ++i)
        for (int v = 1; v < 256; ++v) {
            s[i] = static_cast<unsigned char>(good[i] ^ v);
            ++tried;
            refused += veltrane_bank_restore(m.bank(), m.size(), s.data(), s.size()) != VELTRANE_OK;
            s[i] = good[i];
        }
    // Bursts: a pattern of up to 32 bits whose first and last bits are set,
    // at each bit offset of the snapshot.
    std::mt19937 rng(1);
    for (std::size_t at = 0; at + 32 <= 8 * s.size(); at += 3) {
        const int len = 2 + static_cast<int>(rng() % 31);
        const std::uint64_t pattern = (rng() | 1u | (1ull << (len - 1))) & ((1ull << len) - 1);
        for (int b = 0; b < len; ++b)
            if (pattern >> b & 1)
                s[(at + static_cast<std::size_t>(b)) / 8] ^= static_cast<unsigned char>(1u << ((at + static_cast<std::size_t>(b)) % 8));
        ++tried;
        refused += veltrane_bank_restore(m.bank(), m.size(), s.data(), s.size()) != VELTRANE_OK;
        s = good;
    }
    EXPECT_EQ(refused, tried);
    EXPECT_EQ(std::memcmp(before.data(), m.bytes(), m.size()), 0);

    // Each check, with a good CRC where the damage is past it.
    const auto resealed = [](std::vector<unsigned char> v) {
        const std::size_t n = v.size() - 4;
        const std::uint32_t crc = crc32c_bitwise(v.data(), n);
        for (int i = 0; i < 4; ++i)
            v[n + static_cast<std::size_t>(i)] = static_cast<unsigned char>(crc >> (8 * i));
        return v;
    };
    std::vector<unsigned char> bad_filter = good, bad_lane = good, too_many = good;
    bad_filter[6] = 5;
    // Lane 1 made 2 samples old, with y1 = 1.0 (0x3F800000): a seed of
    // BandPass is +0.0.
    for (int i = 0; i < 8; ++i)
        bad_lane[12 + 40 + 8 + static_cast<std::size_t>(i)] = i == 0 ? 2 : 0;
    bad_lane[12 + 40 + 32 + 3] = 0x3F;
    bad_lane[12 + 40 + 32 + 2] = 0x80;
    bad_lane[12 + 40 + 32 + 1] = 0;
    bad_lane[12 + 40 + 32 + 0] = 0;
    too_many[11] = 0x80;  // 2^31 lanes
    struct Bad {
        std::vector<unsigned char> bytes;
        std::size_t size;
        std::size_t bank_size;
        int code;
    };
    std::vector<unsigned char> short_one(good.begin(), good.begin() + 15);
    std::vector<unsigned char> longer = good;
    longer.push_back(0);
    const Bad bad[] = {
        {short_one, short_one.size(), m.size(), VELTRANE_ERROR_SIZE},
        {longer, longer.size(), m.size(), VELTRANE_ERROR_SIZE},
        {good, good.size() - 40, m.size(), VELTRANE_ERROR_SIZE},
        {resealed(bad_filter), good.size(), m.size(), VELTRANE_ERROR_FILTER},
        {resealed(bad_lane), good.size(), m.size(), VELTRANE_ERROR_SNAPSHOT},
        {good, good.size(), m.size() - 1, VELTRANE_ERROR_SIZE},
        {resealed(too_many), good.size(), m.size(), VELTRANE_ERROR_SIZE},
    };
    for (const Bad &b : bad) {
        EXPECT_EQ(veltrane_bank_restore(m.bank(), b.bank_size, b.bytes.data(), b.size), b.code);
        EXPECT_EQ(std::memcmp(before.data(), m.bytes(), m.size()), 0);
    }
    std::vector<unsigned char> magic = good, version = good;
    magic[3] = 'S';
    version[4] = 2;
    EXPECT_EQ(veltrane_bank_restore(m.bank(), m.size(), magic.data(), magic.size()), VELTRANE_ERROR_MAGIC);
    EXPECT_EQ(veltrane_bank_restore(m.bank(), m.size(), version.data(), version.size()), VELTRANE_ERROR_VERSION);
    EXPECT_EQ(veltrane_bank_restore(nullptr, m.size(), good.data(), good.size()), VELTRANE_ERROR_ARGUMENT);
    EXPECT_EQ(veltrane_bank_restore(m.bank(), m.size(), nullptr, good.size()), VELTRANE_ERROR_ARGUMENT);
    EXPECT_EQ(std::memcmp(before.data(), m.bytes(), m.size()), 0);
    // Too small a buffer for the snapshot; a lane no series gives.
    std::vector<unsigned char> out(good.size());
    EXPECT_EQ(veltrane_bank_snapshot(f->mem.bank(), out.data(), out.size() - 1), VELTRANE_ERROR_SIZE);
    EXPECT_EQ(veltrane_bank_snapshot(f->mem.bank(), nullptr, out.size()), VELTRANE_ERROR_ARGUMENT);
    veltrane_state s1;
    ASSERT_EQ(veltrane_bank_get(f->mem.bank(), 0, &s1), VELTRANE_OK);
    s1.memory[2] = from_bits(0x7FC00001u);  // h1: a computed NaN that is not 0x7FC00000
    ASSERT_EQ(veltrane_bank_put(f->mem.bank(), 0, &s1), VELTRANE_OK);
    EXPECT_EQ(veltrane_bank_snapshot(f->mem.bank(), out.data(), out.size()), VELTRANE_ERROR_STATE);
}

}  // namespace
