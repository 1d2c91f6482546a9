// The four exported filters, through the shared library.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fp_control.h"
#include "reference_data.h"
#include "sample_bits.h"
#include "veltrane.h"

namespace {

using veltrane_test::Reference;
using veltrane_test::ReferenceCase;
using veltrane_test::bits;
using veltrane_test::floats;

// Loaded at the first call and kept until the program ends, so the tests share one copy and may
// hold pointers to its cases.
const Reference &reference()
{
    static const Reference r = veltrane_test::load_reference(VELTRANE_TEST_DATA "/reference.txt");
    return r;
}

// The outputs match the expected bits (see sample_bits.h).
::testing::AssertionResult same_bits(const std::vector<std::uint32_t> &expected,
                                     const float *actual, std::size_t n)
{
    // The lengths must agree first: first_difference gets a bare pointer and n, and would
    // otherwise run past a shorter expected vector.
    if (expected.size() != n)
        return ::testing::AssertionFailure() << "length " << n << ", expected " << expected.size();
    const long i = veltrane_test::first_difference(expected.data(), actual, n);
    if (i < 0)
        return ::testing::AssertionSuccess();
    // The longest text is 62 characters, with a 19-digit index, so it fits with its terminator.
    char text[64];
    std::snprintf(text, sizeof text, "index %ld: got 0x%08x, expected 0x%08x", i,
                  static_cast<unsigned>(bits(actual[static_cast<std::size_t>(i)])),
                  static_cast<unsigned>(expected[static_cast<std::size_t>(i)]));
    return ::testing::AssertionFailure() << text;
}

// The function returns void because FAIL() needs that; it leaves this function, not the calling
// test. p must hold two periods for BandPass, high-pass period first, and one for the others. in
// and out may be the same array, and both may be null when n is 0 or less.
void run(const std::string &filter, const std::vector<int> &p, const float *in, int n, float *out)
{
    if (filter == "Veltrane")
        Veltrane(in, p[0], n, out);
    else if (filter == "SuperSmoother")
        SuperSmoother(in, p[0], n, out);
    else if (filter == "HighPass")
        HighPass(in, p[0], n, out);
    else if (filter == "BandPass")
        BandPass(in, p[0], p[1], n, out);
    else
        FAIL() << "unknown filter " << filter;
}

// Gives for example "BandPass 48 10 on close", which names the failing case in a trace.
std::string describe(const ReferenceCase &c)
{
    std::string s = c.filter;
    for (int p : c.periods)
        s += " " + std::to_string(p);
    return s + " on " + c.series;
}

// Guard words on both sides of an output series, to catch any write
// outside output[0..count).
constexpr std::uint32_t kGuard = 0xDEADBEEFu;
// 16 samples are 64 bytes on each side; a stray write that lands farther away is not seen here.
constexpr std::size_t kPad = 16;

// The middle part starts out with the guard pattern too, so a sample the filter forgot to write
// shows up as 0xDEADBEEF in the comparison instead of passing as a zero.
struct Guarded {
    std::vector<float> storage;
    explicit Guarded(std::size_t n) : storage(n + 2 * kPad)
    {
        // As a float the pattern is an ordinary number, not a NaN, so filling by value keeps its
        // bits.
        float g;
        std::memcpy(&g, &kGuard, sizeof g);
        std::fill(storage.begin(), storage.end(), g);
    }
    float *data() { return storage.data() + kPad; }
    // n must be the size given to the constructor. With n = 3 the storage has 35 samples: 0 to 15
    // and 19 to 34 are checked, and 16 to 18 belong to the output.
    bool guards_intact(std::size_t n) const
    {
        for (std::size_t i = 0; i < storage.size(); ++i)
            if ((i < kPad || i >= kPad + n) && bits(storage[i]) != kGuard)
                return false;
        return true;
    }
};

TEST(Filters, MatchReferenceVectors)
{
    const Reference &r = reference();
    // With no cases the loop would check nothing and the test would pass.
    ASSERT_FALSE(r.cases.empty());
    for (const ReferenceCase &c : r.cases) {
        SCOPED_TRACE(describe(c));
        const std::vector<float> in = floats(r.series.at(c.series));
        const int n = static_cast<int>(in.size());
        Guarded out(in.size());
        run(c.filter, c.periods, in.data(), n, out.data());
        EXPECT_TRUE(same_bits(c.bits, out.data(), in.size()));
        EXPECT_TRUE(out.guards_intact(in.size()));
    }
}

// output == input gives exactly the separate-array result.
TEST(Filters, InPlaceMatchesReferenceVectors)
{
    const Reference &r = reference();
    for (const ReferenceCase &c : r.cases) {
        SCOPED_TRACE(describe(c));
        Guarded buf(c.bits.size());
        const std::vector<std::uint32_t> &in = r.series.at(c.series);
        // The input goes in as raw words, so NaN payloads and -0 reach the filter unchanged. From
        // here on each output overwrites the input sample at its index, so a filter that looked
        // back at an older input after writing there would read its own output and differ.
        std::memcpy(buf.data(), in.data(), in.size() * sizeof(float));
        run(c.filter, c.periods, buf.data(), static_cast<int>(in.size()), buf.data());
        EXPECT_TRUE(same_bits(c.bits, buf.data(), in.size()));
        EXPECT_TRUE(buf.guards_intact(in.size()));
    }
}

// BandPass is bit for bit SuperSmoother(HighPass(x)) through an array of
// the caller's, for any pair of periods.
TEST(Filters, BandPassEqualsCascadeThroughHostArray)
{
    const std::vector<float> x = floats(reference().series.at("close"));
    const int n = static_cast<int>(x.size());
    // The seed is fixed, so a failure can be repeated. The pairs need no stored results, because
    // the expected side is computed in the loop below.
    std::mt19937 rng(20261222);
    std::vector<std::pair<int, int>> pairs = {
        {48, 10}, {10, 48}, {20, 20}, {1, 1}, {2, 3}, {0, 10}, {10, 0}, {-1, 5}, {5, -3},
        {INT_MAX, INT_MIN}, {INT_MIN, INT_MAX}};
    // The remainder maps onto periods 1 to 400: 399 gives 400, and 400 gives 1.
    for (int i = 0; i < 20; ++i)
        pairs.emplace_back(static_cast<int>(rng() % 400) + 1, static_cast<int>(rng() % 400) + 1);
    // These are taken from the whole int range, negative values included.
    for (int i = 0; i < 5; ++i)
        pairs.emplace_back(static_cast<int>(rng()), static_cast<int>(rng()));
    std::vector<float> hp(x.size()), cascade(x.size()), band(x.size());
    for (const auto &pp : pairs) {
        SCOPED_TRACE(std::to_string(pp.first) + "," + std::to_string(pp.second));
        // The first period belongs to the high-pass and the second to the smoother. Having both
        // (48, 10) and (10, 48) among the pairs exposes a swap.
        HighPass(x.data(), pp.first, n, hp.data());
        SuperSmoother(hp.data(), pp.second, n, cascade.data());
        BandPass(x.data(), pp.first, pp.second, n, band.data());
        // Held as words so that same_bits can compare them; where the result is a NaN, its payload
        // must agree as well.
        std::vector<std::uint32_t> expected(x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            expected[i] = bits(cascade[i]);
        EXPECT_TRUE(same_bits(expected, band.data(), x.size()));
    }
}

// Counts of 4 or less only seed: the input copied bit for bit (NaN
// payloads, -0, subnormals) or +0.0; nothing is written past count, and a
// count of 0 or less touches neither array.
TEST(Filters, ShortAndEmptyCountsOnlySeed)
{
    // The first four are a quiet NaN with a payload, a signalling NaN, -0 and the smallest
    // subnormal: values that arithmetic, or a conversion on the way, could change. The last two
    // lie beyond the largest count used here.
    const std::uint32_t seeds[] = {0x7FC12345u, 0xFF800001u, 0x80000000u, 0x00000001u,
                                   0x3F800000u, 0x40000000u};
    const std::vector<float> in = floats({std::begin(seeds), std::end(seeds)});
    const std::vector<int> one = {20}, two = {20, 10};
    const struct {
        const char *filter;
        bool copies;
    } filters[] = {{"Veltrane", true}, {"SuperSmoother", true}, {"HighPass", false},
                   {"BandPass", false}};
    for (const auto &f : filters) {
        const std::vector<int> &p = std::string(f.filter) == "BandPass" ? two : one;
        // The null pointers turn any access to a sample into a crash. INT_MIN is included because
        // subtracting from such a count overflows.
        for (int count : {INT_MIN, -1, 0}) {
            SCOPED_TRACE(std::string(f.filter) + " count " + std::to_string(count));
            run(f.filter, p, nullptr, count, nullptr);  // reads and writes nothing
        }
        for (int count = 1; count <= 4; ++count) {
            SCOPED_TRACE(std::string(f.filter) + " count " + std::to_string(count));
            // The output has room for exactly count samples, so a filter that seeded four
            // regardless would hit the guards: with count 2, index 2 is already a guard word.
            Guarded out(static_cast<std::size_t>(count));
            run(f.filter, p, in.data(), count, out.data());
            for (int i = 0; i < count; ++i)
                EXPECT_EQ(bits(out.data()[i]), f.copies ? seeds[i] : 0u) << "index " << i;
            EXPECT_TRUE(out.guards_intact(static_cast<std::size_t>(count)));
        }
    }
}

// Up to rounding, Veltrane is the input minus HighPass of the same period;
// exactly so at the seeds.
TEST(Filters, VeltraneIsComplementOfHighPass)
{
    const std::vector<float> x = floats(reference().series.at("close"));
    const int n = static_cast<int>(x.size());
    std::vector<float> v(x.size()), h(x.size());
    for (int p : {3, 10, 20, 48, 200}) {
        SCOPED_TRACE(p);
        Veltrane(x.data(), p, n, v.data());
        HighPass(x.data(), p, n, h.data());
        // At the seeds HighPass gives +0.0 and Veltrane copies the input, so x - 0 must give back
        // exactly the bits of x.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(bits(v[i]), bits(x[i] - h[i]));
        double worst = 0;
        // From index 4 on, the two outputs are rounded to float separately, so the identity holds
        // only approximately. The difference is taken in double to add no float rounding of its
        // own, and is divided by the input, which must therefore not be zero. The limit of 1e-5 is
        // about 84 float epsilons.
        for (int i = 4; i < n; ++i)
            worst = std::fmax(worst, std::fabs(double(v[i]) - (double(x[i]) - double(h[i]))) /
                                         std::fabs(double(x[i])));
        EXPECT_LT(worst, 1e-5);
    }
}

#if VELTRANE_TEST_FP_CONTROL
// A caller's FP state does not leak in: with each hostile state of the
// target (flush to zero, another rounding, traps enabled, flags raised; see
// fp_control.h), the results are the same bits, nothing traps, and the
// caller's state is exactly as it was afterwards.
TEST(Filters, CallerFloatingPointStateDoesNotLeakIn)
{
    const Reference &r = reference();
    // Pointers into the cases of reference(), which stay in place for the whole run.
    std::vector<const ReferenceCase *> picked;
    for (const ReferenceCase &c : r.cases)
        if (c.series != "close")  // every short case: periods 0, -1, specials, subnormals
            picked.push_back(&c);
    // Converted before any hostile state is set, so that preparing the inputs is not affected by
    // it.
    std::vector<std::vector<float>> inputs;
    for (const ReferenceCase *c : picked)
        inputs.push_back(floats(r.series.at(c->series)));

    for (const veltrane_test::HostileFp &h : veltrane_test::kHostileFp) {
        SCOPED_TRACE(h.name);
        std::vector<std::vector<float>> outputs;
        // The outputs are allocated here so that little besides the filter calls runs under the
        // hostile state.
        for (const ReferenceCase *c : picked)
            outputs.emplace_back(c->bits.size());
        const veltrane_test::FpControl saved = veltrane_test::read_fp_control();
        veltrane_test::write_fp_control(h.state);
        // Read back after setting, so that the later comparison is with what the target really
        // holds, not with the state asked for.
        const veltrane_test::FpControl as_set = veltrane_test::read_fp_control();
        for (std::size_t k = 0; k < picked.size(); ++k)
            run(picked[k]->filter, picked[k]->periods, inputs[k].data(),
                static_cast<int>(inputs[k].size()), outputs[k].data());
        // The state must be read before the next line restores the saved one, which would wipe out
        // any change made by the filters.
        const veltrane_test::FpControl after = veltrane_test::read_fp_control();
        veltrane_test::write_fp_control(saved);

        // The checks wait until the normal state is back: a failed one formats text, and with
        // traps enabled that code could itself trap.
        EXPECT_TRUE(after == as_set) << "set " << veltrane_test::describe(as_set) << ", after "
                                     << veltrane_test::describe(after);
        for (std::size_t k = 0; k < picked.size(); ++k) {
            SCOPED_TRACE(describe(*picked[k]));
            EXPECT_TRUE(same_bits(picked[k]->bits, outputs[k].data(), outputs[k].size()));
        }
    }
}
#endif

}  // namespace
