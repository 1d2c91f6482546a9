// The batch engine against the four exports, as bits.
//
// Every kernel the machine has filters blocks of series laid out in every
// way the header allows (rows, columns, strides, negative strides, in
// place), under grids of periods and as ragged slices, on several threads
// and under a hostile caller FP state; each lane must hold exactly the bits
// that the export gives on a contiguous copy of its series (the exports
// store computed NaNs as 0x7FC00000, so every bit counts).  The series are
// windows of one pool: the shared reference series and adversarial ones
// (NaN payloads in the seeds, infinities, subnormals, sums past FLT_MAX).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "reference_data.h"
#include "sample_bits.h"
#include "veltrane.h"
#include "veltrane_engine.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#  include <xmmintrin.h>
#  define HAVE_MXCSR 1
#endif

namespace {

using veltrane_test::bits;

constexpr int kFilters[] = {VELTRANE_FILTER_VELTRANE, VELTRANE_FILTER_SUPER_SMOOTHER,
                            VELTRANE_FILTER_HIGH_PASS, VELTRANE_FILTER_BAND_PASS};
constexpr int kKernels[] = {VELTRANE_KERNEL_SCALAR, VELTRANE_KERNEL_SSE2, VELTRANE_KERNEL_AVX2,
                            VELTRANE_KERNEL_AVX512};

float from_bits(std::uint32_t b)
{
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// The pool the test series are cut from.
const std::vector<float> &pool()
{
    static const std::vector<float> p = [] {
        const veltrane_test::Reference r =
            veltrane_test::load_reference(VELTRANE_TEST_DATA "/reference.txt");
        std::vector<float> v;
        for (const auto &s : r.series) {
            const std::vector<float> f = veltrane_test::floats(s.second);
            v.insert(v.end(), f.begin(), f.end());
        }
        std::mt19937 rng(12345);
        // NaNs with payloads, signalling and negative: seeds copy their bits.
        for (std::uint32_t b : {0x7F800001u, 0xFFC00001u, 0x7FC12345u, 0xFF800000u, 0x7F800000u,
                                0x80000000u, 0x00000001u, 0x807FFFFFu})
            v.push_back(from_bits(b));
        for (int i = 0; i < 400; ++i)  // sums and second differences past FLT_MAX
            v.push_back((i % 3 ? 1.0f : -1.0f) * (FLT_MAX - static_cast<float>(i) * 1e31f));
        for (int i = 0; i < 400; ++i)  // subnormals and their neighbours
            v.push_back(from_bits(static_cast<std::uint32_t>(rng() % 0x01000000u) |
                                  (i % 2 ? 0x80000000u : 0u)));
        for (int i = 0; i < 300; ++i)  // any bit pattern: NaN, inf, anything
            v.push_back(from_bits(static_cast<std::uint32_t>(rng())));
        for (int i = 0; i < 3000; ++i)  // a random walk, the common case
            v.push_back(100.0f + static_cast<float>(i % 97) * 0.25f -
                        static_cast<float>(i % 13) * 0.5f);
        return v;
    }();
    return p;
}

// Series s of a test block: a window of the pool, each series its own.
std::vector<float> series_data(int s, int length)
{
    const std::vector<float> &p = pool();
    std::vector<float> v(static_cast<std::size_t>(std::max(length, 0)));
    const std::size_t start = (static_cast<std::size_t>(s) * 2719u + 5u) % p.size();
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = p[(start + i) % p.size()];
    return v;
}

std::vector<float> run_export(int filter, const int *p, std::vector<float> x)
{
    std::vector<float> y(x.size());
    const int n = static_cast<int>(x.size());
    switch (filter) {
    case VELTRANE_FILTER_VELTRANE: Veltrane(x.data(), p[0], n, y.data()); break;
    case VELTRANE_FILTER_SUPER_SMOOTHER: SuperSmoother(x.data(), p[0], n, y.data()); break;
    case VELTRANE_FILTER_HIGH_PASS: HighPass(x.data(), p[0], n, y.data()); break;
    case VELTRANE_FILTER_BAND_PASS: BandPass(x.data(), p[0], p[1], n, y.data()); break;
    }
    return y;
}

// Periods: ordinary ones, 0, negatives, the int extremes; BandPass pairs.
std::vector<int> period_sets(int filter)
{
    const std::vector<int> single = {20, 3, 0, -1, 48, 100000, INT_MAX, INT_MIN, 1, 2, -7, 10};
    if (filter != VELTRANE_FILTER_BAND_PASS)
        return single;
    return {48, 10, 20, 0, 0, 20, -1, 5, 3, 3, INT_MIN, INT_MAX, 10, 48, 100000, 2};
}

int sets_in(int filter, const std::vector<int> &periods)
{
    return static_cast<int>(periods.size()) / (filter == VELTRANE_FILTER_BAND_PASS ? 2 : 1);
}

// A block in memory with sentinel words everywhere it is not to be written.
constexpr std::uint32_t kUntouched = 0xDEADBEEFu;

struct Block {
    std::vector<float> mem;
    std::ptrdiff_t origin;  // element of index 0
    explicit Block(std::size_t size, std::ptrdiff_t origin_ = 0) : mem(size, from_bits(kUntouched)), origin(origin_) {}
    float *at0() { return mem.data() + origin; }
};

// A layout of S series of L samples: input and output strides, and where
// index 0 sits (for negative strides).
struct Layout {
    const char *name;
    int series, length;
    // strides as functions of S and L: {series, sample}
    std::ptrdiff_t in_series, in_sample, out_series, out_sample;
    bool in_place;
};

std::ptrdiff_t span_of(std::ptrdiff_t series_stride, std::ptrdiff_t sample_stride, int s, int l)
{
    const std::ptrdiff_t a = series_stride < 0 ? -series_stride : series_stride;
    const std::ptrdiff_t b = sample_stride < 0 ? -sample_stride : sample_stride;
    return a * (s > 0 ? s - 1 : 0) + b * (l > 0 ? l - 1 : 0) + 1;
}

std::ptrdiff_t origin_of(std::ptrdiff_t series_stride, std::ptrdiff_t sample_stride, int s, int l)
{
    std::ptrdiff_t o = 0;
    if (series_stride < 0)
        o -= series_stride * (s - 1);
    if (sample_stride < 0)
        o -= sample_stride * (l - 1);
    return o;
}

// An output lane (want.size() samples, stride apart) against the export.
::testing::AssertionResult same_bits(const std::vector<float> &want, const float *out,
                                     std::ptrdiff_t stride)
{
    for (std::size_t i = 0; i < want.size(); ++i) {
        const std::uint32_t g = bits(out[static_cast<std::ptrdiff_t>(i) * stride]);
        if (g != bits(want[i]))
            return ::testing::AssertionFailure() << "index " << i << ": got 0x" << std::hex << g
                                                 << ", export 0x" << bits(want[i]);
    }
    return ::testing::AssertionSuccess();
}

std::size_t untouched_words(const std::vector<float> &mem)
{
    return static_cast<std::size_t>(std::count_if(mem.begin(), mem.end(),
                                                  [](float v) { return bits(v) == kUntouched; }));
}

class Engine : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ctx = veltrane_context_create(3);
        ASSERT_NE(ctx, nullptr);
        const int rc = veltrane_context_set_kernel(ctx, GetParam());
        if (rc == VELTRANE_ERROR_UNSUPPORTED)
            GTEST_SKIP() << veltrane_kernel_name(GetParam()) << " not on this CPU";
        ASSERT_EQ(rc, VELTRANE_OK);
        ASSERT_EQ(veltrane_context_kernel(ctx), GetParam());
    }
    void TearDown() override { veltrane_context_destroy(ctx); }
    veltrane_context *ctx = nullptr;
};

std::string kernel_label(const ::testing::TestParamInfo<int> &info)
{
    return veltrane_kernel_name(info.param);
}

