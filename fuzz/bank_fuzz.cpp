// Fuzz target for banks: a bank of any size fed by pushes and runs of any
// strides and masks, lanes taken out and put back, the bank moved,
// snapshot, damaged and restored, on every kernel the CPU has and 1 to 4
// threads, against a model of one veltrane_state per lane.
//
// Each call's expected outcome comes from the header's rules alone: an
// error code (the first rule broken, in the header's order) or the bar(s)
// filtered.  A call that must filter gets its input, output and mask as
// the objects their strides describe, each at the end of a mapping of its
// own followed by an inaccessible page (the input and mask read-only
// unless in place), the rest of the mapping filled with a pattern: a read
// or write astray faults, and afterwards every output of a lane with the
// bar must have the bits of the model's veltrane_state_push, every other
// word its pattern.  A call that must fail gets one guarded page each and
// must return the code and write nothing.  Calls whose objects would hold
// more than 2^20 elements are not made.
//
// Input layout (shorter inputs padded with zero bytes):
//   byte  0     filter % 6 (0 and 5: no filter, init must refuse it)
//   byte  1     kernel % the number the CPU has; threads 1 + (b >> 4) % 4
//   bytes 2..3  lanes: int16, >= 0 taken % 70 (bit 14 set: % 6,000),
//               negatives as they are
//   bytes 4..   periods, int8 each, two a lane (the second BandPass's),
//               as many as the lanes take, then operations:
//     code % 7: 0 push, 1 run, 2 a lane out as a state, pushed alone, back;
//               3 a fresh state into a lane; 4 snapshot and restore, one
//               byte damaged first when the next byte is odd; 5 memcpy to
//               another place; 6 a run of many bars
//     push/run: bars byte, four stride codes (input lane, input bar, output
//               lane, output bar; see stride()), a mask byte (bit 0 a mask,
//               bit 1 mask strides of zero on bars, bit 2 in place, the
//               rest the chance of a lane without a bar), then the input
//               bit patterns from the rest of the bytes, cycled
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "veltrane_engine.h"

