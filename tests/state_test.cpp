// The live-bar state against the one-shot exports: any split of a series
// into blocks, fed by push and run, through copies and snapshots, under
// any caller FP state, gives the export's bits on the whole series.
#include <random>

#include "state_support.h"

namespace {

using namespace state_test;

constexpr std::size_t kSnapshot = VELTRANE_SNAPSHOT_SIZE;

// Feeds a series to a state, block after block, and collects the outputs.
// The state lives in one of two slots: a copy or a restore moves it to the
// other and spoils the old one, so nothing can refer to where it was.
class Feed {
public:
    Feed(const Case &c, const std::vector<float> &x) : c_(c), x_(x), out_(x.size())
    {
        slot_[0] = made(c);
    }

    std::size_t remaining() const { return x_.size() - at_; }
    const std::vector<float> &outputs() const { return out_; }
    bool ok() const { return ok_; }

    std::vector<unsigned char> snapshot()
    {
        std::vector<unsigned char> bytes(kSnapshot);
        ok_ &= veltrane_state_snapshot(&state(), bytes.data(), bytes.size()) == VELTRANE_OK;
        return bytes;
    }

    // x[at, at+n) in one run: separate arrays, or in place on a copy of
    // the input; an empty block with null arrays.
    void run(std::size_t n, bool in_place)
    {
        float *dst = n ? out_.data() + at_ : nullptr;
        const float *src = n ? x_.data() + at_ : nullptr;
        if (in_place && n) {
            std::memcpy(dst, src, n * sizeof(float));
            src = dst;
        }
        ok_ &= veltrane_state_run(&state(), src, n, dst) == VELTRANE_OK;
        at_ += n;
    }

    void push()
    {
        ok_ &= veltrane_state_push(&state(), x_[at_], &out_[at_]) == VELTRANE_OK;
        ++at_;
    }

    void copy()
    {
        std::memcpy(&slot_[1 - cur_], &state(), sizeof(veltrane_state));
        move_on();
    }

    // A snapshot restored into a state of garbage, in turn by a restore
    // that expects the case's filter and periods and by one that does not.
    void snapshot_and_restore()
    {
        const bool expect = restores_++ % 2 == 1;
        unsigned char bytes[kSnapshot];
        ok_ &= veltrane_state_snapshot(&state(), bytes, sizeof bytes) == VELTRANE_OK;
        veltrane_state *next = &slot_[1 - cur_];
        std::memset(next, 0x5A, sizeof(veltrane_state));
        ok_ &= (expect ? veltrane_state_restore_expect(next, bytes, sizeof bytes, c_.filter,
                                                       c_.period, c_.ss_period)
                       : veltrane_state_restore(next, bytes, sizeof bytes)) == VELTRANE_OK;
        move_on();
    }

private:
    veltrane_state &state() { return slot_[cur_]; }
    void move_on()
    {
        std::memset(&state(), 0xA5, sizeof(veltrane_state));
        cur_ = 1 - cur_;
    }