// One period set over blocks in every layout; each series must be the
// export's, and nothing outside the outputs written.
TEST_P(Engine, BlocksInEveryLayoutGiveTheExportsBits)
{
    const std::vector<Layout> layouts = {
        // name              S    L     in: series sample   out: series sample  in place
        {"rows", 37, 1001, 1001, 1, 1001, 1, false},
        {"rows padded", 16, 203, 211, 1, 205, 1, false},
        // Tasks whose last group of 8 lanes is partly there: 6 of 8, 2 of 8.
        {"rows, 14 series", 14, 181, 181, 1, 181, 1, false},
        {"rows, 26 series", 26, 181, 183, 1, 187, 1, false},
        {"columns", 35, 517, 1, 35, 1, 35, false},
        {"columns padded", 64, 130, 1, 67, 1, 70, false},
        {"rows in, columns out", 20, 150, 150, 1, 1, 20, false},
        {"columns in, rows out", 20, 150, 1, 20, 150, 1, false},
        {"strided", 17, 99, 2, 40, 3, 60, false},
        {"reversed", 18, 120, -120, -1, 1, -18, false},
        {"in place rows", 33, 257, 260, 1, 260, 1, true},
        {"in place columns", 48, 301, 1, 48, 1, 48, true},
        {"one series", 1, 777, 0, 1, 0, 1, false},
        {"broadcast input", 16, 64, 0, 1, 64, 1, false},
        // Rows a multiple of 4 KB apart share cache sets, and go through
        // the columns on the stack, 128 samples at a time.
        {"rows 16 KB apart", 19, 301, 4096, 1, 4096, 1, false},
        // 132 samples after the seeds: a chunk and 4 samples, or two and 4.
        {"rows 16 KB apart, a last chunk of 4", 21, 136, 4096, 1, 4096, 1, false},
        {"rows 32 KB apart, in place", 16, 390, 8192, 1, 8192, 1, true},
        {"rows 16 KB apart in, columns out", 16, 260, 4096, 1, 1, 16, false},
        {"columns in, rows 16 KB and a float apart out", 16, 133, 1, 16, 4097, 1, false},
        // Bars 1 KB and 2 KB apart along columns: tasks side by side,
        // through the stack a chunk of bars at a time (beside a stride one
        // line longer, and bars a page or more apart, which go straight to
        // the kernel).
        {"columns 1 KB a bar", 70, 141, 1, 256, 1, 256, false},
        {"columns 1 KB and a line a bar", 70, 141, 1, 272, 1, 272, false},
        {"columns 2 KB a bar, in place", 67, 203, 1, 512, 1, 512, true},
        {"columns 1 KB a bar in, 2 KB out", 64, 90, 1, 256, 1, 512, false},
        {"columns 16 KB a bar", 70, 141, 1, 4096, 1, 4096, false},
        {"columns 16 KB and a line a bar", 70, 141, 1, 4112, 1, 4112, false},
        {"columns 32 KB a bar, in place", 67, 203, 1, 8192, 1, 8192, true},
        {"columns 4 KB a bar, in 16 KB a bar out", 1024, 90, 1, 1024, 1, 4096, false},
        {"columns 4 KB a bar", 1024, 150, 1, 1024, 1, 1024, false},
    };
    for (int filter : kFilters) {
        const std::vector<int> periods = period_sets(filter);
        const int per = filter == VELTRANE_FILTER_BAND_PASS ? 2 : 1;
        for (const Layout &lay : layouts) {
            for (int set = 0; set < 3; ++set) {
                const int *p = periods.data() + per * set;
                SCOPED_TRACE(std::string(lay.name) + ", filter " + std::to_string(filter) +
                             ", period " + std::to_string(p[0]));
                const int S = lay.series, L = lay.length;
                Block in(static_cast<std::size_t>(span_of(lay.in_series, lay.in_sample, S, L)),
                         origin_of(lay.in_series, lay.in_sample, S, L));
                std::vector<std::vector<float>> x(static_cast<std::size_t>(S));
                for (int s = 0; s < S; ++s) {
                    x[s] = series_data(lay.in_series == 0 ? 0 : s, L);
                    for (int i = 0; i < L; ++i)
                        in.at0()[s * lay.in_series + i * lay.in_sample] = x[s][i];
                }
                Block outb(static_cast<std::size_t>(span_of(lay.out_series, lay.out_sample, S, L)),
                           origin_of(lay.out_series, lay.out_sample, S, L));
                Block &out = lay.in_place ? in : outb;
                const std::size_t free_words = untouched_words(out.mem);
                ASSERT_EQ(veltrane_filter_block(ctx, filter, in.at0(), lay.in_series, lay.in_sample,
                                                p, S, L, out.at0(), lay.out_series, lay.out_sample),
                          VELTRANE_OK);
                for (int s = 0; s < S; ++s) {
                    SCOPED_TRACE("series " + std::to_string(s));
                    ASSERT_TRUE((same_bits(run_export(filter, p, x[s]),
                                                      out.at0() + s * lay.out_series,
                                                      lay.out_sample)));
                }
                if (!lay.in_place)
                    EXPECT_EQ(untouched_words(out.mem), free_words - static_cast<std::size_t>(S) * L);
            }
        }
    }
}

// Counts that leave no SIMD part, or a SIMD part and a tail of every
// length: 0 to 13 samples, then one past a multiple of 4 and long.
TEST_P(Engine, EveryShortLengthGivesTheExportsBits)
{
    for (int filter : kFilters) {
        const std::vector<int> periods = period_sets(filter);
        for (int L = 0; L <= 14; ++L) {
            const int S = 21;
            std::vector<float> in(static_cast<std::size_t>(S * L)), out(in.size() + 1, from_bits(kUntouched));
            for (int s = 0; s < S; ++s) {
                const std::vector<float> x = series_data(s, L);
                std::copy(x.begin(), x.end(), in.begin() + s * L);
            }
            ASSERT_EQ(veltrane_filter_block(ctx, filter, in.data(), L, 1, periods.data(), S, L,
                                            out.data(), L, 1),
                      VELTRANE_OK);
            for (int s = 0; s < S; ++s) {
                SCOPED_TRACE("filter " + std::to_string(filter) + ", length " + std::to_string(L) +
                             ", series " + std::to_string(s));
                ASSERT_TRUE((same_bits(run_export(filter, periods.data(), series_data(s, L)),
                                                  out.data() + s * L, 1)));
            }
            EXPECT_EQ(bits(out.back()), kUntouched);
        }
    }
}

