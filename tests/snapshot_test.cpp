// Snapshots: the bytes of the documented layout, the CRC that refuses
// damaged ones, the layout of earlier versions still read, restores that
// say what they expect, and refusal of every snapshot that no state gives,
// with the target state left as it was.
#include <algorithm>
#include <random>
#if !defined(_WIN32)
#  include <thread>
#endif

#include "crc32c.h"
#include "state_support.h"

namespace {

using namespace state_test;

using Bytes = std::vector<unsigned char>;

// Stores the low n bytes of v, least significant first, whatever the host's byte order: 256 in two
// bytes becomes 00 01. Nothing checks that at + n stays inside b, so the caller sizes the buffer
// first.
void put_le(Bytes &b, std::size_t at, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

// Keeps the bit pattern of a signed period, so -1 becomes 0xFFFFFFFF and INT_MIN 0x80000000. The
// result then widens to put_le's 64-bit argument without sign extension.
std::uint32_t u32(int v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// CRC-32C by its definition, a bit at a time (the engine's is table
// driven): reflected polynomial 0x82F63B78, register starting at
// 0xFFFFFFFF, result inverted.
std::uint32_t crc32c_bitwise(const unsigned char *data, std::size_t size)
{
    std::uint32_t r = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        r ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            r = (r >> 1) ^ (0x82F63B78u & (0u - (r & 1u)));
    }
    return ~r;
}

// The CRC of layout 2 over bytes [0, 48), put at 48.
void seal(Bytes &b)
{
    put_le(b, 48, crc32c_bitwise(b.data(), 48), 4);
}

Bytes from_hex(const char *text)
{
    Bytes b;
    for (const char *p = text; p[0] && p[1]; p += 2)
        b.push_back(static_cast<unsigned char>(std::stoul(std::string(p, 2), nullptr, 16)));
    return b;
}

// A state of case c after its first `fed` samples, pushed one by one.
veltrane_state fed_state(const Case &c, std::size_t fed)
{
    veltrane_state s = made(c);
    const std::vector<float> &x = all_series().at(c.series);
    EXPECT_LE(fed, x.size()) << "more samples than the series has";
    fed = std::min(fed, x.size());
    for (std::size_t i = 0; i < fed; ++i) {
        float y;
        EXPECT_EQ(veltrane_state_push(&s, x[i], &y), VELTRANE_OK);
    }
    return s;
}

Bytes snapshot_of(const veltrane_state &s)
{
    Bytes b(VELTRANE_SNAPSHOT_SIZE);
    // The bytes are returned even when this check fails, so a comparison in the caller may then
    // fail as well.
    EXPECT_EQ(veltrane_state_snapshot(&s, b.data(), b.size()), VELTRANE_OK);
    return b;
}

// The layout, written out from the header's table: magic, version, filter,
// periods, count, then input, high-pass and output of the last two samples,
// taken from the input series and the exports' outputs (HighPass's for the
// high-pass stage of BandPass), +0.0 before the start; then the CRC-32C of
// those 48 bytes.
TEST(Snapshot, HasTheDocumentedBytes)
{
    const struct {
        Case c;
        std::size_t fed;
    } cases[] = {
        {{VELTRANE_FILTER_BAND_PASS, 48, 10, "close64"}, 6},
        {{VELTRANE_FILTER_BAND_PASS, -1, INT_MIN, "special"}, 9},
        {{VELTRANE_FILTER_VELTRANE, -2, 0, "special"}, 3},
        {{VELTRANE_FILTER_SUPER_SMOOTHER, 0, 0, "close64"}, 7},
        {{VELTRANE_FILTER_HIGH_PASS, INT_MAX, 0, "close64"}, 1},
        {{VELTRANE_FILTER_HIGH_PASS, 20, 0, "close64"}, 0},
    };
    EXPECT_EQ(veltrane_snapshot_size(), static_cast<std::size_t>(VELTRANE_SNAPSHOT_SIZE));
    EXPECT_EQ(veltrane_state_size(), sizeof(veltrane_state));
    for (const auto &k : cases) {
        SCOPED_TRACE(describe(k.c) + " after " + std::to_string(k.fed));
        const std::vector<float> &x = all_series().at(k.c.series);
        const std::vector<float> y = one_shot(k.c, x);
        std::vector<float> h(x.size(), 0.0f);
        if (k.c.filter == VELTRANE_FILTER_BAND_PASS)
            HighPass(x.data(), k.c.period, static_cast<int>(x.size()), h.data());

        Bytes expected(VELTRANE_SNAPSHOT_SIZE, 0);
        const unsigned char magic[] = {0x56, 0x4C, 0x54, 0x53};  // "VLTS"
        std::memcpy(expected.data(), magic, 4);
        put_le(expected, 4, 2, 2);
        put_le(expected, 6, static_cast<std::uint64_t>(k.c.filter), 2);
        put_le(expected, 8, u32(k.c.period), 4);
        put_le(expected, 12, u32(k.c.ss_period), 4);
        put_le(expected, 16, k.fed, 8);
        for (std::size_t back = 1; back <= 2 && back <= k.fed; ++back) {
            const std::size_t i = k.fed - back;
            put_le(expected, 24 + 4 * (back - 1), bits(x[i]), 4);
            put_le(expected, 32 + 4 * (back - 1), bits(h[i]), 4);
            put_le(expected, 40 + 4 * (back - 1), bits(y[i]), 4);
        }
        seal(expected);
        EXPECT_EQ(snapshot_of(fed_state(k.c, k.fed)), expected);
    }
}

// Bases: valid snapshots, inside the warm-up and past it.
const Case kVeltrane = {VELTRANE_FILTER_VELTRANE, 20, 0, "close64"};
const Case kHighPass = {VELTRANE_FILTER_HIGH_PASS, 20, 0, "close64"};
const Case kBandPass = {VELTRANE_FILTER_BAND_PASS, 48, 10, "close64"};

// Offsets of the fields (both layouts).
constexpr std::size_t kVersionAt = 4, kFilterAt = 6, kPeriodAt = 8, kSsPeriodAt = 12,
                      kCountAt = 16, kCrcAt = 48;
constexpr std::size_t kX2At = 28, kH1At = 32, kH2At = 36, kY1At = 40;
constexpr std::size_t kSize = VELTRANE_SNAPSHOT_SIZE, kSize1 = VELTRANE_SNAPSHOT_SIZE_V1;

// The layout-1 snapshot of the same fields as the layout-2 snapshot b.
Bytes as_layout_1(Bytes b)
{
    b.resize(kSize1);
    put_le(b, kVersionAt, 1, 2);
    return b;
}

// Restores b (size bytes of it) into a state of garbage: the code, and a
// failure if a refusal wrote the state.
int restored(const Bytes &b, std::size_t size, veltrane_state *out = nullptr)
{
    veltrane_state s;
    std::memset(&s, 0xA5, sizeof s);
    const veltrane_state before = s;
    const int rc = veltrane_state_restore(&s, b.data(), size);
    if (rc != VELTRANE_OK)
        EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << "the state was written";
    else if (out)
        *out = s;
    return rc;
}

TEST(Snapshot, RefusesWhatNoStateGivesAndWritesNothing)
{
    // sealed: the CRC made again after the change, so that the checks
    // behind it are reached; as is: the change alone.
    enum Crc { kSealed, kAsIs };
    const struct Refusal {
        const char *what;
        Case base;
        std::size_t fed;
        std::size_t at;       // field to overwrite
        std::uint64_t value;  // its new value
        int bytes;            // its width; 0: none overwritten
        Crc crc;
        std::size_t size;     // size passed
        int expected;
    } refusals[] = {
        {"a byte short", kVeltrane, 10, 0, 0, 0, kAsIs, kSize - 1, VELTRANE_ERROR_SIZE},
        {"a byte more", kVeltrane, 10, 0, 0, 0, kAsIs, kSize + 1, VELTRANE_ERROR_SIZE},
        {"a byte short of layout 1", kVeltrane, 10, 0, 0, 0, kAsIs, kSize1 - 1, VELTRANE_ERROR_SIZE},
        {"empty", kVeltrane, 10, 0, 0, 0, kAsIs, 0, VELTRANE_ERROR_SIZE},
        {"another magic", kVeltrane, 10, 0, 0x53544C76, 4, kSealed, kSize, VELTRANE_ERROR_MAGIC},
        {"version 0", kVeltrane, 10, kVersionAt, 0, 2, kSealed, kSize, VELTRANE_ERROR_VERSION},
        {"version 3", kVeltrane, 10, kVersionAt, 3, 2, kSealed, kSize, VELTRANE_ERROR_VERSION},
        {"version 258", kVeltrane, 10, kVersionAt, 258, 2, kSealed, kSize, VELTRANE_ERROR_VERSION},
        {"version 1 in the size of 2", kVeltrane, 10, kVersionAt, 1, 2, kSealed, kSize,
         VELTRANE_ERROR_VERSION},
        {"version 2 in the size of 1", kVeltrane, 10, 0, 0, 0, kAsIs, kSize1, VELTRANE_ERROR_VERSION},
        {"a period changed, the CRC not", kBandPass, 20, kPeriodAt, 49, 4, kAsIs, kSize,
         VELTRANE_ERROR_CHECKSUM},
        {"the CRC changed", kBandPass, 20, kCrcAt + 3, 0x80, 1, kAsIs, kSize,
         VELTRANE_ERROR_CHECKSUM},
        {"the CRC of nothing", kBandPass, 20, kCrcAt, 0, 4, kAsIs, kSize, VELTRANE_ERROR_CHECKSUM},
        {"filter 0", kVeltrane, 10, kFilterAt, 0, 2, kSealed, kSize, VELTRANE_ERROR_FILTER},
        {"filter 5", kVeltrane, 10, kFilterAt, 5, 2, kSealed, kSize, VELTRANE_ERROR_FILTER},
        {"filter 0xFFFF", kVeltrane, 10, kFilterAt, 0xFFFF, 2, kSealed, kSize,
         VELTRANE_ERROR_FILTER},
        {"a second period for a single filter", kVeltrane, 10, kSsPeriodAt, 10, 4, kSealed, kSize,
         VELTRANE_ERROR_SNAPSHOT},
        {"a high-pass value outside BandPass", kHighPass, 10, kH1At, 0x3F800000, 4, kSealed, kSize,
         VELTRANE_ERROR_SNAPSHOT},
        {"a sample before the first", kVeltrane, 2, kCountAt, 1, 8, kSealed, kSize,
         VELTRANE_ERROR_SNAPSHOT},
        {"samples before a start", kVeltrane, 2, kCountAt, 0, 8, kSealed, kSize,
         VELTRANE_ERROR_SNAPSHOT},
        {"a seed that is not the input", kVeltrane, 2, kY1At, 0x3F800000, 4, kSealed, kSize,
         VELTRANE_ERROR_SNAPSHOT},
        {"a seed that is not the input, at index 3", kVeltrane, 5, kX2At, 0x3F800000, 4, kSealed,
         kSize, VELTRANE_ERROR_SNAPSHOT},
        {"a HighPass seed that is not +0.0", kHighPass, 3, kY1At, 0x80000000, 4, kSealed, kSize,
         VELTRANE_ERROR_SNAPSHOT},
        {"a BandPass high-pass seed that is not +0.0", kBandPass, 4, kH1At, 0x00000001, 4, kSealed,
         kSize, VELTRANE_ERROR_SNAPSHOT},
        {"a computed NaN not as stored", kVeltrane, 10, kY1At, 0xFFC00000, 4, kSealed, kSize,
         VELTRANE_ERROR_SNAPSHOT},
        {"a high-pass NaN not as stored", kBandPass, 10, kH2At, 0x7FC00001, 4, kSealed, kSize,
         VELTRANE_ERROR_SNAPSHOT},
        // The rules refuse nothing a series can give:
        {"a computed NaN as stored", kVeltrane, 10, kY1At, 0x7FC00000, 4, kSealed, kSize,
         VELTRANE_OK},
        {"a high-pass NaN as stored", kBandPass, 10, kH2At, 0x7FC00000, 4, kSealed, kSize,
         VELTRANE_OK},
        {"the largest count", kVeltrane, 10, kCountAt, UINT64_MAX, 8, kSealed, kSize, VELTRANE_OK},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        Bytes b = snapshot_of(fed_state(r.base, r.fed));
        if (r.bytes)
            put_le(b, r.at, r.value, r.bytes);
        if (r.crc == kSealed)
            seal(b);
        b.resize(kSize + 1, 0);
        EXPECT_EQ(restored(b, r.size), r.expected);
        // The field rules hold for layout 1 alike, which has no CRC.
        if (r.size == kSize && r.at < kCrcAt &&
            (r.expected == VELTRANE_ERROR_FILTER || r.expected == VELTRANE_ERROR_SNAPSHOT ||
             r.expected == VELTRANE_OK)) {
            SCOPED_TRACE("layout 1");
            EXPECT_EQ(restored(as_layout_1(b), kSize1), r.expected);
        }
    }

    const Bytes good = snapshot_of(fed_state(kVeltrane, 10));
    veltrane_state s;
    EXPECT_EQ(veltrane_state_restore(nullptr, good.data(), good.size()), VELTRANE_ERROR_ARGUMENT);
    EXPECT_EQ(veltrane_state_restore(&s, nullptr, good.size()), VELTRANE_ERROR_ARGUMENT);
}

// CRC-32C: the check value of its definition, "123456789" -> 0xE3069283,
// for the bitwise reference and the engine's table; both agree on random
// messages of every length up to 100 bytes.
TEST(Snapshot, Crc32cHasItsCheckValue)
{
    const unsigned char check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32c_bitwise(check, sizeof check), 0xE3069283u);
    EXPECT_EQ(veltrane::engine::crc32c(check, sizeof check), 0xE3069283u);
    EXPECT_EQ(veltrane::engine::crc32c(check, 0), 0u);
    std::mt19937 rng(7);
    for (std::size_t n = 0; n <= 100; ++n) {
        Bytes m(n);
        for (unsigned char &c : m)
            c = static_cast<unsigned char>(rng());
        EXPECT_EQ(veltrane::engine::crc32c(m.data(), n), crc32c_bitwise(m.data(), n)) << n;
    }
}

// Unlike restore, which wants the exact size, snapshot accepts a larger buffer and must leave the
// surplus alone.
TEST(Snapshot, NeedsRoomAndWritesNothingElse)
{
    const veltrane_state s = fed_state(kBandPass, 10);
    // The 8 extra bytes are a guard zone: 0xEE there after the call shows that nothing was written
    // past the snapshot.
    Bytes b(VELTRANE_SNAPSHOT_SIZE + 8, 0xEE);
    EXPECT_EQ(veltrane_state_snapshot(&s, b.data(), VELTRANE_SNAPSHOT_SIZE - 1),
              VELTRANE_ERROR_SIZE);
    // The whole buffer is compared, so a partial snapshot written before the refusal would be
    // caught too.
    EXPECT_EQ(b, Bytes(VELTRANE_SNAPSHOT_SIZE + 8, 0xEE));
    EXPECT_EQ(veltrane_state_snapshot(&s, b.data(), b.size()), VELTRANE_OK);
    EXPECT_EQ(Bytes(b.begin() + VELTRANE_SNAPSHOT_SIZE, b.end()), Bytes(8, 0xEE));
    EXPECT_EQ(veltrane_state_snapshot(nullptr, b.data(), b.size()), VELTRANE_ERROR_ARGUMENT);
    EXPECT_EQ(veltrane_state_snapshot(&s, nullptr, b.size()), VELTRANE_ERROR_ARGUMENT);
}

// The count only says whether the warm-up is over: a state restored with
// any count past it goes on with the export's bits, and its count stops
// at 2^64-1.
TEST(Snapshot, CountStopsAtTheTop)
{
    const std::vector<float> &x = all_series().at("close");
    const Case c = {VELTRANE_FILTER_BAND_PASS, 48, 10, "close"};
    const std::vector<float> expected = one_shot(c, x);
    Bytes b = snapshot_of(fed_state(c, 10));
    put_le(b, kCountAt, UINT64_MAX - 2, 8);
    seal(b);
    veltrane_state s;
    ASSERT_EQ(veltrane_state_restore(&s, b.data(), b.size()), VELTRANE_OK);
    std::vector<float> out(5);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(veltrane_state_push(&s, x[10 + i], &out[i]), VELTRANE_OK);
    EXPECT_EQ(s.count, UINT64_MAX);
    std::vector<float> more(x.size() - 15);
    ASSERT_EQ(veltrane_state_run(&s, x.data() + 15, more.size(), more.data()), VELTRANE_OK);
    EXPECT_EQ(s.count, UINT64_MAX);
    out.insert(out.end(), more.begin(), more.end());
    EXPECT_TRUE(same_bits(std::vector<float>(expected.begin() + 10, expected.end()), out));
}

// The snapshots the damage tests start from: every filter, inside the
// warm-up and past it, NaN payloads, signalling NaNs and extreme periods.
std::vector<Bytes> damage_bases()
{
    const struct {
        Case c;
        std::size_t fed;
    } bases[] = {
        {{VELTRANE_FILTER_BAND_PASS, 48, 10, "close64"}, 20},
        {{VELTRANE_FILTER_BAND_PASS, -1, INT_MIN, "special"}, 9},
        {{VELTRANE_FILTER_VELTRANE, 20, 0, "close64"}, 2},
        {{VELTRANE_FILTER_VELTRANE, 0, 0, "special"}, 12},
        {{VELTRANE_FILTER_SUPER_SMOOTHER, 10, 0, "close64"}, 7},
        {{VELTRANE_FILTER_SUPER_SMOOTHER, INT_MAX, 0, "snan_seeds"}, 4},
        {{VELTRANE_FILTER_HIGH_PASS, 48, 0, "close"}, 0},
        {{VELTRANE_FILTER_HIGH_PASS, 2, 0, "close64"}, 50},
    };
    std::vector<Bytes> all;
    for (const auto &k : bases)
        all.push_back(snapshot_of(fed_state(k.c, k.fed)));
    return all;
}

// Tries b with the bits of `error` flipped (error as long as b): a restore
// must refuse it and leave the state as it was.
class Damage {
public:
    explicit Damage(const Bytes &b) : good_(b), bad_(b) {}

