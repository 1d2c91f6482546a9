// The cross-platform battery: the same jobs on every target, one hash of
// all output bits per job.
//
//   battery                        prints the table: one line per job
//   battery --check TABLE          runs every job and compares each line
//                                  with TABLE (the expected hashes, made on
//                                  x86-64 Linux); prints every difference
//   battery --reference REFERENCE --check TABLE
//                                  runs nothing: hashes the expected outputs
//                                  of tests/data/reference.txt for the jobs
//                                  it shares with the battery, and compares
//                                  those lines with TABLE
//
// A line is "FILTER PERIOD [PERIOD] SERIES COUNT HASH".  Jobs: the four
// filters on eleven series (the short series of the reference file, a long
// random walk and a series of arbitrary bit patterns), each at 215 periods
// (0, 1 to 100, negative ones, large ones, INT_MIN, INT_MAX, random 32-bit
// values; BandPass with each as the high-pass period and as the smoothing
// period, and a few pairs besides), and short and bad counts.
//
// The hash is FNV-1a (64 bits) over the output series as the library left
// it: every one of the series' samples, as a 32-bit word fed low byte
// first, whatever the byte order of the target, so NaN bits count, and
// samples from `count` on, preset to 0xFFFFFFFF, show that nothing was
// written there.  The series are made from integers and bit patterns
// alone, so they are the same everywhere whatever the compiler's flags.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "reference_data.h"
#include "veltrane.h"