// Grids: one series under every period set (a column per set, as a
// table), and many series under every set in the two block layouts.
TEST_P(Engine, GridsGiveTheExportsBitsForEveryPeriod)
{
    struct GridCase {
        const char *name;
        int series, length;
        bool columns;  // input and output bars by series; else rows
        int bar_stride;  // columns: floats between bars (0: series)
    };
    const GridCase cases[] = {
        {"one series, [L][P]", 1, 700, false, 0},
        {"rows, [P][S][L]", 19, 300, false, 0},
        {"columns, [P][L][S]", 32, 300, true, 0},
        // Bars 1 KB apart: tasks side by side through the stack (a task of
        // two period sets on its own); 4 KB apart, straight to the kernel.
        {"columns 1 KB a bar, [P][L][S]", 256, 140, true, 0},
        {"columns 1 KB a bar, 70 series, [P][L][S]", 70, 140, true, 256},
        {"columns 4 KB a bar, [P][L][S]", 1024, 140, true, 0},
    };
    for (int filter : kFilters) {
        const std::vector<int> periods = period_sets(filter);
        const int P = sets_in(filter, periods);
        const int per = filter == VELTRANE_FILTER_BAND_PASS ? 2 : 1;
        for (const GridCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", filter " + std::to_string(filter));
            const int S = c.series, L = c.length;
            const std::ptrdiff_t row = c.bar_stride ? c.bar_stride : S;  // columns
            std::vector<float> in(static_cast<std::size_t>(c.columns ? row * L : S * L));
            std::ptrdiff_t iss = c.columns ? 1 : L, is = c.columns ? row : 1;
            for (int s = 0; s < S; ++s) {
                const std::vector<float> x = series_data(s, L);
                for (int i = 0; i < L; ++i)
                    in[s * iss + i * is] = x[i];
            }
            std::ptrdiff_t ops, oss, os;
            if (S == 1) {
                ops = 1, oss = 0, os = P;
            } else if (c.columns) {
                ops = std::ptrdiff_t{L} * row, oss = 1, os = row;
            } else {
                ops = std::ptrdiff_t{S} * L, oss = L, os = 1;
            }
            std::vector<float> out(static_cast<std::size_t>(S == 1 ? std::ptrdiff_t{P} * L : P * ops));
            ASSERT_EQ(veltrane_filter_grid(ctx, filter, in.data(), iss, is, periods.data(), P, S, L,
                                           out.data(), ops, oss, os),
                      VELTRANE_OK);
            for (int p = 0; p < P; ++p)
                for (int s = 0; s < S; ++s) {
                    SCOPED_TRACE("set " + std::to_string(p) + ", series " + std::to_string(s));
                    ASSERT_TRUE((same_bits(
                        run_export(filter, periods.data() + per * p, series_data(s, L)),
                        out.data() + p * ops + s * oss, os)));
                }
        }
    }
}

// Ragged series: each its own first index and count (0, 1 to 5, negative,
// long), in rows and in columns; each gives the export on its slice and
// nothing else is written.
TEST_P(Engine, RaggedSeriesGiveTheExportOnTheirSlice)
{
    const int S = 60, L = 600;
    std::vector<int> first(S), counts(S);
    const int shorts[] = {0, 1, 2, 3, 4, 5, -3, INT_MIN, 6, 7};
    for (int s = 0; s < S; ++s) {
        // Two series in three long, of counts near one another (a task's
        // SIMD part runs to its shortest lane), some of one end, some not.
        counts[s] = s % 3 ? L - 5 * s - (s % 4) : shorts[(s / 3) % 10];
        first[s] = counts[s] <= 0 ? -5 : s % 2 ? L - counts[s] : (L - counts[s]) / 2;
    }
    for (int filter : kFilters) {
        const std::vector<int> periods = period_sets(filter);
        const int P = 3;
        const int per = filter == VELTRANE_FILTER_BAND_PASS ? 2 : 1;
        for (bool columns : {false, true}) {
            SCOPED_TRACE(std::string(columns ? "columns" : "rows") + ", filter " +
                         std::to_string(filter));
            const std::ptrdiff_t ss = columns ? 1 : L, is = columns ? S : 1;
            std::vector<float> in(static_cast<std::size_t>(S * L));
            for (int s = 0; s < S; ++s) {
                const std::vector<float> x = series_data(s, L);
                for (int i = 0; i < L; ++i)
                    in[s * ss + i * is] = x[i];
            }
            std::vector<float> out(static_cast<std::size_t>(P * S * L), from_bits(kUntouched));
            const std::ptrdiff_t ops = std::ptrdiff_t{S} * L;
            ASSERT_EQ(veltrane_filter_ragged(ctx, filter, in.data(), ss, is, periods.data(), P, S,
                                             first.data(), counts.data(), out.data(), ops, ss, is),
                      VELTRANE_OK);
            std::size_t written = 0;
            for (int p = 0; p < P; ++p)
                for (int s = 0; s < S; ++s) {
                    if (counts[s] <= 0)
                        continue;
                    SCOPED_TRACE("set " + std::to_string(p) + ", series " + std::to_string(s));
                    std::vector<float> slice = series_data(s, L);
                    slice = std::vector<float>(slice.begin() + first[s],
                                               slice.begin() + first[s] + counts[s]);
                    ASSERT_TRUE((same_bits(
                        run_export(filter, periods.data() + per * p, slice),
                        out.data() + p * ops + s * ss + first[s] * is, is)));
                    written += static_cast<std::size_t>(counts[s]);
                }
            EXPECT_EQ(untouched_words(out), out.size() - written);

            // In place, under one period set: the same bits, and the input
            // outside the slices as it was.
            std::vector<float> inout = in;
            ASSERT_EQ(veltrane_filter_ragged(ctx, filter, inout.data(), ss, is, periods.data(), 1, S,
                                             first.data(), counts.data(), inout.data(), 0, ss, is),
                      VELTRANE_OK);
            for (int s = 0; s < S; ++s)
                for (int i = 0; i < L; ++i) {
                    const std::ptrdiff_t at = s * ss + i * is;
                    const bool inside = counts[s] > 0 && i >= first[s] && i < first[s] + counts[s];
                    ASSERT_EQ(bits(inout[at]), bits(inside ? out[at] : in[at]))
                        << "in place, series " << s << ", index " << i;
                }
        }
    }
}

// Ragged series along columns whose bars crowd into a few cache sets go
// down the bars side by side through the stack, a chunk of 64 bars at a
// time, cut into segments where any lane joins or leaves: starts inside a
// chunk and across its ends, slices too short for the SIMD loop, a last
// group of fewer tasks and a last task of fewer lanes, NaNs inside the
// slices, two period sets, in place, calls shared by threads; beside
// strides that are not crowded.
TEST_P(Engine, RaggedColumnsOfCrowdedBarsGiveTheExportOnTheirSlice)
{
    struct RaggedCase {
        const char *name;
        int series, length;
        std::ptrdiff_t in_bar, out_bar;
        bool in_place;
    };
    const RaggedCase cases[] = {
        {"1 KB a bar", 70, 300, 256, 256, false},
        {"1 KB a bar, 256 series", 256, 140, 256, 256, false},
        {"1 KB a bar, 256 series, on the context's threads", 256, 700, 256, 256, false},
        {"1 KB and a line a bar", 70, 300, 272, 272, false},
        {"2 KB a bar, in place", 67, 260, 512, 512, true},
        {"1 KB a bar in, 2 KB out", 64, 200, 256, 512, false},
        {"1 KB a bar, last bar first", 70, 300, -256, -256, false},
        {"4 KB a bar", 40, 150, 1024, 1024, false},
    };
    const std::uint32_t nans[] = {0x7FC12345u, 0x7F800001u, 0xFFC00000u};
    for (const RaggedCase &c : cases) {
        const int S = c.series, L = c.length;
        std::vector<int> first(static_cast<std::size_t>(S)), counts(first.size());
        std::vector<std::vector<float>> x(first.size());
        for (int s = 0; s < S; ++s) {
            // Starts spread over the first half (some in the same chunk,
            // some in the one after), most running to the end; of the
            // first 128, every seventh short, of 0 to 6 samples, every
            // fifth ending early (the others then end with all lanes on).
            first[s] = (s * 37) % (L / 2);
            counts[s] = s >= 128    ? L - first[s]
                        : s % 7 == 3 ? s / 7 % 7
                        : s % 5 == 1 ? L - first[s] - 1 - s % 60
                                     : L - first[s];
            x[s] = series_data(s, L);
            if (s % 4 == 2 && counts[s] > 80)  // a NaN in the SIMD loop, a chunk or more in
                x[s][static_cast<std::size_t>(first[s] + 70 + s % 9)] = from_bits(nans[s % 3]);
        }
        for (int filter : kFilters) {
            const std::vector<int> periods = period_sets(filter);
            const int per = filter == VELTRANE_FILTER_BAND_PASS ? 2 : 1;
            const int P = c.in_place ? 1 : 2;
            SCOPED_TRACE(std::string(c.name) + ", filter " + std::to_string(filter));
            // Bar 0 at the end of the arrays for a negative stride.
            const std::ptrdiff_t ib = c.in_bar < 0 ? -c.in_bar : c.in_bar;
            const std::ptrdiff_t ob = c.out_bar < 0 ? -c.out_bar : c.out_bar;
            const std::ptrdiff_t i0 = c.in_bar < 0 ? ib * (L - 1) : 0;
            const std::ptrdiff_t o0 = c.out_bar < 0 ? ob * (L - 1) : 0;
            std::vector<float> in(static_cast<std::size_t>(ib * L), from_bits(kUntouched));
            for (int s = 0; s < S; ++s)
                for (int i = 0; i < L; ++i)
                    in[i0 + s + i * c.in_bar] = x[s][i];
            const std::ptrdiff_t ops = ob * L;
            std::vector<float> outb(static_cast<std::size_t>(P * ops), from_bits(kUntouched));
            std::vector<float> &out = c.in_place ? in : outb;
            const std::vector<float> before = out;
            ASSERT_EQ(veltrane_filter_ragged(ctx, filter, in.data() + i0, 1, c.in_bar,
                                             periods.data(), P, S, first.data(), counts.data(),
                                             out.data() + o0, ops, 1, c.out_bar),
                      VELTRANE_OK);
            std::vector<bool> inside(out.size());
            for (int p = 0; p < P; ++p)
                for (int s = 0; s < S; ++s) {
                    if (counts[s] <= 0)
                        continue;
                    SCOPED_TRACE("set " + std::to_string(p) + ", series " + std::to_string(s));
                    const std::vector<float> slice(x[s].begin() + first[s],
                                                   x[s].begin() + first[s] + counts[s]);
                    const std::ptrdiff_t at = o0 + p * ops + s + first[s] * c.out_bar;
                    ASSERT_TRUE((same_bits(run_export(filter, periods.data() + per * p, slice),
                                           out.data() + at, c.out_bar)));
                    for (int i = 0; i < counts[s]; ++i)
                        inside[static_cast<std::size_t>(at + i * c.out_bar)] = true;
                }
            for (std::size_t w = 0; w < out.size(); ++w)
                if (!inside[w])
                    ASSERT_EQ(bits(out[w]), bits(before[w])) << "word " << w << " written";
        }
    }
}