    void flip(const Bytes &error)
    {
        for (std::size_t i = 0; i < bad_.size(); ++i)
            bad_[i] = static_cast<unsigned char>(good_[i] ^ error[i]);
        veltrane_state s;
        std::memset(&s, 0x5A, sizeof s);
        const int rc = veltrane_state_restore(&s, bad_.data(), bad_.size());
        ++tried_;
        bool untouched = true;
        for (std::size_t i = 0; i < sizeof s; ++i)
            untouched &= reinterpret_cast<const unsigned char *>(&s)[i] == 0x5A;
        if (rc == VELTRANE_OK || !untouched) {
            if (++taken_ <= 5)
                ADD_FAILURE() << (rc == VELTRANE_OK ? "taken" : "refused, but the state written")
                              << ": error " << text(error);
        }
    }

    // Flips bits [first, first + pattern's length) by pattern (bit k of
    // pattern at bit first + k; bit i of byte j is bit 8j + i).
    void burst(std::size_t first, std::uint64_t pattern, int length)
    {
        Bytes error(good_.size(), 0);
        for (int k = 0; k < length; ++k)
            if ((pattern >> k) & 1u) {
                const std::size_t at = first + static_cast<std::size_t>(k);
                error[at / 8] = static_cast<unsigned char>(error[at / 8] | (1u << (at % 8)));
            }
        flip(error);
    }