namespace {

constexpr std::uint32_t kPattern = 0x7FA5A5A5u;  // a signalling NaN, unlikely output
constexpr std::int64_t kMaxElements = std::int64_t{1} << 20;

using i128 = __int128;

[[noreturn]] void fail(const char *what, long a = 0, long b = 0)
{
    std::fprintf(stderr, "bank_fuzz: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

std::uint32_t bits(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

struct Bytes {
    const std::uint8_t *p;
    std::size_t n, at = 0;
    std::uint8_t next() { return at < n ? p[at++] : 0; }
    std::int16_t next16()
    {
        const std::uint16_t lo = next(), hi = next();
        return static_cast<std::int16_t>(lo | hi << 8);
    }
    std::int32_t next32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(next()) << (8 * i);
        return static_cast<std::int32_t>(v);
    }
    bool done() const { return at >= n; }
};

// A mapping of `bytes` ending against an inaccessible page, filled with
// the pattern; its object's element 0 at `base`.
class Guarded {
public:
    Guarded(std::size_t bytes, std::uint8_t fill_byte)
    {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        size_ = (bytes + page - 1) / page * page;
        if (size_ == 0)
            size_ = page;
        void *m = mmap(nullptr, size_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (m == MAP_FAILED)
            fail("mmap");
        map_ = static_cast<unsigned char *>(m);
        if (mprotect(map_ + size_, page, PROT_NONE) != 0)
            fail("mprotect");
        total_ = size_ + page;
        std::memset(map_, fill_byte, size_);
        end_ = map_ + size_;
        (void)bytes;
    }
    ~Guarded() { munmap(map_, total_); }
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;
    unsigned char *end() { return end_; }
    unsigned char *begin() { return map_; }
    std::size_t size() const { return size_; }
    void read_only() { mprotect(map_, size_, PROT_READ); }

private:
    unsigned char *map_, *end_;
    std::size_t size_, total_;
};

void fill_pattern(unsigned char *p, std::size_t bytes)
{
    for (std::size_t i = 0; i + 4 <= bytes; i += 4)
        std::memcpy(p + i, &kPattern, 4);
}

// The object of a 2-D layout: offsets from its lowest element to element
// (0, 0) and to its highest, in elements; false when it breaks the size
// rule (PTRDIFF_MIN on a dimension of size > 1, or an extent at or past
// PTRDIFF_MAX / element).
struct Extent {
    i128 low = 0, high = 0;
};

bool extent(const std::int64_t (&size)[2], const std::int64_t (&stride)[2], std::int64_t element,
            Extent &e)
{
    i128 sum = 0;
    for (int d = 0; d < 2; ++d) {
        if (size[d] <= 1 || stride[d] == 0)
            continue;
        if (stride[d] == INT64_MIN)
            return false;
        const i128 span = static_cast<i128>(size[d] - 1) * stride[d];
        sum += span < 0 ? -span : span;
        if (span < 0)
            e.low += span;
        else
            e.high += span;
    }
    return sum <= static_cast<i128>(PTRDIFF_MAX / element) - 1;
}

bool distinct(std::int64_t size0, std::int64_t s0, std::int64_t size1, std::int64_t s1)
{
    i128 a = s0 < 0 ? -static_cast<i128>(s0) : s0, b = s1 < 0 ? -static_cast<i128>(s1) : s1;
    std::int64_t n0 = size0, n1 = size1;
    if (a > b) {
        std::swap(a, b);
        std::swap(n0, n1);
    }
    i128 need = 1;
    if (n0 > 1) {
        if (a < need)
            return false;
        need = a * n0;
    }
    if (n1 > 1 && b < need)
        return false;
    return true;
}

std::int64_t stride(Bytes &in, std::int64_t lanes, std::int64_t bars)
{
    const std::uint8_t c = in.next();
    switch (c % 10) {
    case 0: return 1;
    case 1: return -1;
    case 2: return lanes;
    case 3: return -lanes;
    case 4: return lanes + 3;
    case 5: return 0;
    case 6: return bars;
    case 7: return -bars;
    case 8: return INT64_MIN;
    default: return in.next32() * static_cast<std::int64_t>(1 + (c >> 4));
    }
}

struct Model {
    int filter = 0, lanes = 0;
    std::vector<veltrane_state> states;
};

class Bank {
public:
    explicit Bank(std::size_t size) : raw_(size + 64) { at_ = align(raw_); }
    veltrane_bank *bank() { return reinterpret_cast<veltrane_bank *>(at_); }
    std::size_t size() const { return raw_.size() - 64; }
    void move()
    {
        std::vector<unsigned char> next(raw_.size());
        unsigned char *to = align(next);
        std::memcpy(to, at_, size());
        std::memset(at_, 0x5A, size());
        raw_.swap(next);
        at_ = to;
    }

private:
    static unsigned char *align(std::vector<unsigned char> &v)
    {
        const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(v.data());
        return v.data() + (64 - a % 64) % 64;
    }
    std::vector<unsigned char> raw_;
    unsigned char *at_;
};

// One push or run: expected code from the rules, then the call.
void call(Bytes &in, veltrane_context *ctx, Bank &bank, Model &m, bool push, int bars_max)
{
    const std::int64_t n = m.lanes;
    const int bars = push ? 1 : 1 + in.next() % bars_max;
    std::int64_t ils = stride(in, n, bars), ibs = stride(in, n, bars);
    std::int64_t ols = stride(in, n, bars), obs = stride(in, n, bars);
    const std::uint8_t mb = in.next();
    const bool masked = mb & 1, zero_bars = mb & 2, in_place = mb & 4;
    const int miss = (mb >> 3) % 8;  // of 8: chance of a lane without the bar
    if (push)
        ibs = obs = 0;
    std::int64_t mls = 1, mbs = zero_bars ? 0 : n;
    if (push)
        mbs = 0;
    if (in_place) {
        ils = ols;
        ibs = obs;
    }
    const std::int64_t size[2] = {n, bars};
    Extent ei, eo, em;
    const bool layout_ok = extent(size, {ils, ibs}, 4, ei) && extent(size, {ols, obs}, 4, eo) &&
                           (!masked || extent(size, {mls, mbs}, 1, em)) &&
                           distinct(n, ols, bars, obs);
    int expected = VELTRANE_OK;
    if (n > 0 && !layout_ok)
        expected = VELTRANE_ERROR_LAYOUT;
    const i128 in_elems = ei.high - ei.low + 1, out_elems = eo.high - eo.low + 1,
               mask_elems = em.high - em.low + 1;
    if (expected == VELTRANE_ERROR_LAYOUT || n == 0) {
        // One page each: the call must not touch them.
        Guarded gi(64, 0), go(64, 0);
        fill_pattern(go.begin(), go.size());
        std::vector<unsigned char> before(go.begin(), go.begin() + go.size());
        const float *ip = reinterpret_cast<const float *>(gi.end() - 64);
        float *op = reinterpret_cast<float *>(in_place ? gi.end() - 64 : go.end() - 64);
        static const unsigned char ones[64] = {1};
        const int rc =
            push ? veltrane_bank_push(ctx, bank.bank(), ip, static_cast<std::ptrdiff_t>(ils),
                                      masked ? ones : nullptr, op, static_cast<std::ptrdiff_t>(ols))
                 : veltrane_bank_run(ctx, bank.bank(), ip, static_cast<std::ptrdiff_t>(ibs),
                                     static_cast<std::ptrdiff_t>(ils), masked ? ones : nullptr,
                                     static_cast<std::ptrdiff_t>(mbs), static_cast<std::ptrdiff_t>(mls),
                                     bars, op, static_cast<std::ptrdiff_t>(obs),
                                     static_cast<std::ptrdiff_t>(ols));
        if (rc != expected)
            fail("refused call's code", rc, expected);
        if (std::memcmp(before.data(), go.begin(), go.size()) != 0)
            fail("a refused call wrote its output");
        return;
    }
    if (in_elems > kMaxElements || out_elems > kMaxElements || mask_elems > kMaxElements) {
        for (int i = 0; i < 8; ++i)
            in.next();
        return;
    }
    Guarded gi(static_cast<std::size_t>(in_elems) * 4, 0), go(static_cast<std::size_t>(out_elems) * 4, 0),
        gm(static_cast<std::size_t>(mask_elems), 0);
    float *const obase = reinterpret_cast<float *>(go.end()) - static_cast<std::ptrdiff_t>(out_elems) -
                         static_cast<std::ptrdiff_t>(eo.low);
    float *const ibase = in_place ? obase
                                  : reinterpret_cast<float *>(gi.end()) -
                                        static_cast<std::ptrdiff_t>(in_elems) -
                                        static_cast<std::ptrdiff_t>(ei.low);
    unsigned char *const mbase =
        gm.end() - static_cast<std::ptrdiff_t>(mask_elems) - static_cast<std::ptrdiff_t>(em.low);
    fill_pattern(go.begin(), go.size());
    std::vector<unsigned char> on(static_cast<std::size_t>(n * bars), 1);
    std::vector<std::uint32_t> x(static_cast<std::size_t>(n * bars));
    for (std::int64_t b = 0; b < bars; ++b)
        for (std::int64_t l = 0; l < n; ++l) {
            const std::size_t k = static_cast<std::size_t>(b * n + l);
            if (masked) {
                // Lanes of a mask with zero bar strides share bar 0's byte.
                const std::int64_t src = zero_bars || push ? l : k;
                on[k] = static_cast<unsigned char>(
                    (static_cast<std::uint64_t>(src) * 2654435761u + in.at) % 8 >= static_cast<unsigned>(miss));
                if (zero_bars && b > 0)
                    on[k] = on[static_cast<std::size_t>(l)];
                mbase[l * mls + b * mbs] = on[k] ? static_cast<unsigned char>(1 + k % 200) : 0;
            }
            // 0x42C80000 is 100.0f; up to 255 steps of 4099 units in the last
            // place (2^-17 there) put the value between 100 and about 108.
            std::uint32_t v = 0x42C80000u + static_cast<std::uint32_t>(in.next()) * 4099u;
            const std::uint8_t special = in.next();
            // 0x7FC00001 a quiet NaN with a payload, 0xFF800000 -inf,
            // 0x00000001 the least subnormal.
            if (special >= 0xF8)
                v = special & 1 ? 0x7FC00001u : (special & 2 ? 0xFF800000u : 0x00000001u);
            x[k] = v;
            if (!in_place || on[k])
                std::memcpy(ibase + l * ils + b * ibs, &v, 4);
        }
    // What each lane reads: with a stride of 0 the bars (or lanes) share
    // one element, the last value written to it.
    for (std::int64_t b = 0; b < bars; ++b)
        for (std::int64_t l = 0; l < n; ++l)
            std::memcpy(&x[static_cast<std::size_t>(b * n + l)], ibase + l * ils + b * ibs, 4);
    // Masked lanes of an in-place call read their pattern back unchanged.
    if (!in_place)
        gi.read_only();
    gm.read_only();
    const int rc =
        push ? veltrane_bank_push(ctx, bank.bank(), ibase, static_cast<std::ptrdiff_t>(ils),
                                  masked ? mbase : nullptr, obase, static_cast<std::ptrdiff_t>(ols))
             : veltrane_bank_run(ctx, bank.bank(), ibase, static_cast<std::ptrdiff_t>(ibs),
                                 static_cast<std::ptrdiff_t>(ils), masked ? mbase : nullptr,
                                 static_cast<std::ptrdiff_t>(mbs), static_cast<std::ptrdiff_t>(mls), bars,
                                 obase, static_cast<std::ptrdiff_t>(obs), static_cast<std::ptrdiff_t>(ols));
    if (rc != VELTRANE_OK)
        fail("call refused", rc);
    // The model, bar after bar; then every word of the output mapping.
    std::vector<std::uint32_t> want(static_cast<std::size_t>(out_elems), kPattern);
    for (std::int64_t b = 0; b < bars; ++b)
        for (std::int64_t l = 0; l < n; ++l) {
            const std::size_t k = static_cast<std::size_t>(b * n + l);
            if (!on[k])
                continue;
            float xv, y;
            std::memcpy(&xv, &x[k], 4);
            veltrane_state_push(&m.states[static_cast<std::size_t>(l)], xv, &y);
            want[static_cast<std::size_t>(l * ols + b * obs - eo.low)] = bits(y);
        }
    const float *first = obase + static_cast<std::ptrdiff_t>(eo.low);
    for (i128 e = 0; e < out_elems; ++e) {
        const std::uint32_t got = bits(first[static_cast<std::ptrdiff_t>(e)]);
        if (got != want[static_cast<std::size_t>(e)]) {
            std::fprintf(stderr, "bank_fuzz: %s, %d bars, %ld lanes, strides %ld %ld %ld %ld, mask %d %d, in place %d\n",
                         push ? "push" : "run", bars, static_cast<long>(n), static_cast<long>(ils),
                         static_cast<long>(ibs), static_cast<long>(ols), static_cast<long>(obs),
                         masked, zero_bars, in_place);
            fail("output: element, got", static_cast<long>(e), static_cast<long>(got));
        }
    }
    const unsigned char *gap = go.begin();
    for (std::size_t i = 0; reinterpret_cast<const float *>(gap + i) < first; i += 4)
        if (std::memcmp(gap + i, &kPattern, 4) != 0)
            fail("written before the output");
}

void check_lanes(Bank &bank, const Model &m)
{
    for (int l = 0; l < m.lanes; ++l) {
        veltrane_state s;
        if (veltrane_bank_get(bank.bank(), l, &s) != VELTRANE_OK)
            fail("get", l);
        if (std::memcmp(&s, &m.states[static_cast<std::size_t>(l)], sizeof s) != 0)
            fail("lane state", l);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Bytes in{data, size};
    static veltrane_context *ctx[5][4] = {};
    const int filter = in.next() % 6;
    const std::uint8_t kb = in.next();
    int kernels[4], nk = 0;
    {
        veltrane_context *probe = veltrane_context_create(1);
        for (int k = VELTRANE_KERNEL_SCALAR; k <= VELTRANE_KERNEL_AVX512; ++k)
            if (veltrane_context_set_kernel(probe, k) == VELTRANE_OK)
                kernels[nk++] = k;
        veltrane_context_destroy(probe);
    }
    const int kernel = kernels[kb % nk], threads = 1 + (kb >> 4) % 4;
    veltrane_context *&c = ctx[kernel][threads - 1];
    if (!c) {
        c = veltrane_context_create(threads);
        if (!c || veltrane_context_set_kernel(c, kernel) != VELTRANE_OK)
            fail("context");
    }
    const std::int16_t raw = in.next16();
    const int lanes = raw < 0 ? raw : (raw & 0x4000 ? raw % 6000 : raw % 70);

    Model m;
    m.filter = filter;
    m.lanes = lanes < 0 ? 0 : lanes;
    const bool band = filter == VELTRANE_FILTER_BAND_PASS;
    std::vector<int> periods;
    for (int l = 0; l < m.lanes; ++l) {
        const int p = static_cast<std::int8_t>(in.next()), q = static_cast<std::int8_t>(in.next());
        periods.push_back(p);
        if (band)
            periods.push_back(q);
    }
    const std::size_t bytes = veltrane_bank_size(lanes);
    Bank bank(bytes == 0 ? 64 : bytes);
    const int rc = veltrane_bank_init(bank.bank(), bank.size(), filter, lanes,
                                      periods.empty() ? nullptr : periods.data());
    const int want = lanes < 0 ? VELTRANE_ERROR_ARGUMENT
                     : (filter < 1 || filter > 4) ? VELTRANE_ERROR_FILTER
                                                  : VELTRANE_OK;
    if (rc != want)
        fail("init", rc, want);
    if (rc != VELTRANE_OK)
        return 0;
    for (int l = 0; l < m.lanes; ++l) {
        veltrane_state s;
        veltrane_state_init(&s, filter, periods[static_cast<std::size_t>(band ? 2 * l : l)],
                            band ? periods[static_cast<std::size_t>(2 * l + 1)] : 0);
        m.states.push_back(s);
    }
    check_lanes(bank, m);

    for (int op = 0; op < 24 && !in.done(); ++op) {
        const std::uint8_t code = in.next();
        switch (code % 7) {
        case 0: call(in, c, bank, m, true, 1); break;
        case 1: call(in, c, bank, m, false, 12); break;
        case 6: call(in, c, bank, m, false, 120); break;
        case 2:
        case 3: {
            if (m.lanes == 0)
                break;
            const int l = (in.next() | in.next() << 8) % m.lanes;
            veltrane_state s;
            if (code % 7 == 3) {
                veltrane_state_init(&s, filter, static_cast<std::int8_t>(in.next()),
                                    band ? static_cast<std::int8_t>(in.next()) : 0);
            } else {
                if (veltrane_bank_get(bank.bank(), l, &s) != VELTRANE_OK)
                    fail("get");
                const int k = in.next() % 5;
                for (int i = 0; i < k; ++i) {
                    float y;
                    veltrane_state_push(&s, static_cast<float>(in.next()), &y);
                }
            }
            if (veltrane_bank_put(bank.bank(), l, &s) != VELTRANE_OK)
                fail("put");
            m.states[static_cast<std::size_t>(l)] = s;
            break;
        }
        case 4: {
            std::vector<unsigned char> snap(veltrane_bank_snapshot_size(m.lanes));
            if (veltrane_bank_snapshot(bank.bank(), snap.data(), snap.size()) != VELTRANE_OK)
                fail("snapshot");
            const std::uint8_t damage = in.next();
            const std::size_t at = static_cast<std::size_t>(in.next() | in.next() << 8) % snap.size();
            const std::uint8_t with = static_cast<std::uint8_t>(in.next() | 1);
            Bank next(bank.size());
            std::memset(next.bank(), 0x33, next.size());
            if (damage & 1) {
                snap[at] ^= with;
                if (veltrane_bank_restore(next.bank(), next.size(), snap.data(), snap.size()) == VELTRANE_OK)
                    fail("a damaged snapshot restored", static_cast<long>(at));
                for (std::size_t i = 0; i < next.size(); ++i)
                    if (reinterpret_cast<unsigned char *>(next.bank())[i] != 0x33)
                        fail("a refused restore wrote the bank");
                break;
            }
            if (veltrane_bank_restore(next.bank(), next.size(), snap.data(), snap.size()) != VELTRANE_OK)
                fail("restore");
            std::memcpy(bank.bank(), next.bank(), bank.size());
            break;
        }
        case 5: bank.move(); break;
        }
    }
    check_lanes(bank, m);
    return 0;
}