// Results do not depend on the number of threads: 1, 2, odd numbers, more
// threads than series, and a context of one processor each.
TEST_P(Engine, AnyNumberOfThreadsGivesTheExportsBits)
{
    const int S = 45, L = 4099;
    std::vector<float> in(static_cast<std::size_t>(S * L));
    for (int s = 0; s < S; ++s) {
        const std::vector<float> x = series_data(s, L);
        std::copy(x.begin(), x.end(), in.begin() + s * L);
    }
    const int filter = VELTRANE_FILTER_BAND_PASS;
    const int p[2] = {48, 10};
    std::vector<std::vector<float>> want(S);
    for (int s = 0; s < S; ++s)
        want[s] = run_export(filter, p, series_data(s, L));
    for (int threads : {1, 2, 3, 7, 64, 0}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        veltrane_context *c = veltrane_context_create(threads);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(veltrane_context_set_kernel(c, GetParam()), VELTRANE_OK);
        for (int round = 0; round < 3; ++round) {
            std::vector<float> out(in.size());
            ASSERT_EQ(veltrane_filter_block(c, filter, in.data(), L, 1, p, S, L, out.data(), L, 1),
                      VELTRANE_OK);
            for (int s = 0; s < S; ++s)
                ASSERT_TRUE((same_bits(want[s], out.data() + s * L, 1)));
        }
        veltrane_context_destroy(c);
    }
}

// An output too large to stay in cache (2^22 samples or more) is written
// with streaming stores in whole lines: the same bits, on rows whose ends
// fall anywhere in their lines and a last task of 5 series.  Outputs a
// float off their lines are stored plainly.  BandPass's rows go in tasks
// of 16 there (AVX-512's of 24, and 32 elsewhere).
TEST_P(Engine, OutputsTooLargeForTheCacheGiveTheExportsBits)
{
    const int S = 37, L = 230000;  // 8,510,000 samples; rows of 920,000 bytes
    const int p[2] = {48, 10};
    std::vector<float> in(static_cast<std::size_t>(S) * L), out(in.size() + 1);
    for (int s = 0; s < S; ++s) {
        const std::vector<float> x = series_data(s, L);
        std::copy(x.begin(), x.end(), in.begin() + static_cast<std::ptrdiff_t>(s) * L);
    }
    for (int filter : {VELTRANE_FILTER_SUPER_SMOOTHER, VELTRANE_FILTER_BAND_PASS})
        for (std::ptrdiff_t at : {0, 1}) {
            SCOPED_TRACE("filter " + std::to_string(filter) + ", output at " + std::to_string(at));
            ASSERT_EQ(veltrane_filter_block(ctx, filter, in.data(), L, 1, p, S, L, out.data() + at, L,
                                            1),
                      VELTRANE_OK);
            for (int s = 0; s < S; s += 6) {
                SCOPED_TRACE("series " + std::to_string(s));
                ASSERT_TRUE(same_bits(run_export(filter, p, series_data(s, L)),
                                      out.data() + at + static_cast<std::ptrdiff_t>(s) * L, 1));
            }
        }
}

// Rows 2^16 floats apart (256 KB: in one cache set each side) and an
// output too large for the cache: rows streamed back in whole lines (tasks
// of 16 unstaged, AVX-512's tasks of 32 in halves of 16 and its BandPass
// tasks of 24, unstaged too), for every filter.  The outputs start a
// quarter line into their lines and end anywhere (the first and last
// samples of a row stored plainly), the inputs off their lines, and the
// last task is 2 series (AVX-512's BandPass, 10); nothing outside the
// outputs is written.
TEST_P(Engine, CrowdedRowsTooLargeForTheCacheGiveTheExportsBits)
{
    const int S = 130, L = 65000;  // 8,450,000 samples
    const std::ptrdiff_t stride = 65536, in_at = 3, out_at = 4;
    std::vector<float> in(static_cast<std::size_t>(stride) * S + 16);
    for (int s = 0; s < S; ++s) {
        const std::vector<float> x = series_data(s, L);
        std::copy(x.begin(), x.end(), in.begin() + in_at + s * stride);
    }
    for (int filter : kFilters) {
        SCOPED_TRACE(std::string("filter ") + std::to_string(filter));
        const int p[2] = {filter == VELTRANE_FILTER_BAND_PASS ? 48 : 20, 10};
        Block out(in.size());
        ASSERT_EQ(veltrane_filter_block(ctx, filter, in.data() + in_at, stride, 1, p, S, L,
                                        out.at0() + out_at, stride, 1),
                  VELTRANE_OK);
        for (int s = 0; s < S; ++s) {
            SCOPED_TRACE("series " + std::to_string(s));
            ASSERT_TRUE(same_bits(run_export(filter, p, series_data(s, L)),
                                  out.at0() + out_at + s * stride, 1));
        }
        EXPECT_EQ(untouched_words(out.mem), out.mem.size() - static_cast<std::size_t>(S) * L);
    }
}

