// Fuzz target for the batch engine: veltrane_filter_block, _grid and
// _ragged over their whole argument space, every kernel the CPU has and
// contexts of 1 to 4 threads, against the four exports of veltrane.h.
//
// For each input the target works out, from the header's rules alone, what
// the call must do: return an error code (the first rule broken, in the
// header's order) or filter.  Then:
//   - a call that must filter gets its input and output as the objects its
//     strides describe, each in a mapping of its own between inaccessible
//     pages; inside it only the pages holding elements the call reads or
//     writes are accessible, the input's read-only (unless in place), the
//     rest filled with a guard pattern.  A read or write astray faults;
//     afterwards every output (p, s, i) must have the bits of the export on
//     a contiguous copy of series s (its slice, for ragged calls) under
//     period set p, and every other word of the accessible pages its
//     pattern.  first, counts and periods are heap arrays of exactly their
//     size, so AddressSanitizer catches a read past them;
//   - a call that must fail gets one guarded page each for input and
//     output, whatever the strides say, and must return the code and leave
//     the output page as it was;
//   - a call that must filter, but whose objects would need more than 4 GiB
//     of addresses or more than 2^20 samples, is not made.
//
// Input layout (little-endian; shorter inputs padded with zero bytes):
//   byte  0      call: % 3 block, grid, ragged; bits 2-4: 7 passes a null
//                pointer (context, input, output, periods, first, counts by
//                byte 1 % 6); bit 5 in place; bits 6 and 7 long series
//                (x10: enough samples for several threads)
//   byte  1      filter: % 6 (0 and 5 are no filter); >= 0xF0: in place
//                keeps the input's own strides (refused unless the same)
//   byte  2      kernel: % the number the CPU has; threads 1 + (b >> 4) % 4
//   byte  3      series: int8, >= 0 taken % 37, negatives as they are
//   bytes 4..5   length: int16, >= 0 taken % 301, negatives as they are
//   byte  6      period sets: int8, >= 0 taken % 7, negatives as they are
//   byte  7      dimension orders: bit 0 input, bits 1-3 output
//   bytes 8..52  five strides, 9 bytes each (input series, sample; output
//                period, series, sample): a code byte (see stride()) and an
//                int64
//   bytes 53..76 twelve periods, int16 each (INT16_MIN: INT_MIN, INT16_MAX:
//                INT_MAX)
//   bytes 77..   ragged: two bytes a series (first, count; see ragged()),
//                then float bit patterns that fill the input in turn
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "veltrane.h"
#include "veltrane_engine.h"

