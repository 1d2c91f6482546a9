// Snapshots: the bytes of the documented layout, and refusal of every
// snapshot that no state gives, with the target state left as it was.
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

// A state of case c after its first `fed` samples, pushed one by one.
veltrane_state fed_state(const Case &c, std::size_t fed)
{
    veltrane_state s = made(c);
    const std::vector<float> &x = all_series().at(c.series);
    // fed must not exceed the length of the series, as x[i] is unchecked. With fed at 0 the state
    // stays as made() returned it.
    for (std::size_t i = 0; i < fed; ++i) {
        float y;
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
        // so need a void function. A failed push is reported and the loop goes on.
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
// high-pass stage of BandPass), +0.0 before the start.
TEST(Snapshot, HasTheDocumentedBytes)
{
    // The counts matter as much as the filters: 0 and 1 leave sample slots unfilled, 3 stops among
    // the seeds, and 6, 7 and 9 end on computed samples (index 4 on).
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
        // The export runs over the whole series while the state sees only the first k.fed samples.
        // Comparing them relies on an output not depending on later inputs.
        const std::vector<float> y = one_shot(k.c, x);
        // Stays all +0.0 for the single filters, whose snapshots must hold zero in the high-pass
        // fields.
        std::vector<float> h(x.size(), 0.0f);
        if (k.c.filter == VELTRANE_FILTER_BAND_PASS)
            HighPass(x.data(), k.c.period, static_cast<int>(x.size()), h.data());

        // The zero fill is also the expected value of each slot the loop below does not reach.
        Bytes expected(VELTRANE_SNAPSHOT_SIZE, 0);
        const unsigned char magic[] = {0x56, 0x4C, 0x54, 0x53};  // "VLTS"
        std::memcpy(expected.data(), magic, 4);
        put_le(expected, 4, 1, 2);
        put_le(expected, 6, static_cast<std::uint64_t>(k.c.filter), 2);
        put_le(expected, 8, u32(k.c.period), 4);
        put_le(expected, 12, u32(k.c.ss_period), 4);
        put_le(expected, 16, k.fed, 8);
        // back = 1 is the newest sample and comes first in each pair. After 6 samples, index 5
        // goes to offsets 24, 32 and 40, and index 4 to 28, 36 and 44. The test against k.fed
        // keeps k.fed - back from wrapping below zero: one sample fills only the first slots, none
        // fills nothing.
        for (std::size_t back = 1; back <= 2 && back <= k.fed; ++back) {
            const std::size_t i = k.fed - back;
            put_le(expected, 24 + 4 * (back - 1), bits(x[i]), 4);
            put_le(expected, 32 + 4 * (back - 1), bits(h[i]), 4);
            put_le(expected, 40 + 4 * (back - 1), bits(y[i]), 4);
        }
        EXPECT_EQ(snapshot_of(fed_state(k.c, k.fed)), expected);
    }
}

// Bases: valid snapshots, inside the warm-up and past it.
const Case kVeltrane = {VELTRANE_FILTER_VELTRANE, 20, 0, "close64"};
const Case kHighPass = {VELTRANE_FILTER_HIGH_PASS, 20, 0, "close64"};
const Case kBandPass = {VELTRANE_FILTER_BAND_PASS, 48, 10, "close64"};

// Offsets of layout 1.
constexpr std::size_t kVersionAt = 4, kFilterAt = 6, kSsPeriodAt = 12, kCountAt = 16;
// The digit is how far back the sample lies: 1 is the newest, 2 the one before. With 5 samples
// fed, kX2At therefore holds the input of index 3, still a seed, whose output must be a copy of
// it.
constexpr std::size_t kX2At = 28, kH1At = 32, kH2At = 36, kY1At = 40;

// Each row takes a valid snapshot and changes one field or the size passed, so the expected code
// has a single cause. For example, a count of 1 written over 2 leaves the older slots filled with
// a sample that the count says never came.
TEST(Snapshot, RefusesWhatNoStateGivesAndWritesNothing)
{
    const struct Refusal {
        const char *what;
        Case base;
        std::size_t fed;
        std::size_t at;       // field to overwrite
        std::uint64_t value;  // its new value
        int bytes;            // its width; 0: none overwritten
        // Independent of the buffer, which is the same length for each row.
        std::size_t size;     // size passed
        int expected;
    } refusals[] = {
        {"a byte short", kVeltrane, 10, 0, 0, 0, VELTRANE_SNAPSHOT_SIZE - 1, VELTRANE_ERROR_SIZE},
        {"a byte more", kVeltrane, 10, 0, 0, 0, VELTRANE_SNAPSHOT_SIZE + 1, VELTRANE_ERROR_SIZE},
        {"empty", kVeltrane, 10, 0, 0, 0, 0, VELTRANE_ERROR_SIZE},
        {"another magic", kVeltrane, 10, 0, 0x53544C76, 4, VELTRANE_SNAPSHOT_SIZE,
         VELTRANE_ERROR_MAGIC},
        {"version 0", kVeltrane, 10, kVersionAt, 0, 2, VELTRANE_SNAPSHOT_SIZE,
         VELTRANE_ERROR_VERSION},
        {"version 2", kVeltrane, 10, kVersionAt, 2, 2, VELTRANE_SNAPSHOT_SIZE,
         VELTRANE_ERROR_VERSION},
        {"version 256", kVeltrane, 10, kVersionAt, 256, 2, VELTRANE_SNAPSHOT_SIZE,
         VELTRANE_ERROR_VERSION},
        {"filter 0", kVeltrane, 10, kFilterAt, 0, 2, VELTRANE_SNAPSHOT_SIZE,
         VELTRANE_ERROR_FILTER},
        {"filter 5", kVeltrane, 10, kFilterAt, 5, 2, VELTRANE_SNAPSHOT_SIZE,
         VELTRANE_ERROR_FILTER},
        {"filter 0xFFFF", kVeltrane, 10, kFilterAt, 0xFFFF, 2, VELTRANE_SNAPSHOT_SIZE,
         VELTRANE_ERROR_FILTER},
        {"a second period for a single filter", kVeltrane, 10, kSsPeriodAt, 10, 4,
         VELTRANE_SNAPSHOT_SIZE, VELTRANE_ERROR_SNAPSHOT},
        {"a high-pass value outside BandPass", kHighPass, 10, kH1At, 0x3F800000, 4,
         VELTRANE_SNAPSHOT_SIZE, VELTRANE_ERROR_SNAPSHOT},
        {"a sample before the first", kVeltrane, 2, kCountAt, 1, 8, VELTRANE_SNAPSHOT_SIZE,
         VELTRANE_ERROR_SNAPSHOT},
        {"samples before a start", kVeltrane, 2, kCountAt, 0, 8, VELTRANE_SNAPSHOT_SIZE,
         VELTRANE_ERROR_SNAPSHOT},
        {"a seed that is not the input", kVeltrane, 2, kY1At, 0x3F800000, 4,
         VELTRANE_SNAPSHOT_SIZE, VELTRANE_ERROR_SNAPSHOT},
        {"a seed that is not the input, at index 3", kVeltrane, 5, kX2At, 0x3F800000, 4,
         VELTRANE_SNAPSHOT_SIZE, VELTRANE_ERROR_SNAPSHOT},
        {"a HighPass seed that is not +0.0", kHighPass, 3, kY1At, 0x80000000, 4,
         VELTRANE_SNAPSHOT_SIZE, VELTRANE_ERROR_SNAPSHOT},
        {"a BandPass high-pass seed that is not +0.0", kBandPass, 4, kH1At, 0x00000001, 4,
         VELTRANE_SNAPSHOT_SIZE, VELTRANE_ERROR_SNAPSHOT},
        {"a computed NaN not as stored", kVeltrane, 10, kY1At, 0xFFC00000, 4,
         VELTRANE_SNAPSHOT_SIZE, VELTRANE_ERROR_SNAPSHOT},
        {"a high-pass NaN not as stored", kBandPass, 10, kH2At, 0x7FC00001, 4,
         VELTRANE_SNAPSHOT_SIZE, VELTRANE_ERROR_SNAPSHOT},
        // The rules refuse nothing a series can give:
        {"a computed NaN as stored", kVeltrane, 10, kY1At, 0x7FC00000, 4,
         VELTRANE_SNAPSHOT_SIZE, VELTRANE_OK},
        {"a high-pass NaN as stored", kBandPass, 10, kH2At, 0x7FC00000, 4,
         VELTRANE_SNAPSHOT_SIZE, VELTRANE_OK},
        {"the largest count", kVeltrane, 10, kCountAt, UINT64_MAX, 8, VELTRANE_SNAPSHOT_SIZE,
         VELTRANE_OK},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        Bytes b = snapshot_of(fed_state(r.base, r.fed));
        // One spare byte, so that the row passing a size one too large still describes memory that
        // exists.
        b.resize(VELTRANE_SNAPSHOT_SIZE + 1, 0);
        if (r.bytes)
            put_le(b, r.at, r.value, r.bytes);
        veltrane_state s;
        // A known pattern in the target, copied to before, makes a write by a refused restore
        // visible.
        std::memset(&s, 0xA5, sizeof s);
        const veltrane_state before = s;
        EXPECT_EQ(veltrane_state_restore(&s, b.data(), r.size), r.expected);
        if (r.expected != VELTRANE_OK)
            EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << "the state was written";
    }

    // Valid bytes and the right size, so a null pointer is the only thing wrong in the two calls
    // below.
    const Bytes good = snapshot_of(fed_state(kVeltrane, 10));
    veltrane_state s;
    EXPECT_EQ(veltrane_state_restore(nullptr, good.data(), good.size()), VELTRANE_ERROR_ARGUMENT);
    EXPECT_EQ(veltrane_state_restore(&s, nullptr, good.size()), VELTRANE_ERROR_ARGUMENT);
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
    // Two below the top, so the five pushes cross it: the count reaches the maximum on the second
    // and must hold for the other three. A wrapping count would end at 2, which reads as a state
    // still in its warm-up.
    put_le(b, kCountAt, UINT64_MAX - 2, 8);
    veltrane_state s;
    // ASSERT here, since the pushes below would otherwise work on an uninitialised state.
    ASSERT_EQ(veltrane_state_restore(&s, b.data(), b.size()), VELTRANE_OK);
    std::vector<float> out(5);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(veltrane_state_push(&s, x[10 + i], &out[i]), VELTRANE_OK);
    EXPECT_EQ(s.count, UINT64_MAX);
    // 10 samples went in before the snapshot and 5 after the restore, so the rest starts at index
    // 15. The series must be longer than that, or the subtraction wraps.
    std::vector<float> more(x.size() - 15);
    // The block call has to hold the count at the top as well, not just push.
    ASSERT_EQ(veltrane_state_run(&s, x.data() + 15, more.size(), more.data()), VELTRANE_OK);
    EXPECT_EQ(s.count, UINT64_MAX);
    out.insert(out.end(), more.begin(), more.end());
    // out begins with the output of index 10, the first sample after the restore, hence the same
    // offset into expected.
    EXPECT_TRUE(same_bits(std::vector<float>(expected.begin() + 10, expected.end()), out));
}

}  // namespace