// Bars by symbols a page or more apart in calls too large for the caches
// (2^21 outputs or more): BandPass's stages go down the bars in short
// chunks, each fetching the next chunk's lines.  Blocks and grids at 4 KB
// a bar and a line more, in place, inputs and outputs off their lines,
// lengths whose kernel part ends on a short chunk (8 bars) and on a whole
// one, a last task of fewer lanes, NaN payloads in and computed; every
// series is the export's, and nothing outside the outputs is written.
TEST_P(Engine, BarsAPageApartFromMemoryGiveTheExportsBits)
{
    struct Case {
        const char *name;
        int series, length, sets;
        std::ptrdiff_t bar, in_at, out_at;
        bool in_place;
    };
    const Case cases[] = {
        {"block, 4 KB a bar", 1024, 2060, 1, 1024, 3, 4, false},
        {"block, 4 KB and a line a bar, 1,000 series", 1000, 2100, 1, 1040, 0, 0, false},
        {"block, 4 KB a bar, in place", 1024, 2052, 1, 1024, 5, 5, true},
        {"grid, 4 KB a bar", 1024, 1030, 2, 1024, 1, 2, false},
    };
    for (const Case &c : cases) {
        const int S = c.series, L = c.length;
        ASSERT_GE(std::int64_t{S} * L * c.sets, std::int64_t{1} << 21);
        std::vector<std::vector<float>> x(static_cast<std::size_t>(S));
        for (int s = 0; s < S; ++s) {
            x[s] = series_data(s, L);
            if (s % 97 == 5)
                x[s][L / 2 + s % 16] = from_bits(0x7FC12345u);  // a payload, then computed NaNs
        }
        const std::size_t extent = static_cast<std::size_t>(c.bar) * L + 16;
        Block in(extent);
        for (int s = 0; s < S; ++s)
            for (int i = 0; i < L; ++i)
                in.mem[static_cast<std::size_t>(c.in_at + s + i * c.bar)] = x[s][i];
        const int p[4] = {48, 10, 20, 7};
        Block outb(c.in_place ? 1 : extent * static_cast<std::size_t>(c.sets));
        float *const out = c.in_place ? in.at0() + c.in_at : outb.at0() + c.out_at;
        const std::ptrdiff_t set_stride = static_cast<std::ptrdiff_t>(extent);
        SCOPED_TRACE(c.name);
        const int rc =
            c.sets == 1 ? veltrane_filter_block(ctx, VELTRANE_FILTER_BAND_PASS, in.at0() + c.in_at,
                                                1, c.bar, p, S, L, out, 1, c.bar)
                        : veltrane_filter_grid(ctx, VELTRANE_FILTER_BAND_PASS, in.at0() + c.in_at, 1,
                                               c.bar, p, c.sets, S, L, out, set_stride, 1, c.bar);
        ASSERT_EQ(rc, VELTRANE_OK);
        for (int k = 0; k < c.sets; ++k)
            for (int s = 0; s < S; ++s) {
                SCOPED_TRACE("set " + std::to_string(k) + ", series " + std::to_string(s));
                ASSERT_TRUE(same_bits(run_export(VELTRANE_FILTER_BAND_PASS, p + 2 * k, x[s]),
                                      out + k * set_stride + s, c.bar));
            }
        if (!c.in_place)
            EXPECT_EQ(untouched_words(outb.mem),
                      outb.mem.size() - static_cast<std::size_t>(S) * L * c.sets);
    }
}

// BandPass along rows from 2^20 outputs on, streamed out or (below 2^22)
// stored: AVX-512's tasks of 24 rows, fused on 3 groups at once (a last
// task of 17 to 23 rows too, its padding lanes never stored), and a last
// task of 16 or fewer on 2.  Rows at one offset in their lines and rows
// 2^12 or 2^16 floats apart (skewed), in place, lengths that are no
// multiple of a block or a line, and NaN payloads mid-series in some rows
// of each task; every row is the export's, and nothing outside the
// outputs is written.
TEST_P(Engine, BandPassRowsFromMemoryGiveTheExportsBits)
{
    struct Case {
        int series, length;
        std::ptrdiff_t stride;
        bool in_place;
    };
    const Case cases[] = {
        {44, 190651, 190672, false},  // tasks of 24 and 20
        {41, 204803, 204816, true},   // 24 and 17, in place
        {137, 65000, 65536, false},   // five of 24, skewed, and 17
        {130, 65001, 65536, true},    // five of 24 and 10, in place
        {281, 4000, 4096, false},     // stored: eleven of 24, skewed, and 17
        {300, 3501, 3504, true},      // stored: twelve of 24 and 12, in place
    };
    const int p[2] = {48, 10};
    const std::uint32_t nans[] = {0x7FC12345u, 0x7F800001u, 0xFFC00000u};
    for (const Case &c : cases) {
        const int S = c.series, L = c.length;
        SCOPED_TRACE(std::to_string(S) + " x " + std::to_string(L) + ", stride " +
                     std::to_string(c.stride) + (c.in_place ? ", in place" : ""));
        std::vector<std::vector<float>> x(static_cast<std::size_t>(S));
        Block in(static_cast<std::size_t>(c.stride) * S);
        for (int s = 0; s < S; ++s) {
            x[s] = series_data(s, L);
            if (s % 5 == 2)
                x[s][static_cast<std::size_t>((1000 + 37 * s) % (L - 8))] = from_bits(nans[s % 3]);
            std::copy(x[s].begin(), x[s].end(), in.at0() + s * c.stride);
        }
        Block outb(in.mem.size());
        Block &out = c.in_place ? in : outb;
        ASSERT_EQ(veltrane_filter_block(ctx, VELTRANE_FILTER_BAND_PASS, in.at0(), c.stride, 1, p, S,
                                        L, out.at0(), c.stride, 1),
                  VELTRANE_OK);
        for (int s = 0; s < S; ++s) {
            SCOPED_TRACE("series " + std::to_string(s));
            ASSERT_TRUE(same_bits(run_export(VELTRANE_FILTER_BAND_PASS, p, x[s]),
                                  out.at0() + s * c.stride, 1));
        }
        if (!c.in_place)
            EXPECT_EQ(untouched_words(out.mem), out.mem.size() - static_cast<std::size_t>(S) * L);
    }
}

// Rows 16 KB apart (in one cache set each side) run skewed: each four
// rows of a task a line further on than the four before, their first and
// last lines of samples on their own.  Lengths on both sides of the
// shortest that is skewed (52 samples after the seeds for tasks of 16
// rows, 116 for AVX-512's 32: one shorter is staged), partial last tasks,
// in place, calls long enough to take a few threads, and ragged slices
// of one first bar whose lanes end apart; NaN payloads in the seeds, in a
// skewed lane's first line and in its last samples.  Every row is the
// export's on it, and nothing outside the outputs is written.
TEST_P(Engine, SkewedRowsGiveTheExportsBits)
{
    struct Case {
        int series, length;
        bool in_place, ragged;
    };
    const Case cases[] = {
        {37, 55, false, false},  {37, 56, false, false},  {37, 57, false, false},
        {37, 119, false, false}, {37, 120, false, false}, {37, 123, false, false},
        {37, 300, false, false}, {40, 301, true, false},  {64, 2100, false, false},
        {37, 300, false, true},  {20, 125, true, true},
    };
    const std::ptrdiff_t stride = 4096;
    for (const Case &c : cases) {
        const int S = c.series, L = c.length;
        std::vector<std::vector<float>> x(static_cast<std::size_t>(S));
        std::vector<int> first(static_cast<std::size_t>(S), 2), counts(first.size());
        std::size_t samples = 0;
        for (int s = 0; s < S; ++s) {
            x[s] = series_data(s, L);
            x[s][1] = from_bits(0x7F800001u);  // a seed: its bits copied or zeroed
            if (s % 4 == 1)
                x[s][10] = from_bits(0x7FC12345u);  // a skewed lane's first line
            if (s % 8 == 0)
                x[s][L - 3] = from_bits(0xFF800001u);  // an unskewed lane's last line
            counts[s] = c.ragged ? L - 2 - s % 5 : L;
            samples += static_cast<std::size_t>(counts[s]);
        }
        Block in(static_cast<std::size_t>(stride) * S);
        for (int s = 0; s < S; ++s)
            std::copy(x[s].begin(), x[s].end(), in.at0() + s * stride);
        for (int filter : kFilters) {
            SCOPED_TRACE(std::to_string(S) + " x " + std::to_string(L) +
                         (c.in_place ? ", in place" : "") + (c.ragged ? ", ragged" : "") +
                         ", filter " + std::to_string(filter));
            const int p[2] = {filter == VELTRANE_FILTER_BAND_PASS ? 48 : 20, 10};
            Block copy = in, outb(in.mem.size());
            Block &out = c.in_place ? copy : outb;
            int rc;
            if (c.ragged)
                rc = veltrane_filter_ragged(ctx, filter, copy.at0(), stride, 1, p, 1, S,
                                            first.data(), counts.data(), out.at0(), 0, stride, 1);
            else
                rc = veltrane_filter_block(ctx, filter, copy.at0(), stride, 1, p, S, L, out.at0(),
                                           stride, 1);
            ASSERT_EQ(rc, VELTRANE_OK);
            for (int s = 0; s < S; ++s) {
                SCOPED_TRACE("series " + std::to_string(s));
                const int from = c.ragged ? first[s] : 0;
                const float *const x0 = x[s].data() + from;
                ASSERT_TRUE(same_bits(run_export(filter, p, std::vector<float>(x0, x0 + counts[s])),
                                      out.at0() + s * stride + from, 1));
            }
            if (!c.in_place)
                EXPECT_EQ(untouched_words(out.mem), out.mem.size() - samples);
        }
    }
}

