// The cases of the state tests, without GoogleTest (the snapshot relay
// uses them too): a filter, its periods and a series, and the one-shot
// export that is their reference.
#ifndef VELTRANE_TESTS_STATE_CASES_H
#define VELTRANE_TESTS_STATE_CASES_H

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "reference_data.h"
#include "sample_bits.h"
#include "veltrane.h"
#include "veltrane_engine.h"

namespace state_test {

using veltrane_test::bits;
using veltrane_test::floats;

struct Case {
    int filter;  // VELTRANE_FILTER_*
    int period, ss_period;
    std::string series;
};

inline std::string describe(const Case &c)
{
    static const char *const names[] = {"?", "Veltrane", "SuperSmoother", "HighPass", "BandPass"};
    std::string s = std::string(names[c.filter]) + " " + std::to_string(c.period);
    if (c.filter == VELTRANE_FILTER_BAND_PASS)
        s += "," + std::to_string(c.ss_period);
    return s + " on " + c.series;
}

// The reference: the export on the whole series, in one call.
inline std::vector<float> one_shot(const Case &c, const std::vector<float> &x)
{
    std::vector<float> y(x.size());
    const int n = static_cast<int>(x.size());
    switch (c.filter) {
    case VELTRANE_FILTER_VELTRANE: Veltrane(x.data(), c.period, n, y.data()); break;
    case VELTRANE_FILTER_SUPER_SMOOTHER: SuperSmoother(x.data(), c.period, n, y.data()); break;
    case VELTRANE_FILTER_HIGH_PASS: HighPass(x.data(), c.period, n, y.data()); break;
    default: BandPass(x.data(), c.period, c.ss_period, n, y.data()); break;
    }
    return y;
}

// The series: every one of tests/data/reference.txt (the daily closes,
// NaN payloads and a signalling NaN among the seeds, -0, subnormals,
// FLT_MAX sums, infinities, a NaN late), and one more whose seeds the
// recursion reads (input[2], input[3]) are signalling NaNs, after a quiet
// NaN with a payload and a -0.
inline const std::map<std::string, std::vector<float>> &all_series()
{
    static const std::map<std::string, std::vector<float>> s = [] {
        std::map<std::string, std::vector<float>> m;
        const veltrane_test::Reference r =
            veltrane_test::load_reference(VELTRANE_TEST_DATA "/reference.txt");
        for (const auto &named : r.series)
            m[named.first] = floats(named.second);
        m["snan_seeds"] = floats({0xFFC0BEEFu, 0x80000000u, 0x7FA00001u, 0xFF800001u, 0x3F800000u,
                                  0x40000000u, 0x7F800000u, 0x00000001u, 0x3F800000u, 0x3F800000u,
                                  0x7FC00001u, 0x3F800000u});
        return m;
    }();
    return s;
}

// Every filter with periods that matter: ordinary ones, 1 to 3, 0 (NaN
// from index 4), negative (growth, overflow) and the 32-bit extremes.
inline std::vector<Case> all_cases()
{
    const int single[] = {20, 10, 48, 1, 2, 3, 0, -1, INT_MIN, INT_MAX};
    const int pairs[][2] = {{48, 10}, {10, 48}, {1, 1}, {0, 10}, {10, 0},
                            {-1, 5},  {5, -3},  {INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}};
    std::vector<Case> cases;
    for (const auto &named : all_series()) {
        for (int f : {VELTRANE_FILTER_VELTRANE, VELTRANE_FILTER_SUPER_SMOOTHER,
                      VELTRANE_FILTER_HIGH_PASS})
            for (int p : single)
                cases.push_back({f, p, 0, named.first});
        for (const auto &p : pairs)
            cases.push_back({VELTRANE_FILTER_BAND_PASS, p[0], p[1], named.first});
    }
    return cases;
}

}  // namespace state_test

#endif
