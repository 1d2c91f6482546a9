// Ragged series far apart: slices 2*10^9 bars from one another (2.5*10^7
// where pointers are 32 bits), along columns, in blocks whose memory is
// reserved but inaccessible except the pages around each slice.  Every
// kernel must give the export's bits on each slice, write nothing else
// (a stray write faults, or changes the pattern of an open page), and do
// so in a time that follows the samples, not the bars: the SIMD loop does
// not walk the bars where every lane is idle, which would take seconds
// (how long is measured in bench/batch_bench.cpp, not asserted here).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sample_bits.h"
#include "veltrane.h"
#include "veltrane_engine.h"

namespace {

using veltrane_test::bits;

constexpr std::uint32_t kUntouched = 0xDEADBEEFu;

// A block of `elements` floats, reserved without memory; only the pages
// opened are accessible, filled with kUntouched.
class Sparse {
public:
    explicit Sparse(std::int64_t elements)
        : page_(sysconf(_SC_PAGESIZE)), bytes_(static_cast<std::size_t>(elements) * 4)
    {
        void *m = mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
        base_ = m == MAP_FAILED ? nullptr : static_cast<float *>(m);
    }
    ~Sparse()
    {
        if (base_)
            munmap(base_, bytes_);
    }
    Sparse(const Sparse &) = delete;
    Sparse &operator=(const Sparse &) = delete;

    float *data() const { return base_; }

    // Opens the pages holding elements [from, to).
    bool open(std::int64_t from, std::int64_t to)
    {
        const std::int64_t words = page_ / 4;
        const std::int64_t first = from / words, last = (to - 1) / words;
        char *p = reinterpret_cast<char *>(base_) + first * page_;
        const std::size_t n = static_cast<std::size_t>((last - first + 1) * page_);
        if (mprotect(p, n, PROT_READ | PROT_WRITE) != 0)
            return false;
        for (std::int64_t w = first * words; w < (last + 1) * words; ++w)
            std::memcpy(base_ + w, &kUntouched, 4);
        ranges_.push_back({first * words, (last + 1) * words});
        return true;
    }

    struct Range {
        std::int64_t from, to;
    };
    const std::vector<Range> &ranges() const { return ranges_; }

private:
    std::int64_t page_;
    std::size_t bytes_;
    float *base_ = nullptr;
    std::vector<Range> ranges_;
};

std::vector<float> run_export(int filter, const int *p, const std::vector<float> &x)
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

TEST(RaggedSpan, SeriesFarApartGiveTheExportOnTheirSlice)
{
    const int gap = sizeof(void *) == 8 ? 2000000000 : 25000000;
    // Three series along columns (series stride 1, sample stride 3): one at
    // bar 0, one 2*10^9 bars on, one between; a fourth, of no samples, far
    // out; counts 10 (seeds and a SIMD part), 10, and 7.
    const int S = 4;
    const int first[S] = {0, gap, gap / 2 + 3, INT32_MAX - 9};
    const int counts[S] = {10, 10, 7, 0};
    const std::int64_t bars = std::int64_t{gap} + 10;
    for (int filter : {VELTRANE_FILTER_VELTRANE, VELTRANE_FILTER_SUPER_SMOOTHER,
                       VELTRANE_FILTER_HIGH_PASS, VELTRANE_FILTER_BAND_PASS}) {
        for (int kernel : {VELTRANE_KERNEL_SCALAR, VELTRANE_KERNEL_SSE2, VELTRANE_KERNEL_AVX2,
                           VELTRANE_KERNEL_AVX512}) {
            veltrane_context *ctx = veltrane_context_create(1);
            ASSERT_NE(ctx, nullptr);
            if (veltrane_context_set_kernel(ctx, kernel) != VELTRANE_OK) {
                veltrane_context_destroy(ctx);
                continue;
            }
            SCOPED_TRACE(std::string(veltrane_kernel_name(kernel)) + ", filter " +
                         std::to_string(filter));
            Sparse in(bars * S), out(bars * S);
            ASSERT_NE(in.data(), nullptr);
            ASSERT_NE(out.data(), nullptr);
            std::vector<std::vector<float>> x(S);
            for (int s = 0; s < S; ++s) {
                if (counts[s] <= 0)
                    continue;
                const std::int64_t from = std::int64_t{first[s]} * S + s;
                const std::int64_t to = (std::int64_t{first[s]} + counts[s] - 1) * S + s + 1;
                ASSERT_TRUE(in.open(from, to));
                ASSERT_TRUE(out.open(from, to));
                for (int i = 0; i < counts[s]; ++i) {
                    // A NaN with a payload as a seed of series 1; else prices.
                    const std::uint32_t b = s == 1 && i == 1 ? 0x7FC12345u : 0u;
                    float v = 100.0f + static_cast<float>(s) + static_cast<float>(i * 37 % 11) * 0.25f;
                    if (b)
                        std::memcpy(&v, &b, 4);
                    x[s].push_back(v);
                    in.data()[(std::int64_t{first[s]} + i) * S + s] = v;
                }
            }
            const int periods[2] = {10, 20};
            ASSERT_EQ(veltrane_filter_ragged(ctx, filter, in.data(), 1, S, periods, 1, S, first,
                                             counts, out.data(), 0, 1, S),
                      VELTRANE_OK);
            std::vector<std::int64_t> written;
            for (int s = 0; s < S; ++s) {
                if (counts[s] <= 0)
                    continue;
                const std::vector<float> want = run_export(filter, periods, x[s]);
                for (int i = 0; i < counts[s]; ++i) {
                    const std::int64_t at = (std::int64_t{first[s]} + i) * S + s;
                    ASSERT_EQ(bits(out.data()[at]), bits(want[static_cast<std::size_t>(i)]))
                        << "series " << s << ", index " << i;
                    written.push_back(at);
                }
            }
            std::size_t untouched = 0, open_words = 0;
            for (const Sparse::Range &r : out.ranges())
                for (std::int64_t w = r.from; w < r.to; ++w) {
                    ++open_words;
                    untouched += bits(out.data()[w]) == kUntouched;
                }
            EXPECT_EQ(untouched, open_words - written.size());
            veltrane_context_destroy(ctx);
        }
    }
}

}  // namespace