// Ragged rows with an output too large for the cache, at strides that
// put them in no few cache sets (one line past 2^16 floats, and 70,000):
// tasks of 32 rows staged through the stack and streamed back, tasks of 16
// straight to the kernel, every filter.  Each series starts on a bar of its
// own (the lines of a task's rows at offsets of their own) and ends short
// of the row, the last task partly there; each slice is the export's, and
// nothing else is written.
TEST_P(Engine, RaggedRowsTooLargeForTheCacheGiveTheExportOnTheirSlice)
{
    const int S = 130, L = 65000;
    std::vector<int> first(S), counts(S);
    std::size_t samples = 0;
    for (int s = 0; s < S; ++s) {
        first[s] = (s * 7919) % 301;
        counts[s] = L - first[s] - s % 7;
        samples += static_cast<std::size_t>(counts[s]);
    }
    ASSERT_GE(samples, std::size_t{1} << 22);  // streamed: 4,194,304 samples or more
    for (std::ptrdiff_t stride : {std::ptrdiff_t{65552}, std::ptrdiff_t{70000}}) {
        std::vector<float> in(static_cast<std::size_t>(stride) * S);
        for (int s = 0; s < S; ++s) {
            const std::vector<float> x = series_data(s, L);
            std::copy(x.begin(), x.end(), in.begin() + s * stride);
        }
        for (int filter : kFilters) {
            SCOPED_TRACE("stride " + std::to_string(stride) + ", filter " + std::to_string(filter));
            const int p[2] = {filter == VELTRANE_FILTER_BAND_PASS ? 48 : 20, 10};
            Block out(in.size());
            ASSERT_EQ(veltrane_filter_ragged(ctx, filter, in.data(), stride, 1, p, 1, S, first.data(),
                                             counts.data(), out.at0(), 0, stride, 1),
                      VELTRANE_OK);
            for (int s = 0; s < S; ++s) {
                SCOPED_TRACE("series " + std::to_string(s));
                const float *x = in.data() + s * stride + first[s];
                ASSERT_TRUE(same_bits(run_export(filter, p, std::vector<float>(x, x + counts[s])),
                                      out.at0() + s * stride + first[s], 1));
            }
            EXPECT_EQ(untouched_words(out.mem), out.mem.size() - samples);
        }
    }
}

// Calls of different sizes one after the other on one context: each wakes
// its own number of workers (6, 1, none), while the others wait on; every
// call gets the export's bits.
TEST_P(Engine, CallsOfEverySizeFollowOneAnother)
{
    struct Size {
        int series, length;
        std::vector<float> in, want;
    };
    Size sizes[] = {{100, 2000, {}, {}}, {20, 3500, {}, {}}, {5, 100, {}, {}}};
    const int p = 20;
    for (Size &z : sizes) {
        for (int s = 0; s < z.series; ++s) {
            const std::vector<float> x = series_data(s, z.length);
            const std::vector<float> y = run_export(VELTRANE_FILTER_HIGH_PASS, &p, x);
            z.in.insert(z.in.end(), x.begin(), x.end());
            z.want.insert(z.want.end(), y.begin(), y.end());
        }
    }
    veltrane_context *c = veltrane_context_create(7);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(veltrane_context_set_kernel(c, GetParam()), VELTRANE_OK);
    for (int round = 0; round < 30; ++round) {
        Size &z = sizes[(round * 7) % 3];
        std::vector<float> out(z.in.size());
        ASSERT_EQ(veltrane_filter_block(c, VELTRANE_FILTER_HIGH_PASS, z.in.data(), z.length, 1, &p,
                                        z.series, z.length, out.data(), z.length, 1),
                  VELTRANE_OK);
        ASSERT_TRUE(same_bits(z.want, out.data(), 1)) << "round " << round;
    }
    veltrane_context_destroy(c);
}