namespace {

constexpr std::uint32_t kPattern = 0x7FA5A5A5u;  // a signalling NaN, unlikely output
constexpr std::size_t kHeader = 77;
constexpr std::int64_t kMaxSamples = std::int64_t{1} << 18;
constexpr std::int64_t kMaxBytes = std::int64_t{1} << 32;
constexpr std::int64_t kMaxOpenPages = 2048;

// The target's own bookkeeping (pages, expected words) is not instrumented
// for coverage: its comparisons would take most of the time and guide
// nothing; the library's and the argument decoding's are.
#define NO_COVERAGE __attribute__((no_sanitize("coverage")))

using i128 = __int128;

[[noreturn]] void fail(const char *what, long a = 0, long b = 0)
{
    std::fprintf(stderr, "engine_fuzz: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

std::uint32_t bits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

std::int64_t int64_at(const std::uint8_t *p)
{
    std::uint64_t u = 0;
    for (int i = 7; i >= 0; --i)
        u = u << 8 | p[i];
    std::int64_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

std::int16_t int16_at(const std::uint8_t *p)
{
    const std::uint16_t u = static_cast<std::uint16_t>(p[0] | p[1] << 8);
    std::int16_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// Contexts are kept for the whole run: one per number of threads, its
// kernel set before each call.
veltrane_context *context(int threads)
{
    static veltrane_context *contexts[5] = {};
    if (!contexts[threads]) {
        contexts[threads] = veltrane_context_create(threads);
        if (!contexts[threads])
            fail("veltrane_context_create", threads);
    }
    return contexts[threads];
}

const std::vector<int> &kernels()
{
    static const std::vector<int> k = [] {
        std::vector<int> v;
        for (int kernel : {VELTRANE_KERNEL_SCALAR, VELTRANE_KERNEL_SSE2, VELTRANE_KERNEL_AVX2,
                           VELTRANE_KERNEL_AVX512})
            if (veltrane_context_set_kernel(context(1), kernel) == VELTRANE_OK)
                v.push_back(kernel);
        return v;
    }();
    return k;
}

std::int64_t page_size()
{
    static const std::int64_t p = sysconf(_SC_PAGESIZE);
    return p;
}

// One dimension of an object: its size and its stride in elements.
struct Dim {
    std::int64_t size;
    std::ptrdiff_t stride;
};

i128 magnitude(std::ptrdiff_t s) { return s < 0 ? -static_cast<i128>(s) : static_cast<i128>(s); }

// Sum of |stride| (size - 1) over the dimensions of size > 1, exactly.
i128 extent(const std::vector<Dim> &dims)
{
    i128 e = 0;
    for (const Dim &d : dims)
        if (d.size > 1)
            e += magnitude(d.stride) * (d.size - 1);
    return e;
}

// The header's bound: the object within PTRDIFF_MAX bytes.
bool fits(const std::vector<Dim> &dims)
{
    return extent(dims) < static_cast<i128>(PTRDIFF_MAX / static_cast<std::ptrdiff_t>(sizeof(float)));
}

// The header's rule for outputs: no two on one element.
bool distinct(std::vector<Dim> dims)
{
    std::sort(dims.begin(), dims.end(),
              [](const Dim &a, const Dim &b) { return magnitude(a.stride) < magnitude(b.stride); });
    i128 need = 1;
    for (const Dim &d : dims) {
        if (d.size <= 1)
            continue;
        if (magnitude(d.stride) < need)
            return false;
        need = magnitude(d.stride) * d.size;
    }
    return true;
}

// An object in a mapping of its own, flush against an inaccessible page at
// its end, another before it; only the pages opened are accessible, filled
// with the pattern.
class Region {
public:
    // dims fit in kMaxBytes (the caller checks).
    explicit Region(const std::vector<Dim> &dims)
    {
        std::int64_t low = 0, high = 0;  // element offsets from the origin
        for (const Dim &d : dims) {
            if (d.size <= 1)
                continue;
            const std::int64_t e = static_cast<std::int64_t>(d.stride) * (d.size - 1);
            (e < 0 ? low : high) += e;
        }
        const std::int64_t ps = page_size();
        object_bytes_ = (high - low + 1) * 4;
        pages_ = (object_bytes_ + ps - 1) / ps;
        size_ = static_cast<std::size_t>((pages_ + 2) * ps);
        void *m = mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED)
            fail("mmap", static_cast<long>(size_));
        base_ = static_cast<char *>(m);
        start_ = base_ + ps + (pages_ * ps - object_bytes_);
        origin_ = reinterpret_cast<float *>(start_) - low;
        low_ = low;
    }
    Region(const Region &) = delete;
    Region &operator=(const Region &) = delete;
    ~Region() { munmap(base_, size_); }

    float *origin() const { return origin_; }

    // The page (of the object's pages) of the element at offset e.
    NO_COVERAGE std::int64_t page_of(std::int64_t e) const
    {
        const std::int64_t byte = (start_ - base_) + (e - low_) * 4;
        return byte / page_size() - 1;
    }

    // Opens the pages of the elements at these offsets, filled with the
    // pattern.  False if there would be too many.
    NO_COVERAGE bool open(const std::vector<std::int64_t> &elements)
    {
        for (std::int64_t e : elements) {
            const std::int64_t p = page_of(e);
            if (open_.empty() || open_.back() != p)
                open_.push_back(p);
        }
        std::sort(open_.begin(), open_.end());
        open_.erase(std::unique(open_.begin(), open_.end()), open_.end());
        if (static_cast<std::int64_t>(open_.size()) > kMaxOpenPages)
            return false;
        const std::int64_t ps = page_size();
        for (std::int64_t p : open_) {
            char *page = base_ + (p + 1) * ps;
            if (mprotect(page, static_cast<std::size_t>(ps), PROT_READ | PROT_WRITE) != 0)
                fail("mprotect", static_cast<long>(p));
            std::uint32_t *w = reinterpret_cast<std::uint32_t *>(page);
            for (std::int64_t i = 0; i < ps / 4; ++i)
                w[i] = kPattern;
        }
        return true;
    }

    NO_COVERAGE void read_only()
    {
        const std::int64_t ps = page_size();
        for (std::int64_t p : open_)
            mprotect(base_ + (p + 1) * ps, static_cast<std::size_t>(ps), PROT_READ);
    }

    // The words of the open pages, in order (a copy, or the pattern to compare with).
    NO_COVERAGE std::vector<std::uint32_t> words() const
    {
        const std::int64_t ps = page_size();
        std::vector<std::uint32_t> w(open_.size() * static_cast<std::size_t>(ps / 4));
        for (std::size_t k = 0; k < open_.size(); ++k)
            std::memcpy(w.data() + k * static_cast<std::size_t>(ps / 4),
                        base_ + (open_[k] + 1) * ps, static_cast<std::size_t>(ps));
        return w;
    }

    // Index in words() of the element at offset e.
    NO_COVERAGE std::size_t word_of(std::int64_t e)
    {
        const std::int64_t p = page_of(e);
        if (p != last_page_) {
            last_page_ = p;
            last_index_ = static_cast<std::size_t>(
                std::lower_bound(open_.begin(), open_.end(), p) - open_.begin());
        }
        const std::size_t k = last_index_;
        const std::int64_t byte = (start_ - base_) + (e - low_) * 4 - (p + 1) * page_size();
        return k * static_cast<std::size_t>(page_size() / 4) + static_cast<std::size_t>(byte / 4);
    }

private:
    char *base_ = nullptr, *start_ = nullptr;
    std::size_t size_ = 0;
    std::int64_t object_bytes_ = 0, pages_ = 0, low_ = 0;
    float *origin_ = nullptr;
    std::vector<std::int64_t> open_;
    std::int64_t last_page_ = -2;
    std::size_t last_index_ = 0;
};

// A stride from its code byte, its int64 and the dense layout's stride:
// the dense one (or a multiple, or negated), zero, small values, any value,
// and the values at and around the edges of what the header allows.
std::ptrdiff_t stride(std::uint8_t code, std::int64_t raw, std::int64_t dense, std::int64_t size)
{
    const std::int64_t limit = PTRDIFF_MAX / 4;  // extents must stay below it
    const std::int64_t steps = size > 1 ? size - 1 : 1;
    std::int64_t s;
    switch (code % 20) {
    case 0: case 1: case 2: case 3: case 4: s = dense; break;
    case 5: s = -dense; break;
    case 6: s = dense * (1 + (raw & 3)) + (raw >> 2 & 3); break;
    case 7: s = 0; break;
    case 8: s = static_cast<std::int8_t>(raw); break;
    case 9: s = raw; break;
    case 10: s = std::int64_t{1} << 62; break;
    case 11: s = (std::int64_t{1} << 61) + 8; break;
    case 12: s = INT64_MAX / 4; break;
    case 13: s = INT64_MIN; break;
    case 14: s = INT64_MAX; break;
    case 15: s = limit / steps + (raw % 3 - 1); break;  // the bound, one dimension alone
    case 16: s = (limit - 1) / steps; break;
    case 17: s = std::int64_t{1} << (raw & 63); break;
    case 18: s = INT32_MIN; break;
    default: s = std::int64_t{INT32_MAX} / steps + (raw & 1); break;
    }
    if (code & 0x80)
        s = s == INT64_MIN ? s : -s;
    // On 32-bit targets the int64 is cut to the pointer's width, as a
    // caller's would be.
    return static_cast<std::ptrdiff_t>(s);
}

// A ragged series' first index and count from two bytes.
void ragged(std::uint8_t a, std::uint8_t b, int &first, int &count)
{
    if (a < 200)
        first = a;
    else if (a < 250)
        first = (a - 199) * 50000;  // far apart: bars between series where no lane is on
    else if (a == 250)
        first = INT_MAX;
    else if (a == 251)
        first = INT_MAX - 100;
    else if (a == 252)
        first = INT_MIN;
    else
        first = 252 - a;  // -1, -2, -3
    const std::int8_t c = static_cast<std::int8_t>(b);
    count = c == INT8_MIN ? INT_MIN : c == INT8_MAX ? INT_MAX : c >= 0 ? c % 100 : c;
}

void run_export(int filter, const int *p, const std::vector<float> &x, std::vector<float> &y)
{
    y.assign(x.size(), 0.0f);
    const int n = static_cast<int>(x.size());
    switch (filter) {
    case VELTRANE_FILTER_VELTRANE: Veltrane(x.data(), p[0], n, y.data()); break;
    case VELTRANE_FILTER_SUPER_SMOOTHER: SuperSmoother(x.data(), p[0], n, y.data()); break;
    case VELTRANE_FILTER_HIGH_PASS: HighPass(x.data(), p[0], n, y.data()); break;
    case VELTRANE_FILTER_BAND_PASS: BandPass(x.data(), p[0], p[1], n, y.data()); break;
    }
}

struct Call {
    int kind;  // 0 block, 1 grid, 2 ragged
    int filter, threads, kernel;
    int null_arg;  // -1 none; else which pointer is null
    bool in_place;
    int series, length, sets;
    std::ptrdiff_t in_series, in_sample, out_period, out_series, out_sample;
    std::vector<int> periods, first, counts;
};

int invoke(const Call &c, veltrane_context *ctx, const float *in, float *out, const int *periods,
           const int *first, const int *counts)
{
    switch (c.kind) {
    case 0:
        return veltrane_filter_block(ctx, c.filter, in, c.in_series, c.in_sample, periods, c.series,
                                     c.length, out, c.out_series, c.out_sample);
    case 1:
        return veltrane_filter_grid(ctx, c.filter, in, c.in_series, c.in_sample, periods, c.sets,
                                    c.series, c.length, out, c.out_period, c.out_series,
                                    c.out_sample);
    default:
        return veltrane_filter_ragged(ctx, c.filter, in, c.in_series, c.in_sample, periods, c.sets,
                                      c.series, first, counts, out, c.out_period, c.out_series,
                                      c.out_sample);
    }
}

// A call that must not write: a guarded page each for input and output.
void expect_error(const Call &c, veltrane_context *ctx, int want)
{
    const std::vector<Dim> none;
    Region in(none), out(none);
    in.open({0});
    out.open({0});
    in.read_only();
    const std::vector<std::uint32_t> before = out.words();
    const float *ip = c.null_arg == 1 ? nullptr : in.origin();
    float *op = c.null_arg == 2 ? nullptr : c.in_place ? const_cast<float *>(ip) : out.origin();
    if (c.in_place && c.null_arg == 1)
        op = nullptr;
    const int rc = invoke(c, c.null_arg == 0 ? nullptr : ctx, ip, op,
                          c.null_arg == 3 ? nullptr : c.periods.data(),
                          c.null_arg == 4 ? nullptr : c.first.data(),
                          c.null_arg == 5 ? nullptr : c.counts.data());
    if (rc != want)
        fail("return code", rc, want);
    if (out.words() != before)
        fail("output written by a call that writes nothing", rc);
}

// A call that must filter, if its memory is small enough to give: filtered
// and checked.
NO_COVERAGE void check_filtered(const Call &c, veltrane_context *ctx,
                                std::int64_t samples, const std::vector<Dim> &in_dims,
                                const std::vector<Dim> &out_dims, const std::uint8_t *rest,
                                std::size_t rest_size)
{
    const std::int64_t P = std::max(c.sets, 1);
    const int per_set = c.filter == VELTRANE_FILTER_BAND_PASS ? 2 : 1;
    if (samples > kMaxSamples / P)
        return;
    if (extent(in_dims) >= kMaxBytes / 4 || extent(out_dims) >= kMaxBytes / 4)
        return;

    // The elements read and written, by lane: series s under set p.
    struct Lane {
        int p, s, first, count;
    };
    std::vector<Lane> lanes;
    for (int p = 0; p < c.sets; ++p)
        for (int s = 0; s < c.series; ++s) {
            const int f = c.kind == 2 ? c.first[s] : 0, n = c.kind == 2 ? c.counts[s] : c.length;
            if (n > 0)
                lanes.push_back({p, s, f, n});
        }
    auto in_at = [&](int s, std::int64_t i) {
        return static_cast<std::int64_t>(c.in_series) * s + static_cast<std::int64_t>(c.in_sample) * i;
    };
    auto out_at = [&](int p, int s, std::int64_t i) {
        return static_cast<std::int64_t>(c.out_period) * p +
               static_cast<std::int64_t>(c.out_series) * s +
               static_cast<std::int64_t>(c.out_sample) * i;
    };
    std::vector<std::int64_t> in_elements, out_elements;
    for (const Lane &l : lanes)
        for (std::int64_t i = l.first; i < std::int64_t{l.first} + l.count; ++i) {
            if (l.p == 0)
                in_elements.push_back(in_at(l.s, i));
            out_elements.push_back(out_at(l.p, l.s, i));
        }

    Region out(out_dims);
    if (!out.open(out_elements))
        return;
    Region in_own(c.in_place ? std::vector<Dim>{} : in_dims);
    Region &in = c.in_place ? out : in_own;
    if (!c.in_place && !in.open(in_elements))
        return;

    // The input: the fuzzer's float bit patterns in turn (a price walk
    // without them); where input elements coincide, the last one written
    // is what every series reads.
    std::size_t k = 0;
    const std::size_t n_words = rest_size / 4;
    for (std::int64_t e : in_elements) {
        std::uint32_t w;
        if (n_words) {
            std::memcpy(&w, rest + 4 * (k % n_words), 4);
        } else {
            w = bits(100.0f + static_cast<float>(k % 29) * 0.5f - static_cast<float>(k % 7));
        }
        ++k;
        std::memcpy(in.origin() + e, &w, 4);
    }
    // What every lane must give: the export on a contiguous copy.
    std::vector<std::uint32_t> want_words = out.words();
    {
        std::vector<float> x, y;
        for (const Lane &l : lanes) {
            x.clear();
            for (std::int64_t i = l.first; i < std::int64_t{l.first} + l.count; ++i)
                x.push_back(in.origin()[in_at(l.s, i)]);
            run_export(c.filter, c.periods.data() + per_set * l.p, x, y);
            for (std::int64_t i = 0; i < l.count; ++i)
                want_words[out.word_of(out_at(l.p, l.s, l.first + i))] =
                    bits(y[static_cast<std::size_t>(i)]);
        }
    }
    if (!c.in_place)
        in.read_only();

    const int rc = invoke(c, ctx, in.origin(), out.origin(), c.periods.data(), c.first.data(),
                          c.counts.data());
    if (rc != VELTRANE_OK)
        fail("return code of a valid call", rc);
    const std::vector<std::uint32_t> got = out.words();
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != want_words[i]) {
            std::fprintf(stderr, "kind %d filter %d kernel %d threads %d series %d length %d sets %d "
                                 "strides %td %td / %td %td %td\n",
                         c.kind, c.filter, c.kernel, c.threads, c.series, c.length, c.sets,
                         c.in_series, c.in_sample, c.out_period, c.out_series, c.out_sample);
            fail(want_words[i] == kPattern ? "written outside the outputs" : "output bits differ",
                 static_cast<long>(got[i]), static_cast<long>(want_words[i]));
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::uint8_t h[kHeader] = {};
    std::memcpy(h, data, size < kHeader ? size : kHeader);
    const std::uint8_t *rest = data + (size < kHeader ? size : kHeader);
    std::size_t rest_size = size > kHeader ? size - kHeader : 0;

    Call c;
    c.kind = h[0] % 3;
    c.null_arg = (h[0] >> 2 & 7) == 7 ? h[1] % 6 : -1;
    c.in_place = (h[0] & 0x20) != 0;
    const bool long_series = (h[0] & 0xC0) == 0xC0;
    c.filter = h[1] % 6;
    const std::vector<int> &ks = kernels();
    c.kernel = ks[h[2] % ks.size()];
    c.threads = 1 + (h[2] >> 4) % 4;
    const std::int8_t s8 = static_cast<std::int8_t>(h[3]);
    c.series = s8 >= 0 ? s8 % 37 : s8;
    const std::int16_t l16 = int16_at(h + 4);
    c.length = l16 >= 0 ? l16 % 301 * (long_series ? 10 : 1) : l16;
    const std::int8_t p8 = static_cast<std::int8_t>(h[6]);
    c.sets = c.kind == 0 ? 1 : p8 >= 0 ? p8 % 7 : p8;
    const int per_set = c.filter == VELTRANE_FILTER_BAND_PASS ? 2 : 1;

    // Periods: exactly the ints the call may read.
    const int n_periods = std::max(c.sets, 1) * per_set;
    for (int i = 0; i < n_periods; ++i) {
        const std::int16_t v = int16_at(h + 53 + 2 * (i % 12));
        c.periods.push_back(v == INT16_MIN ? INT_MIN : v == INT16_MAX ? INT_MAX : v);
    }

    // Ragged series, and the span of bars the strides cover.
    std::int64_t span = c.length, samples = 0;
    bool bad_first = false;
    int active = 0;
    if (c.kind == 2) {
        span = 0;
        for (int s = 0; s < std::max(c.series, 0); ++s) {
            int f = 0, n = 0;
            if (rest_size >= 2) {
                ragged(rest[0], rest[1], f, n);
                rest += 2;
                rest_size -= 2;
            }
            c.first.push_back(f);
            c.counts.push_back(n);
            if (n <= 0)
                continue;
            bad_first = bad_first || f < 0;
            ++active;
            samples += n;
            span = std::max<std::int64_t>(span, std::int64_t{f} + n);
        }
    } else {
        samples = std::int64_t{std::max(c.series, 0)} * std::max(c.length, 0);
    }
    if (c.first.empty()) {  // a valid pointer to no element
        c.first.reserve(1);
        c.counts.reserve(1);
    }

    // Strides: the dense layout in the orders of byte 7, or another.
    const std::int64_t S = std::max(c.series, 1), L = std::max<std::int64_t>(span, 1);
    const std::int64_t P = std::max(c.sets, 1);
    std::int64_t dense_in[2], dense_out[3];
    if (h[7] & 1) {  // input along columns
        dense_in[0] = 1;
        dense_in[1] = S;
    } else {
        dense_in[0] = L;
        dense_in[1] = 1;
    }
    {
        static const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                         {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        const int *o = orders[(h[7] >> 1) % 6];  // outermost first: 0 period, 1 series, 2 sample
        const std::int64_t sizes[3] = {P, S, L};
        std::int64_t st = 1;
        for (int k = 2; k >= 0; --k) {
            dense_out[o[k]] = st;
            st *= sizes[o[k]];
        }
    }
    const std::int64_t sizes[5] = {S, L, P, S, L};
    std::ptrdiff_t *strides[5] = {&c.in_series, &c.in_sample, &c.out_period, &c.out_series,
                                  &c.out_sample};
    const std::int64_t dense[5] = {dense_in[0], dense_in[1], dense_out[0], dense_out[1],
                                   dense_out[2]};
    for (int k = 0; k < 5; ++k)
        *strides[k] = stride(h[8 + 9 * k], int64_at(h + 9 + 9 * k), dense[k], sizes[k]);
    if (c.in_place && h[1] < 0xF0) {
        c.in_series = c.out_series;
        c.in_sample = c.out_sample;
    }

    // What the header says the call must do.
    veltrane_context *ctx = context(c.threads);
    if (veltrane_context_set_kernel(ctx, c.kernel) != VELTRANE_OK)
        fail("set_kernel", c.kernel);
    const std::vector<Dim> in_dims = {{c.series, c.in_series}, {span, c.in_sample}};
    const std::vector<Dim> out_dims = {{c.sets, c.out_period}, {c.series, c.out_series},
                                       {span, c.out_sample}};
    int want = VELTRANE_OK;
    bool empty = false;
    if (c.null_arg == 0)
        want = VELTRANE_ERROR_ARGUMENT;
    else if (c.filter < 1 || c.filter > 4)
        want = VELTRANE_ERROR_FILTER;
    else if (c.series <= 0 || c.sets <= 0 || (c.kind != 2 && c.length <= 0))
        empty = true;
    else if (c.null_arg >= 1 && (c.null_arg <= 3 || c.kind == 2))
        want = VELTRANE_ERROR_ARGUMENT;
    else if (bad_first)
        want = VELTRANE_ERROR_FIRST;
    else if (c.kind == 2 && active == 0)
        empty = true;
    else if (!fits(in_dims) || !fits(out_dims) || !distinct(out_dims) ||
             (c.in_place && (c.sets != 1 || c.in_series != c.out_series ||
                             c.in_sample != c.out_sample)))
        want = VELTRANE_ERROR_LAYOUT;
    if (want != VELTRANE_OK || empty) {
        expect_error(c, ctx, want);
        return 0;
    }
    if (c.null_arg >= 0)
        c.null_arg = -1;  // a pointer the call does not read: not made null
    check_filtered(c, ctx, samples, in_dims, out_dims, rest, rest_size);
    return 0;
}