namespace {

// --- Series ----------------------------------------------------------------

std::vector<float> from_bits(const std::vector<std::uint32_t> &words)
{
    std::vector<float> v(words.size());
    if (!v.empty())
        std::memcpy(v.data(), words.data(), v.size() * sizeof(float));
    return v;
}

std::vector<std::uint32_t> to_bits(const std::vector<float> &v)
{
    std::vector<std::uint32_t> words(v.size());
    if (!v.empty())
        std::memcpy(words.data(), v.data(), v.size() * sizeof(float));
    return words;
}

// A fixed 32-bit LCG (Numerical Recipes' constants): the same numbers on
// every target.
struct Lcg {
    std::uint32_t state;
    std::uint32_t next()
    {
        state = state * 1664525u + 1013904223u;
        return state;
    }
};

struct Series {
    std::string name;
    std::vector<float> samples;
};

std::vector<Series> make_series()
{
    std::vector<Series> all;
    // The first 64 daily closes of data/daily-ohlcv.csv, as floats.
    all.push_back({"close64", from_bits({
        0x40451eb8, 0x40470a3d, 0x4045c28f, 0x40466666, 0x40470a3d, 0x404a3d71, 0x404e147b, 0x404eb852,
        0x40547ae1, 0x40533333, 0x40547ae1, 0x4050a3d7, 0x404a3d71, 0x40500000, 0x40528f5c, 0x4053d70a,
        0x40547ae1, 0x4057ae14, 0x405ae148, 0x405ae148, 0x405c28f6, 0x405a3d71, 0x4059999a, 0x405b851f,
        0x405d70a4, 0x4058f5c3, 0x405b851f, 0x405e147b, 0x405eb852, 0x40600000, 0x40651eb8, 0x40628f5c,
        0x4060a3d7, 0x405f5c29, 0x405eb852, 0x405d70a4, 0x405d70a4, 0x405ccccd, 0x40600000, 0x405f5c29,
        0x4060a3d7, 0x40633333, 0x405eb852, 0x405f5c29, 0x405c28f6, 0x4059999a, 0x4059999a, 0x4058f5c3,
        0x405ae148, 0x4057ae14, 0x4055c28f, 0x40547ae1, 0x404f5c29, 0x4055c28f, 0x40570a3d, 0x405a3d71,
        0x4057ae14, 0x40533333, 0x40547ae1, 0x40566666, 0x405ae148, 0x405851ec, 0x4058f5c3, 0x40551eb8})});
    Series line{"line", {}}, constant{"const", {}}, step{"step", {}}, alternate{"alternate", {}};
    for (int i = 0; i < 64; ++i) {
        line.samples.push_back(static_cast<float>(100 + i));
        step.samples.push_back(i < 12 ? 1.0f : 3.0f);
        alternate.samples.push_back(i % 2 == 0 ? 2.0f : 5.0f);
    }
    constant.samples.assign(48, 7.25f);
    all.push_back(line);
    all.push_back(constant);
    all.push_back(step);
    all.push_back(alternate);
    // Seeds and special values: NaN payloads (quiet and signalling), -0,
    // subnormals, infinities, values whose float sums overflow.
    all.push_back({"special", from_bits({
        0x7FC12345, 0xFF800001, 0x80000000, 0x00000001, 0x007FFFFF, 0x80000001, 0x00000000, 0x3F800000,
        0x7F7FFFFF, 0x7F7FFFFF, 0x3F800000, 0xFF7FFFFF, 0x40000000, 0x7F800000, 0x3F800000, 0x3F800000})});
    std::vector<std::uint32_t> tiny, huge;
    for (std::uint32_t i = 0; i < 32; ++i)
        tiny.push_back(i + 1);  // the 32 smallest positive subnormals
    for (int i = 0; i < 24; ++i)
        huge.push_back(i % 3 ? 0x7F61B1E6u : 0xFF61B1E6u);  // +-3.0e38
    all.push_back({"tiny", from_bits(tiny)});
    all.push_back({"huge", from_bits(huge)});
    std::vector<float> nan_late;
    for (int i = 0; i < 20; ++i)
        nan_late.push_back(static_cast<float>(10 + i % 5));
    nan_late.push_back(from_bits({0x7FC00001})[0]);
    nan_late.insert(nan_late.end(), 11, 10.0f);
    all.push_back({"nan_late", nan_late});
    // A long random walk of a price, in steps of 1/128 (exact in float).
    Lcg lcg{20261222u};
    std::int32_t level = 100 * 128;
    std::vector<float> walk;
    for (int i = 0; i < 4096; ++i) {
        level += static_cast<std::int32_t>(lcg.next() >> 25) - 64;
        walk.push_back(static_cast<float>(level) * 0.0078125f);  // 2^-7
    }
    all.push_back({"walk", walk});
    // Arbitrary bit patterns: every class of float, NaNs of every payload.
    std::vector<std::uint32_t> patterns;
    for (int i = 0; i < 512; ++i)
        patterns.push_back(lcg.next());
    all.push_back({"bits", from_bits(patterns)});
    return all;
}

// --- Jobs ------------------------------------------------------------------

std::vector<int> make_periods()
{
    std::vector<int> p;
    p.push_back(0);
    for (int i = 1; i <= 100; ++i)
        p.push_back(i);
    for (int i = 110; i <= 200; i += 10)
        p.push_back(i);
    for (int v : {250, 300, 365, 500, 1000, 1024, 2000, 4096, 10000, 65535, 65536, 100000,
                  200000, 1000000, 16777216, 16777217, 10000000, 100000000, 1073741824,
                  1000000000, INT_MAX - 1, INT_MAX})
        p.push_back(v);
    for (int i = 1; i <= 10; ++i)
        p.push_back(-i);
    for (int v : {-16, -50, -100, -1000, -65536, -1048576, INT_MIN + 1, INT_MIN})
        p.push_back(v);
    Lcg lcg{4242u};
    for (int i = 0; i < 64; ++i) {
        std::int32_t v;
        const std::uint32_t u = lcg.next();
        std::memcpy(&v, &u, sizeof v);
        p.push_back(v);
    }
    return p;  // 215 periods
}

enum class Filter { veltrane, super_smoother, high_pass, band_pass };

struct Job {
    Filter filter;
    int p1, p2;  // p2: BandPass only
    const Series *series;
    int count;
};

const char *name_of(Filter f)
{
    switch (f) {
    case Filter::veltrane: return "Veltrane";
    case Filter::super_smoother: return "SuperSmoother";
    case Filter::high_pass: return "HighPass";
    case Filter::band_pass: return "BandPass";
    }
    return "?";
}

std::string key(const Job &j)
{
    std::ostringstream s;
    s << name_of(j.filter) << ' ' << j.p1;
    if (j.filter == Filter::band_pass)
        s << ' ' << j.p2;
    s << ' ' << j.series->name << ' ' << j.count;
    return s.str();
}

std::vector<Job> make_jobs(const std::vector<Series> &series)
{
    const std::vector<int> periods = make_periods();
    // BandPass pairs besides (p, 10) and (10, p): those of the reference
    // file, and extremes against each other.
    const std::pair<int, int> pairs[] = {
        {48, 10}, {20, 20}, {10, 48}, {-1, 20}, {20, -1}, {INT_MAX, 1}, {INT_MIN, 2}, {20, 10},
        {INT_MAX, INT_MIN}, {INT_MIN, INT_MAX}, {0, 0}, {-1, -1}, {1, 1}, {2, 3}};
    std::vector<Job> all;
    for (const Series &s : series) {
        const int n = static_cast<int>(s.samples.size());
        for (Filter f : {Filter::veltrane, Filter::super_smoother, Filter::high_pass})
            for (int p : periods)
                all.push_back({f, p, 0, &s, n});
        for (int p : periods) {
            all.push_back({Filter::band_pass, p, 10, &s, n});
            all.push_back({Filter::band_pass, 10, p, &s, n});
        }
        for (const auto &pp : pairs)
            all.push_back({Filter::band_pass, pp.first, pp.second, &s, n});
    }
    // Short and bad counts: seeds only, or nothing at all.
    for (const Series &s : series) {
        if (s.name != "special" && s.name != "walk")
            continue;
        for (Filter f : {Filter::veltrane, Filter::super_smoother, Filter::high_pass,
                         Filter::band_pass})
            for (int p : {20, 0})
                for (int count : {INT_MIN, -1, 0, 1, 2, 3, 4, 5, 6})
                    all.push_back({f, p, 10, &s, count});
    }
    // Each job once, in the order made.
    std::vector<Job> jobs;
    std::set<std::string> seen;
    for (const Job &j : all)
        if (seen.insert(key(j)).second)
            jobs.push_back(j);
    return jobs;
}

// --- Running and hashing ---------------------------------------------------

constexpr std::uint32_t kUnwritten = 0xFFFFFFFFu;

std::uint64_t fnv1a(const std::vector<std::uint32_t> &words)
{
    std::uint64_t h = 0xCBF29CE484222325u;  // FNV-1a 64-bit offset basis
    for (std::uint32_t w : words)
        for (int k = 0; k < 4; ++k) {
            h ^= (w >> (8 * k)) & 0xFFu;
            h *= 0x100000001B3u;  // FNV 64-bit prime
        }
    return h;
}

std::string hex(std::uint64_t h)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

std::string run(const Job &j)
{
    const std::vector<float> &in = j.series->samples;
    std::vector<float> out = from_bits(std::vector<std::uint32_t>(in.size(), kUnwritten));
    switch (j.filter) {
    case Filter::veltrane: Veltrane(in.data(), j.p1, j.count, out.data()); break;
    case Filter::super_smoother: SuperSmoother(in.data(), j.p1, j.count, out.data()); break;
    case Filter::high_pass: HighPass(in.data(), j.p1, j.count, out.data()); break;
    case Filter::band_pass: BandPass(in.data(), j.p1, j.p2, j.count, out.data()); break;
    }
    return hex(fnv1a(to_bits(out)));
}

// The expected outputs of the reference file for the jobs it shares with
// the battery: a case on one of the battery's series (with the same bits),
// over the whole series.
std::map<std::string, std::string> reference_lines(const std::vector<Job> &jobs,
                                                   const std::string &path, bool &ok)
{
    const veltrane_test::Reference r = veltrane_test::load_reference(path);
    std::map<std::string, const Job *> by_key;
    for (const Job &j : jobs)
        by_key[key(j)] = &j;
    std::map<std::string, std::string> lines;
    for (const veltrane_test::ReferenceCase &c : r.cases) {
        std::ostringstream k;
        k << c.filter;
        for (int p : c.periods)
            k << ' ' << p;
        k << ' ' << c.series << ' ' << c.bits.size();
        const auto it = by_key.find(k.str());
        if (it == by_key.end())
            continue;
        if (to_bits(it->second->series->samples) != r.series.at(c.series)) {
            std::cerr << "series " << c.series << " of the reference differs from the battery's\n";
            ok = false;
            continue;
        }
        lines[k.str()] = hex(fnv1a(c.bits));
    }
    return lines;
}

std::map<std::string, std::string> read_table(const std::string &path, bool &ok)
{
    std::map<std::string, std::string> table;
    std::ifstream file(path);
    if (!file) {
        std::cerr << "cannot open " << path << "\n";
        ok = false;
        return table;
    }
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t space = line.rfind(' ');
        table[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return table;
}

// Compares the lines with the table; with `all`, the table must hold
// exactly these lines.  Prints each difference.
bool compare(const std::map<std::string, std::string> &lines,
             const std::map<std::string, std::string> &table, bool all)
{
    std::size_t differ = 0, missing = 0, extra = 0;
    for (const auto &[k, h] : lines) {
        const auto it = table.find(k);
        if (it == table.end()) {
            if (++missing <= 20)
                std::cout << "not in the table: " << k << ' ' << h << "\n";
        } else if (it->second != h) {
            if (++differ <= 50)
                std::cout << "differs: " << k << ' ' << h << ", table " << it->second << "\n";
        }
    }
    if (all)
        for (const auto &[k, h] : table)
            if (lines.find(k) == lines.end() && ++extra <= 20)
                std::cout << "in the table, not run: " << k << "\n";
    std::cout << lines.size() << " jobs: " << differ << " differ from the table, " << missing
              << " not in it" << (all ? ", " + std::to_string(extra) + " table lines not run" : "")
              << "\n";
    return differ == 0 && missing == 0 && extra == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string table_path, reference_path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--check" && i + 1 < argc)
            table_path = argv[++i];
        else if (a == "--reference" && i + 1 < argc)
            reference_path = argv[++i];
        else {
            std::cerr << "usage: battery [--reference REFERENCE] [--check TABLE]\n";
            return 2;
        }
    }
    const std::vector<Series> series = make_series();
    const std::vector<Job> jobs = make_jobs(series);

    bool ok = true;
    if (!reference_path.empty()) {
        const std::map<std::string, std::string> lines = reference_lines(jobs, reference_path, ok);
        if (lines.empty()) {
            std::cerr << "no reference case is a battery job\n";
            return 1;
        }
        if (table_path.empty()) {
            for (const auto &[k, h] : lines)
                std::cout << k << ' ' << h << "\n";
            return ok ? 0 : 1;
        }
        const std::map<std::string, std::string> table = read_table(table_path, ok);
        return compare(lines, table, false) && ok ? 0 : 1;
    }

    if (table_path.empty()) {
        std::cout << "# The battery's expected hashes (tests/battery/battery.cpp), one line\n"
                     "# per job: FILTER PERIOD [PERIOD] SERIES COUNT FNV-1a-64 of the output.\n"
                     "# Made on x86-64 Linux: build/tests/battery/battery > tests/battery/expected.txt\n";
        for (const Job &j : jobs)
            std::cout << key(j) << ' ' << run(j) << "\n";
        return 0;
    }
    std::map<std::string, std::string> lines;
    for (const Job &j : jobs)
        lines[key(j)] = run(j);
    const std::map<std::string, std::string> table = read_table(table_path, ok);
    return compare(lines, table, true) && ok ? 0 : 1;
}