#if HAVE_MXCSR
// A hostile caller (flush to zero, denormals are zero, rounding toward
// zero, every exception unmasked, a flag raised) creates the context, so
// its workers start with that state too, and calls it: the same bits,
// nothing traps, and the caller's MXCSR comes back as it was.
TEST_P(Engine, HostileCallerStateDoesNotLeakIn)
{
    const int S = 40, L = 2500;  // several threads' worth
    std::vector<float> in(static_cast<std::size_t>(S * L));
    for (int s = 0; s < S; ++s) {
        const std::vector<float> x = series_data(s + 3, L);
        std::copy(x.begin(), x.end(), in.begin() + s * L);
    }
    const unsigned hostile = 0x8000u | 0x0040u | 0x6000u | 0x0020u;
    for (int filter : kFilters) {
        const std::vector<int> periods = period_sets(filter);
        const int P = sets_in(filter, periods);
        const int per = filter == VELTRANE_FILTER_BAND_PASS ? 2 : 1;
        std::vector<float> out(static_cast<std::size_t>(P) * S * L);
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(hostile);
        veltrane_context *c = veltrane_context_create(4);
        const int set = c ? veltrane_context_set_kernel(c, GetParam()) : -100;
        const int rc = c ? veltrane_filter_grid(c, filter, in.data(), L, 1, periods.data(), P, S, L,
                                                out.data(), std::ptrdiff_t{S} * L, L, 1)
                         : -100;
        const unsigned after = _mm_getcsr();
        veltrane_context_destroy(c);
        _mm_setcsr(saved);
        ASSERT_EQ(set, VELTRANE_OK);
        ASSERT_EQ(rc, VELTRANE_OK);
        EXPECT_EQ(after, hostile);
        for (int p = 0; p < P; ++p)
            for (int s = 0; s < S; ++s) {
                SCOPED_TRACE("filter " + std::to_string(filter) + ", set " + std::to_string(p) +
                             ", series " + std::to_string(s));
                ASSERT_TRUE((same_bits(
                    run_export(filter, periods.data() + per * p, series_data(s + 3, L)),
                    out.data() + (std::ptrdiff_t{p} * S + s) * L, 1)));
            }
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(Kernels, Engine, ::testing::ValuesIn(kKernels), kernel_label);

// Bad arguments: the documented code, and nothing written.
TEST(EngineArguments, BadArgumentsReturnTheirCodeAndWriteNothing)
{
    veltrane_context *ctx = veltrane_context_create(2);
    ASSERT_NE(ctx, nullptr);
    float in[64] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
    float out[64];
    const float untouched = from_bits(kUntouched);
    const int p[2] = {10, 20};
    const int first[2] = {0, -1}, counts[2] = {5, 5}, no_counts[2] = {0, -2};
    struct Case {
        const char *name;
        int want;
        int (*call)(veltrane_context *, const float *, float *, const int *, const int *,
                    const int *, const int *);
    };
    const Case cases[] = {
        {"null context", VELTRANE_ERROR_ARGUMENT,
         [](veltrane_context *, const float *i, float *o, const int *q, const int *, const int *,
            const int *) { return veltrane_filter_block(nullptr, 2, i, 8, 1, q, 2, 8, o, 8, 1); }},
        {"unknown filter", VELTRANE_ERROR_FILTER,
         [](veltrane_context *c, const float *i, float *o, const int *q, const int *, const int *,
            const int *) { return veltrane_filter_block(c, 5, i, 8, 1, q, 2, 8, o, 8, 1); }},
        {"filter 0, even with no samples", VELTRANE_ERROR_FILTER,
         [](veltrane_context *c, const float *i, float *o, const int *q, const int *, const int *,
            const int *) { return veltrane_filter_block(c, 0, i, 8, 1, q, 2, 0, o, 8, 1); }},
        {"null input", VELTRANE_ERROR_ARGUMENT,
         [](veltrane_context *c, const float *, float *o, const int *q, const int *, const int *,
            const int *) { return veltrane_filter_block(c, 2, nullptr, 8, 1, q, 2, 8, o, 8, 1); }},
        {"null output", VELTRANE_ERROR_ARGUMENT,
         [](veltrane_context *c, const float *i, float *, const int *q, const int *, const int *,
            const int *) { return veltrane_filter_block(c, 2, i, 8, 1, q, 2, 8, nullptr, 8, 1); }},
        {"null periods", VELTRANE_ERROR_ARGUMENT,
         [](veltrane_context *c, const float *i, float *o, const int *, const int *, const int *,
            const int *) { return veltrane_filter_grid(c, 4, i, 8, 1, nullptr, 1, 2, 8, o, 0, 8, 1); }},
        {"null counts", VELTRANE_ERROR_ARGUMENT,
         [](veltrane_context *c, const float *i, float *o, const int *q, const int *f, const int *,
            const int *) { return veltrane_filter_ragged(c, 2, i, 8, 1, q, 1, 2, f, nullptr, o, 0, 8, 1); }},
        {"overlapping output series", VELTRANE_ERROR_LAYOUT,
         [](veltrane_context *c, const float *i, float *o, const int *q, const int *, const int *,
            const int *) { return veltrane_filter_block(c, 2, i, 8, 1, q, 2, 8, o, 4, 1); }},
        {"zero output sample stride", VELTRANE_ERROR_LAYOUT,
         [](veltrane_context *c, const float *i, float *o, const int *q, const int *, const int *,
            const int *) { return veltrane_filter_block(c, 2, i, 8, 1, q, 2, 8, o, 8, 0); }},
        {"grid periods on one output", VELTRANE_ERROR_LAYOUT,
         [](veltrane_context *c, const float *i, float *o, const int *q, const int *, const int *,
            const int *) { return veltrane_filter_grid(c, 2, i, 8, 1, q, 2, 2, 8, o, 0, 8, 1); }},
        {"in place in another layout", VELTRANE_ERROR_LAYOUT,
         [](veltrane_context *c, const float *, float *o, const int *q, const int *, const int *,
            const int *) { return veltrane_filter_block(c, 2, o, 8, 1, q, 2, 8, o, 1, 2); }},
        {"in place under two periods", VELTRANE_ERROR_LAYOUT,
         [](veltrane_context *c, const float *, float *o, const int *q, const int *, const int *,
            const int *) { return veltrane_filter_grid(c, 2, o, 8, 1, q, 2, 2, 8, o, 16, 8, 1); }},
        {"negative first", VELTRANE_ERROR_FIRST,
         [](veltrane_context *c, const float *i, float *o, const int *q, const int *f, const int *n,
            const int *) { return veltrane_filter_ragged(c, 2, i, 8, 1, q, 1, 2, f, n, o, 0, 8, 1); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(std::begin(out), std::end(out), untouched);
        EXPECT_EQ(c.call(ctx, in, out, p, first, counts, no_counts), c.want);
        EXPECT_EQ(untouched_words(std::vector<float>(std::begin(out), std::end(out))), 64u);
    }

    // Nothing to do is not an error, whatever the pointers.
    struct Empty {
        const char *name;
        int rc;
    };
    const Empty empty[] = {
        {"no series", veltrane_filter_block(ctx, 1, nullptr, 8, 1, nullptr, 0, 8, nullptr, 8, 1)},
        {"negative length", veltrane_filter_block(ctx, 1, nullptr, 8, 1, nullptr, 3, -1, nullptr, 8, 1)},
        {"INT_MIN length", veltrane_filter_block(ctx, 4, nullptr, 8, 1, nullptr, 3, INT_MIN, nullptr, 8, 1)},
        {"no period sets", veltrane_filter_grid(ctx, 3, nullptr, 8, 1, nullptr, 0, 3, 8, nullptr, 0, 8, 1)},
        {"no ragged series", veltrane_filter_ragged(ctx, 3, nullptr, 8, 1, nullptr, 1, 0, nullptr, nullptr, nullptr, 0, 8, 1)},
    };
    for (const Empty &e : empty)
        EXPECT_EQ(e.rc, VELTRANE_OK) << e.name;
    std::fill(std::begin(out), std::end(out), untouched);
    EXPECT_EQ(veltrane_filter_ragged(ctx, 2, in, 8, 1, p, 1, 2, first, no_counts, out, 0, 8, 1),
              VELTRANE_OK);  // counts <= 0: first is not looked at
    EXPECT_EQ(untouched_words(std::vector<float>(std::begin(out), std::end(out))), 64u);

    EXPECT_EQ(veltrane_context_set_kernel(ctx, 7), VELTRANE_ERROR_KERNEL);
    EXPECT_EQ(veltrane_context_set_kernel(ctx, -1), VELTRANE_ERROR_KERNEL);
    EXPECT_EQ(veltrane_context_set_kernel(nullptr, VELTRANE_KERNEL_SCALAR), VELTRANE_ERROR_ARGUMENT);
    EXPECT_EQ(veltrane_context_set_kernel(ctx, VELTRANE_KERNEL_SCALAR), VELTRANE_OK);
    EXPECT_EQ(veltrane_context_set_kernel(ctx, VELTRANE_KERNEL_AUTO), VELTRANE_OK);
    EXPECT_NE(veltrane_context_kernel(ctx), VELTRANE_KERNEL_AUTO);
    EXPECT_EQ(veltrane_kernel_name(9), nullptr);
    EXPECT_EQ(veltrane_context_set_kernel(ctx, VELTRANE_KERNEL_SIMD128 + 1), VELTRANE_ERROR_KERNEL);
    // WebAssembly's kernel is known everywhere, and runs only there.
    EXPECT_EQ(veltrane_context_set_kernel(ctx, VELTRANE_KERNEL_SIMD128), VELTRANE_ERROR_UNSUPPORTED);
    EXPECT_NE(veltrane_error_string(-100), nullptr);
    // Every code of the engine, batches and states alike, has a sentence of
    // its own.
    std::set<std::string> sentences;
    const std::string unknown = veltrane_error_string(-100);
    for (int code = VELTRANE_ERROR_FORK; code <= VELTRANE_OK; ++code) {
        const std::string sentence = veltrane_error_string(code);
        EXPECT_NE(sentence, unknown) << code;
        sentences.insert(sentence);
    }
    EXPECT_EQ(sentences.size(), static_cast<std::size_t>(1 - VELTRANE_ERROR_FORK));
    EXPECT_EQ(veltrane_context_threads(ctx), 2);
    veltrane_context_destroy(ctx);
    veltrane_context_destroy(nullptr);
}


// Strides whose offsets leave what a pointer difference holds: each
// block's sum of |stride| * (size - 1) must stay below PTRDIFF_MAX / 4
// (the object within PTRDIFF_MAX bytes).  Every call refuses with
// ERROR_LAYOUT before reading or writing anything, on every kernel, and
// on 32-bit targets the same cases at their own scale.
// AUTO is the last kernel of the list that the CPU has (each faster than
// the one before), and each kernel has its name.  Run on a CPU without
// AVX-512 too (an emulated one: tests/CMakeLists.txt), where AUTO must be
// AVX2 and no AVX-512 instruction may run.
TEST(EngineKernels, AutoIsTheFastestKernelTheCpuHas)
{
    const struct {
        int kernel;
        const char *name;
    } names[] = {{VELTRANE_KERNEL_AUTO, "auto"}, {VELTRANE_KERNEL_SCALAR, "scalar"},
                 {VELTRANE_KERNEL_SSE2, "sse2"}, {VELTRANE_KERNEL_AVX2, "avx2"},
                 {VELTRANE_KERNEL_AVX512, "avx512"}, {VELTRANE_KERNEL_SIMD128, "simd128"}};
    for (const auto &n : names)
        EXPECT_STREQ(veltrane_kernel_name(n.kernel), n.name);
    veltrane_context *ctx = veltrane_context_create(1);
    ASSERT_NE(ctx, nullptr);
    int fastest = VELTRANE_KERNEL_SCALAR;
    for (int k : kKernels) {
        const int rc = veltrane_context_set_kernel(ctx, k);
        EXPECT_TRUE(rc == VELTRANE_OK || rc == VELTRANE_ERROR_UNSUPPORTED) << k;
        if (rc == VELTRANE_OK)
            fastest = k;
    }
    ASSERT_EQ(veltrane_context_set_kernel(ctx, VELTRANE_KERNEL_AUTO), VELTRANE_OK);
    EXPECT_EQ(veltrane_context_kernel(ctx), fastest);
    if (const char *expected = std::getenv("VELTRANE_TEST_FASTEST_KERNEL"))
        EXPECT_STREQ(veltrane_kernel_name(fastest), expected);
    veltrane_context_destroy(ctx);
}

TEST(EngineArguments, StridesBeyondTheObjectSizeAreRefused)
{
    constexpr int kBits = static_cast<int>(8 * sizeof(std::ptrdiff_t));
    const std::ptrdiff_t quarter = std::ptrdiff_t{1} << (kBits - 2);  // 2^62: byte offset 2^64
    const std::ptrdiff_t eighth = std::ptrdiff_t{1} << (kBits - 3);   // 2^61
    const std::ptrdiff_t bound = PTRDIFF_MAX / 4;                     // INT64_MAX / 4 = 2^61 - 1
    const std::ptrdiff_t most_negative = PTRDIFF_MIN;
    // 2^31 on 64-bit targets, 1 on 32-bit ones: times a first index near
    // INT_MAX, an offset past the bound either way (2^62, or 2^31).
    const std::ptrdiff_t wide = kBits == 64 ? std::ptrdiff_t{1} << (kBits / 2 - 1) : 1;
    enum Kind { block, grid, ragged };
    struct Case {
        const char *name;
        Kind kind;
        int series, length, sets;
        std::ptrdiff_t in_series, in_sample, out_period, out_series, out_sample;
        int first[2], counts[2];
    };
    const Case cases[] = {
        // name                                      kind  S  L  P  in: series sample  out: period series sample
        {"output series stride 2^62 + 64", block, 2, 8, 1, 8, 1, 0, quarter + 64, 1, {}, {}},
        {"output sample stride 2^62", block, 1, 8, 1, 8, 1, 0, 8, quarter, {}, {}},
        {"output sample stride -2^62", block, 2, 8, 1, 8, 1, 0, 1, -quarter, {}, {}},
        {"grid period stride 2^62", grid, 2, 8, 2, 8, 1, quarter, 8, 1, {}, {}},
        {"input series stride INT64_MAX / 4", block, 2, 8, 1, bound, 1, 0, 8, 1, {}, {}},
        {"output series stride INT64_MAX / 4", block, 2, 8, 1, 8, 1, 0, bound, 1, {}, {}},
        {"output series stride -(INT64_MAX / 4)", block, 2, 8, 1, 8, 1, 0, -bound, 1, {}, {}},
        {"input sample stride at the bound", block, 1, 2, 1, 0, bound, 0, 2, 1, {}, {}},
        {"input strides each below the bound, their sum not", block, 2, 2, 1,
         bound / 2 + 1, bound / 2 + 1, 0, 2, 1, {}, {}},
        {"output strides each below the bound, their sum not", grid, 2, 2, 2, 2, 1,
         eighth / 5 * 4, eighth / 5 * 2, 1, {}, {}},
        {"input sample stride PTRDIFF_MIN", block, 2, 8, 1, 8, most_negative, 0, 8, 1, {}, {}},
        {"input series stride PTRDIFF_MIN", block, 2, 8, 1, most_negative, 1, 0, 8, 1, {}, {}},
        {"output series stride PTRDIFF_MIN", block, 2, 8, 1, 8, 1, 0, most_negative, 1, {}, {}},
        {"grid period stride PTRDIFF_MIN", grid, 2, 8, 3, 8, 1, most_negative, 8, 1, {}, {}},
        {"ragged columns, output sample stride 2^61 + 8", ragged, 2, 0, 1, 1, 2, 0, 1, eighth + 8,
         {0, 1}, {4, 3}},
        {"ragged rows, output sample stride 2^61 + 8", ragged, 2, 0, 1, 8, 1, 0, 8, eighth + 8,
         {0, 1}, {4, 3}},
        {"ragged, output series stride 2^62", ragged, 2, 0, 2, 8, 1, 16, quarter, 1, {0, 2},
         {6, 6}},
        {"ragged, a first index near INT_MAX times the output stride", ragged, 2, 0, 1, 1, 2, 0,
         1, wide, {0, INT_MAX - 4}, {5, 4}},
        {"ragged, a first index near INT_MAX times the input stride", ragged, 2, 0, 1, 0,
         wide, 0, 1, 2, {INT_MAX - 4, 0}, {4, 5}},
        {"ragged, grid period stride PTRDIFF_MIN", ragged, 2, 0, 2, 1, 2, most_negative, 1, 2,
         {0, 3}, {5, 5}},
    };
    float in[2][8];
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 8; ++i)
            in[s][i] = static_cast<float>(100 * (s + 1) + i);
    const int periods[3] = {10, 20, 30};
    std::vector<float> out(160);
    for (int kernel : kKernels) {
        veltrane_context *ctx = veltrane_context_create(2);
        ASSERT_NE(ctx, nullptr);
        if (veltrane_context_set_kernel(ctx, kernel) != VELTRANE_OK) {
            veltrane_context_destroy(ctx);
            continue;
        }
        for (const Case &c : cases) {
            for (int filter : kFilters) {
                SCOPED_TRACE(std::string(c.name) + ", " + veltrane_kernel_name(kernel) +
                             ", filter " + std::to_string(filter));
                std::fill(out.begin(), out.end(), from_bits(kUntouched));
                float *o = out.data() + 80;  // room either side, for an offset gone astray
                int rc = 0;
                switch (c.kind) {
                case block:
                    rc = veltrane_filter_block(ctx, filter, &in[0][0], c.in_series, c.in_sample,
                                               periods, c.series, c.length, o, c.out_series,
                                               c.out_sample);
                    break;
                case grid:
                    rc = veltrane_filter_grid(ctx, filter, &in[0][0], c.in_series, c.in_sample,
                                              periods, c.sets, c.series, c.length, o, c.out_period,
                                              c.out_series, c.out_sample);
                    break;
                case ragged:
                    rc = veltrane_filter_ragged(ctx, filter, &in[0][0], c.in_series, c.in_sample,
                                                periods, c.sets, c.series, c.first, c.counts, o,
                                                c.out_period, c.out_series, c.out_sample);
                    break;
                }
                EXPECT_EQ(rc, VELTRANE_ERROR_LAYOUT);
                EXPECT_EQ(untouched_words(out), out.size());
            }
        }
        veltrane_context_destroy(ctx);
    }
}
}  // namespace