    const Case c_;
    const std::vector<float> &x_;
    std::vector<float> out_;
    veltrane_state slot_[2];
    int cur_ = 0;
    std::size_t at_ = 0;
    bool ok_ = true;
    unsigned restores_ = 0;
};

// A random way through the series: empty blocks, pushes, short and long
// blocks, in place or not, copies and snapshots, in any order.
void random_feed(Feed &f, std::mt19937 &rng)
{
    while (f.remaining() > 0) {
        const std::size_t left = f.remaining();
        switch (rng() % 6) {
        case 0: f.run(0, false); break;
        case 1: f.push(); break;
        case 2: f.run(std::min<std::size_t>(left, 1 + rng() % 8), rng() % 2); break;
        case 3: f.run(rng() % (left + 1), rng() % 2); break;
        case 4: f.copy(); break;
        default: f.snapshot_and_restore(); break;
        }
    }
}

struct Checked {
    Case c;
    const std::vector<float> &x;
    std::vector<float> expected;
};

std::vector<Checked> checked_cases()
{
    std::vector<Checked> all;
    for (const Case &c : all_cases()) {
        const std::vector<float> &x = all_series().at(c.series);
        all.push_back({c, x, one_shot(c, x)});
    }
    return all;
}

// Blocks [0, a), [a, b), [b, n) for every a <= b <= 10, so every pair of
// split points in and around the warm-up; and on the short series every
// single split point.
TEST(State, EverySplitNearTheWarmUpGivesTheExportBits)
{
    for (const Checked &k : checked_cases()) {
        const std::size_t n = k.x.size();
        std::vector<std::pair<std::size_t, std::size_t>> splits;
        for (std::size_t b = 0; b <= std::min<std::size_t>(n, 10); ++b)
            for (std::size_t a = 0; a <= b; ++a)
                splits.emplace_back(a, b);
        if (n <= 64)
            for (std::size_t a = 11; a <= n; ++a)
                splits.emplace_back(a, a);
        for (const auto &ab : splits) {
            Feed f(k.c, k.x);
            f.run(ab.first, ab.first % 2 == 1);
            f.run(ab.second - ab.first, ab.second % 2 == 0);
            f.run(f.remaining(), false);
            ASSERT_TRUE(f.ok());
            ASSERT_TRUE(same_bits(k.expected, f.outputs()))
                << describe(k.c) << ", blocks split at " << ab.first << " and " << ab.second;
        }
    }
}

// Blocks of one through push; the state at the end as after one run.
TEST(State, PushingEachSampleGivesTheExportBits)
{
    for (const Checked &k : checked_cases()) {
        Feed f(k.c, k.x), whole(k.c, k.x);
        while (f.remaining() > 0)
            f.push();
        whole.run(k.x.size(), false);
        EXPECT_TRUE(same_bits(k.expected, f.outputs())) << describe(k.c);
        EXPECT_EQ(f.snapshot(), whole.snapshot()) << describe(k.c);
        ASSERT_TRUE(f.ok() && whole.ok()) << describe(k.c);
    }
}

// ... and the state at the end is the same, whatever the way: its
// snapshot has the bytes of the one after a single run.
TEST(State, RandomSplitsCopiesAndSnapshotsGiveTheExportBits)
{
    std::mt19937 rng(20261222);
    for (const Checked &k : checked_cases()) {
        Feed whole(k.c, k.x);
        whole.run(k.x.size(), false);
        const std::vector<unsigned char> end = whole.snapshot();
        for (int round = 0; round < 8; ++round) {
            const std::uint32_t seed = rng();
            std::mt19937 plan(seed);
            Feed f(k.c, k.x);
            random_feed(f, plan);
            ASSERT_TRUE(same_bits(k.expected, f.outputs()))
                << describe(k.c) << ", random feed " << seed;
            EXPECT_EQ(f.snapshot(), end) << describe(k.c) << ", random feed " << seed;
            ASSERT_TRUE(f.ok());
        }
    }
}

#if STATE_TEST_MXCSR
// Under a caller's FTZ, DAZ, rounding toward zero, unmasked exceptions and
// a raised flag (and on 32-bit x86 a hostile x87 control word): the same
// bits, no trap, and the caller's state back as it was after every call.
TEST(State, CallerFloatingPointStateDoesNotLeakIn)
{
    const std::vector<Checked> cases = checked_cases();
    std::vector<std::vector<float>> outputs;
    std::mt19937 rng(7);
    Hostile hostile;
    for (const Checked &k : cases) {
        Feed f(k.c, k.x);
        random_feed(f, rng);
        outputs.push_back(f.ok() ? f.outputs() : std::vector<float>());
    }
    const FpSeen after = hostile.end();
    EXPECT_TRUE(untouched(hostile.before(), after));
    for (std::size_t i = 0; i < cases.size(); ++i)
        ASSERT_TRUE(same_bits(cases[i].expected, outputs[i])) << describe(cases[i].c);
}
#endif

TEST(State, ResetStartsTheSeriesAgain)
{
    const std::vector<float> &x = all_series().at("special");
    for (const Checked &k : checked_cases()) {
        if (k.c.series != "close64")
            continue;
        veltrane_state s = made(k.c);
        std::vector<float> out(k.x.size());
        ASSERT_EQ(veltrane_state_run(&s, x.data(), 7, out.data()), VELTRANE_OK);
        ASSERT_EQ(veltrane_state_reset(&s), VELTRANE_OK);
        ASSERT_EQ(veltrane_state_run(&s, k.x.data(), k.x.size(), out.data()), VELTRANE_OK);
        EXPECT_TRUE(same_bits(k.expected, out)) << describe(k.c);
    }
}

// A refused call writes nothing, neither the state nor the output; nor
// does an empty run.
TEST(State, RefusedCallsAndEmptyRunsWriteNothing)
{
    const unsigned char spoilt = 0xA5;  // filter 0xA5A5A5A5: none of the four
    veltrane_state garbage;
    std::memset(&garbage, spoilt, sizeof garbage);
    veltrane_state good;
    ASSERT_EQ(veltrane_state_init(&good, VELTRANE_FILTER_HIGH_PASS, 20, 0), VELTRANE_OK);
    float in[3] = {1.0f, 2.0f, 3.0f};
    const float mark = -7.0f;

    const struct {
        const char *call;
        int expected;
        bool on_garbage;  // else on a good state
        int (*call_on)(veltrane_state *, const float *, float *);
    } calls[] = {
        {"init with filter 0", VELTRANE_ERROR_FILTER, true,
         [](veltrane_state *s, const float *, float *) { return veltrane_state_init(s, 0, 20, 0); }},
        {"init with filter 5", VELTRANE_ERROR_FILTER, true,
         [](veltrane_state *s, const float *, float *) { return veltrane_state_init(s, 5, 20, 0); }},
        {"init with filter INT_MIN", VELTRANE_ERROR_FILTER, true,
         [](veltrane_state *s, const float *, float *) {
             return veltrane_state_init(s, INT_MIN, 20, 0);
         }},
        {"init of a single filter with ss_period", VELTRANE_ERROR_ARGUMENT, true,
         [](veltrane_state *s, const float *, float *) {
             return veltrane_state_init(s, VELTRANE_FILTER_SUPER_SMOOTHER, 20, 10);
         }},
        {"reset", VELTRANE_ERROR_STATE, true,
         [](veltrane_state *s, const float *, float *) { return veltrane_state_reset(s); }},
        {"push", VELTRANE_ERROR_STATE, true,
         [](veltrane_state *s, const float *x, float *y) { return veltrane_state_push(s, x[0], y); }},
        {"run", VELTRANE_ERROR_STATE, true,
         [](veltrane_state *s, const float *x, float *y) { return veltrane_state_run(s, x, 3, y); }},
        {"run of nothing", VELTRANE_ERROR_STATE, true,
         [](veltrane_state *s, const float *, float *) {
             return veltrane_state_run(s, nullptr, 0, nullptr);
         }},
        {"push without output", VELTRANE_ERROR_ARGUMENT, false,
         [](veltrane_state *s, const float *x, float *) {
             return veltrane_state_push(s, x[0], nullptr);
         }},
        {"run without input", VELTRANE_ERROR_ARGUMENT, false,
         [](veltrane_state *s, const float *, float *y) {
             return veltrane_state_run(s, nullptr, 3, y);
         }},
        {"run without output", VELTRANE_ERROR_ARGUMENT, false,
         [](veltrane_state *s, const float *x, float *) {
             return veltrane_state_run(s, x, 3, nullptr);
         }},
        {"run of nothing on a good state", VELTRANE_OK, false,
         [](veltrane_state *s, const float *, float *) {
             return veltrane_state_run(s, nullptr, 0, nullptr);
         }},
        {"snapshot of a spoilt state", VELTRANE_ERROR_STATE, true,
         [](veltrane_state *s, const float *, float *y) {
             return veltrane_state_snapshot(s, y, 3 * sizeof(float));
         }},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.call);
        veltrane_state s = c.on_garbage ? garbage : good;
        const veltrane_state before = s;
        float out[3] = {mark, mark, mark};
        EXPECT_EQ(c.call_on(&s, in, out), c.expected);
        EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << "the state was written";
        for (float v : out)
            EXPECT_EQ(bits(v), bits(mark)) << "an output was written";
    }
    for (int (*no_state)() : {+[] { return veltrane_state_init(nullptr, 1, 20, 0); },
                              +[] { return veltrane_state_reset(nullptr); },
                              +[] {
                                  float y;
                                  return veltrane_state_push(nullptr, 1.0f, &y);
                              },
                              +[] { return veltrane_state_run(nullptr, nullptr, 0, nullptr); }})
        EXPECT_EQ(no_state(), VELTRANE_ERROR_ARGUMENT);
}

}  // namespace