    std::size_t tried() const { return tried_; }

private:
    static std::string text(const Bytes &error)
    {
        std::string t;
        for (std::size_t i = 0; i < error.size(); ++i)
            if (error[i])
                t += "byte " + std::to_string(i) + " ^ " + hex(error[i]) + " ";
        return t;
    }

    const Bytes good_;
    Bytes bad_;
    std::size_t tried_ = 0, taken_ = 0;
};

// Every byte of every base changed by every nonzero XOR (01, 02, 10, 80
// and FF among them): 8 bases x 52 bytes x 255 values.
TEST(Snapshot, RefusesEveryByteChanged)
{
    std::size_t tried = 0;
    for (const Bytes &b : damage_bases()) {
        Damage d(b);
        for (std::size_t at = 0; at < b.size(); ++at)
            for (unsigned x = 1; x <= 0xFF; ++x) {
                Bytes error(b.size(), 0);
                error[at] = static_cast<unsigned char>(x);
                d.flip(error);
            }
        tried += d.tried();
    }
    EXPECT_EQ(tried, 8u * kSize * 255u);
    std::printf("[          ] %lu snapshots with one byte changed, every one refused\n",
                static_cast<unsigned long>(tried));
}

// Every burst of up to 32 bits at every bit of the snapshot (CRC
// included), in the CRC's bit order: a burst of length L has its first and
// last bits flipped and any of the L - 2 between.  Every pattern for L up
// to 12, 64 random ones and the solid one for longer bursts; on four of
// the bases.  Then random errors of an odd number of bits anywhere.
TEST(Snapshot, RefusesEveryBurstOf32BitsOrLess)
{
    const std::vector<Bytes> bases = damage_bases();
    const std::size_t bits_in = kSize * 8;
    std::mt19937_64 rng(2026);
    std::size_t tried = 0;
    for (std::size_t k = 0; k < bases.size(); k += 2) {
        Damage d(bases[k]);
        for (std::size_t first = 0; first < bits_in; ++first)
            for (int length = 1; length <= 32 && first + static_cast<std::size_t>(length) <= bits_in;
                 ++length) {
                const std::uint64_t ends = length == 1 ? 1u : (1u | (std::uint64_t{1} << (length - 1)));
                const int inner = length > 2 ? length - 2 : 0;
                if (inner <= 10) {
                    for (std::uint64_t m = 0; m < (std::uint64_t{1} << inner); ++m)
                        d.burst(first, ends | (m << 1), length);
                } else {
                    d.burst(first, (std::uint64_t{1} << length) - 1, length);
                    for (int i = 0; i < 64; ++i)
                        d.burst(first, ends | ((rng() & ((std::uint64_t{1} << inner) - 1)) << 1),
                                length);
                }
            }
        for (int i = 0; i < 20000; ++i) {
            Bytes error(kSize, 0);
            const int flips = 3 + 2 * static_cast<int>(rng() % 4);  // 3, 5, 7 or 9 distinct bits
            for (int f = 0; f < flips;) {
                const std::size_t at = rng() % bits_in;
                const unsigned char bit = static_cast<unsigned char>(1u << (at % 8));
                if (!(error[at / 8] & bit)) {
                    error[at / 8] = static_cast<unsigned char>(error[at / 8] | bit);
                    ++f;
                }
            }
            d.flip(error);
        }
        tried += d.tried();
    }
    std::printf("[          ] %lu snapshots with a burst or an odd number of bits flipped, "
                "every one refused\n",
                static_cast<unsigned long>(tried));
}

// Snapshots of layout 1 as an earlier version of this library wrote them
// (48 bytes, no CRC), kept here as bytes: each restores, goes on with the
// export's bits, and its new snapshot is layout 2 of the same fields.
TEST(Snapshot, ReadsLayout1)
{
    const struct {
        Case c;
        std::size_t fed;
        const char *bytes;
    } olds[] = {
        {{VELTRANE_FILTER_BAND_PASS, 48, 10, "close64"}, 20,
         "564c545301000400300000000a000000140000000000000048e15a4048e15a40e7230a3d88576c3d1393d23cd481033c"},
        {{VELTRANE_FILTER_BAND_PASS, -1, INT_MIN, "special"}, 9,
         "564c545301000400ffffffff000000800900000000000000ffff7f7f0000803f0000807ffd31e0440000c07f00000000"},
        {{VELTRANE_FILTER_VELTRANE, 20, 0, "close64"}, 2,
         "564c545301000100140000000000000002000000000000003d0a4740b81e454000000000000000003d0a4740b81e4540"},
        {{VELTRANE_FILTER_SUPER_SMOOTHER, 0, 0, "close64"}, 7,
         "564c545301000200000000000000000007000000000000007b144e40713d4a4000000000000000000000c07f0000c07f"},
        {{VELTRANE_FILTER_HIGH_PASS, INT_MAX, 0, "close"}, 0,
         "564c545301000300ffffff7f000000000000000000000000000000000000000000000000000000000000000000000000"},
        {{VELTRANE_FILTER_HIGH_PASS, 10, 0, "snan_seeds"}, 4,
         "564c5453010003000a000000000000000400000000000000010080ff0100a07f00000000000000000000000000000000"},
        {{VELTRANE_FILTER_VELTRANE, -2, 0, "special"}, 3,
         "564c545301000100feffffff00000000030000000000000000000080010080ff000000000000000000000080010080ff"},
    };
    for (const auto &o : olds) {
        SCOPED_TRACE(describe(o.c) + " after " + std::to_string(o.fed));
        const Bytes old = from_hex(o.bytes);
        ASSERT_EQ(old.size(), kSize1);
        veltrane_state s;
        ASSERT_EQ(restored(old, old.size(), &s), VELTRANE_OK);
        EXPECT_EQ(s.filter, o.c.filter);
        EXPECT_EQ(s.period, o.c.period);
        EXPECT_EQ(s.ss_period, o.c.ss_period);
        EXPECT_EQ(s.count, o.fed);
        veltrane_state e;
        EXPECT_EQ(veltrane_state_restore_expect(&e, old.data(), old.size(), o.c.filter, o.c.period,
                                                o.c.ss_period),
                  VELTRANE_OK);
        EXPECT_EQ(std::memcmp(&e, &s, sizeof s), 0);

        Bytes now = old;
        now.resize(kSize);
        put_le(now, kVersionAt, 2, 2);
        seal(now);
        EXPECT_EQ(snapshot_of(s), now);

        const std::vector<float> &x = all_series().at(o.c.series);
        const std::vector<float> expected = one_shot(o.c, x);
        std::vector<float> rest(x.size() - o.fed);
        ASSERT_EQ(veltrane_state_run(&s, x.data() + o.fed, rest.size(), rest.data()), VELTRANE_OK);
        EXPECT_TRUE(same_bits(std::vector<float>(expected.begin() + static_cast<long>(o.fed),
                                                 expected.end()),
                              rest));
    }
}

// A restore that says what it expects: the snapshot's filter and periods
// must be those, or it is refused; the expectation under init's rules;
// a damaged snapshot is refused for its damage first.
TEST(Snapshot, RestoreExpectRefusesAnotherFilterOrPeriod)
{
    const Bytes band = snapshot_of(fed_state(kBandPass, 20));
    const Bytes single = snapshot_of(fed_state(kVeltrane, 10));
    Bytes damaged = band;
    damaged[kPeriodAt] ^= 1;  // BandPass(49,10) if it were taken
    const Bytes band_1 = as_layout_1(band);
    const struct {
        const char *what;
        const Bytes &b;
        int filter, period, ss_period;
        int expected;
    } cases[] = {
        {"BandPass as expected", band, VELTRANE_FILTER_BAND_PASS, 48, 10, VELTRANE_OK},
        {"another period", band, VELTRANE_FILTER_BAND_PASS, 49, 10, VELTRANE_ERROR_MISMATCH},
        {"another ss_period", band, VELTRANE_FILTER_BAND_PASS, 48, 11, VELTRANE_ERROR_MISMATCH},
        {"the periods swapped", band, VELTRANE_FILTER_BAND_PASS, 10, 48, VELTRANE_ERROR_MISMATCH},
        {"another filter", band, VELTRANE_FILTER_HIGH_PASS, 48, 0, VELTRANE_ERROR_MISMATCH},
        {"BandPass of layout 1", band_1, VELTRANE_FILTER_BAND_PASS, 48, 10, VELTRANE_OK},
        {"layout 1, another period", band_1, VELTRANE_FILTER_BAND_PASS, 48, -10,
         VELTRANE_ERROR_MISMATCH},
        {"Veltrane as expected", single, VELTRANE_FILTER_VELTRANE, 20, 0, VELTRANE_OK},
        {"SuperSmoother expected", single, VELTRANE_FILTER_SUPER_SMOOTHER, 20, 0,
         VELTRANE_ERROR_MISMATCH},
        {"BandPass expected", single, VELTRANE_FILTER_BAND_PASS, 20, 0, VELTRANE_ERROR_MISMATCH},
        {"another sign", single, VELTRANE_FILTER_VELTRANE, -20, 0, VELTRANE_ERROR_MISMATCH},
        {"INT_MIN", single, VELTRANE_FILTER_VELTRANE, INT_MIN, 0, VELTRANE_ERROR_MISMATCH},
        {"a second period for a single filter", single, VELTRANE_FILTER_VELTRANE, 20, 1,
         VELTRANE_ERROR_ARGUMENT},
        {"filter 0", single, 0, 20, 0, VELTRANE_ERROR_FILTER},
        {"filter 5", single, 5, 20, 0, VELTRANE_ERROR_FILTER},
        {"damaged, expected as it was", damaged, VELTRANE_FILTER_BAND_PASS, 48, 10,
         VELTRANE_ERROR_CHECKSUM},
        {"damaged, expected as it reads", damaged, VELTRANE_FILTER_BAND_PASS, 49, 10,
         VELTRANE_ERROR_CHECKSUM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        veltrane_state s, plain;
        std::memset(&s, 0xA5, sizeof s);
        const veltrane_state before = s;
        EXPECT_EQ(veltrane_state_restore_expect(&s, c.b.data(), c.b.size(), c.filter, c.period,
                                                c.ss_period),
                  c.expected);
        if (c.expected == VELTRANE_OK) {
            ASSERT_EQ(veltrane_state_restore(&plain, c.b.data(), c.b.size()), VELTRANE_OK);
            EXPECT_EQ(std::memcmp(&s, &plain, sizeof s), 0) << "not the state restore gives";
        } else {
            EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << "the state was written";
        }
    }
    veltrane_state s;
    EXPECT_EQ(veltrane_state_restore_expect(nullptr, band.data(), band.size(), 4, 48, 10),
              VELTRANE_ERROR_ARGUMENT);
    EXPECT_EQ(veltrane_state_restore_expect(&s, nullptr, band.size(), 4, 48, 10),
              VELTRANE_ERROR_ARGUMENT);
    EXPECT_EQ(veltrane_state_restore_expect(&s, band.data(), kSize - 1, 4, 48, 10),
              VELTRANE_ERROR_SIZE);
    for (int code : {VELTRANE_ERROR_CHECKSUM, VELTRANE_ERROR_MISMATCH})
        EXPECT_STRNE(veltrane_error_string(code), "unknown error code") << code;
}

#if !defined(_WIN32)
// One snapshot, read by many threads at once into states of their own
// (restore and restore_expect only read it): every one gets the state, and
// its snapshot has the bytes read.  Run under ThreadSanitizer too.
TEST(Snapshot, ManyThreadsRestoreOneSnapshot)
{
    const Bytes band = snapshot_of(fed_state(kBandPass, 20));
    std::vector<int> faults(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < faults.size(); ++t)
        threads.emplace_back([&band, &faults, t] {
            for (int i = 0; i < 500; ++i) {
                veltrane_state s;
                unsigned char again[kSize];
                const int rc = i % 2 ? veltrane_state_restore(&s, band.data(), band.size())
                                     : veltrane_state_restore_expect(&s, band.data(), band.size(),
                                                                     VELTRANE_FILTER_BAND_PASS,
                                                                     48, 10);
                if (rc != VELTRANE_OK ||
                    veltrane_state_snapshot(&s, again, sizeof again) != VELTRANE_OK ||
                    std::memcmp(again, band.data(), kSize) != 0)
                    ++faults[t];
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(faults, std::vector<int>(faults.size(), 0));
}
#endif

}  // namespace
