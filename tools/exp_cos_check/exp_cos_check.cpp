// Checks exp_rn(KA / P) and cos_rn((KD / P) * KR) against MPFR for every
// 32-bit period P, on several threads, and reports the mismatches, the
// calls that took the accurate path, those the accurate path could not
// decide, the periods where the fast path alone would have rounded wrongly,
// and the slowest calls.
//   exp_cos_check [threads] [first last]     (default: 12, every period)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "exp_cos.h"
#include "exp_cos_reference.h"

namespace {

using Clock = std::chrono::steady_clock;
using veltrane_test::bits;

// One timed call: its duration in nanoseconds and the period it was made for. The period is enough
// to repeat the call later, since report_slowest derives the arguments from it again.
struct Slow {
    std::int64_t ns;
    std::int32_t period;
    // Reversed on purpose: the slower call sorts first. std::sort thus puts the slowest at the
    // start, and the heap in keep_slow, whose front is the greatest element in this order, has its
    // fastest entry at the front.
    bool operator<(const Slow &o) const { return ns > o.ns; }
};

// Results of one worker, and also the type of the merged total. The counts are complete, while the
// lists of periods are capped per worker, so a list can be shorter than its count.
struct Found {
    std::uint64_t periods = 0, mismatches = 0;
    veltrane::ExpCosStats stats{};
    std::vector<std::int32_t> bad, fast_wrong_exp, fast_wrong_cos;
    std::vector<Slow> slow_exp, slow_cos;  // the slowest few, by one timing
    std::vector<Slow> accurate_exp, accurate_cos;  // the first few accurate paths
};

constexpr std::size_t kKeepSlow = 16;
constexpr std::size_t kKeepList = 1000;

// Keeps the kKeepSlow largest timings seen so far as a heap with the smallest of them at the
// front, so most calls cost one comparison. With 16 entries held and 40 ns at the front, a call of
// 55 ns replaces that entry; one of 40 ns is dropped.
void keep_slow(std::vector<Slow> &v, Slow s)
{
    if (v.size() < kKeepSlow) {
        v.push_back(s);
        std::push_heap(v.begin(), v.end());
    } else if (s.ns > v.front().ns) {
        // pop_heap moves the fastest entry to the back, where it is overwritten; push_heap then
        // restores the heap order that the next call relies on.
        std::pop_heap(v.begin(), v.end());
        v.back() = s;
        std::push_heap(v.begin(), v.end());
    }
}

// Times a single call, clock overhead included, and hands its result back through out so that the
// same call serves for both the timing and the check.
template <class F>
std::int64_t timed(F f, double arg, double &out)
{
    const Clock::time_point t0 = Clock::now();
    out = f(arg);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
}

// The best of many timings of one call, in nanoseconds.
template <class F>
double retime(F f, double arg)
{
    double best = 1e30;
    for (int rep = 0; rep < 200; ++rep) {
        // The volatile argument and result keep the compiler from computing the call once, or
        // dropping it, across the inner loop.
        volatile double in = arg;
        const Clock::time_point t0 = Clock::now();
        volatile double r = 0;
        // A hundred calls share one pair of clock readings, so the clock's own cost and resolution
        // hardly weigh on the average.
        for (int i = 0; i < 100; ++i)
            r = f(in);
        (void)r;
        const double ns =
            std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / 100.0;
        // The minimum discards repetitions lengthened by an interruption or by cold caches.
        best = std::min(best, ns);
    }
    return best;
}

// Retimes every candidate and prints the one whose best time is largest. A period can be among the
// candidates twice, as a slow timing and as an accurate-path call; it is then retimed twice and
// counted twice in the printed number.
void report_slowest(const char *name, double (*f)(double), std::vector<Slow> all,
                    bool is_exp)
{
    double worst = 0;
    std::int32_t worst_p = 0;
    for (const Slow &s : all) {
        const veltrane_test::Arguments a = veltrane_test::arguments(s.period);
        const double ns = retime(f, is_exp ? a.x : a.theta);
        if (ns > worst) {
            worst = ns;
            worst_p = s.period;
        }
    }
    std::printf("slowest %s call: period %" PRId32 ", %.1f ns (best of 200 x 100 runs, among"
                " %zu candidates: the slowest single timings and accurate-path calls)\n",
                name, worst_p, worst, all.size());
}

}  // namespace

int main(int argc, char **argv)
{
    const unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 12u;
    // The bounds are 64-bit so that the count of the full range, 4294967296, and the steps past
    // its end do not overflow.
    std::int64_t first = INT32_MIN, last = INT32_MAX;
    // A range needs both ends; with only one given, the full range stays in force.
    if (argc > 3) {
        first = std::atoll(argv[2]);
        last = std::atoll(argv[3]);
    }
    const std::int64_t chunk = 1 << 20;
    std::atomic<std::int64_t> next(first);
    std::mutex lock;
    Found total;
    std::atomic<std::uint64_t> done(0);
    const std::uint64_t count = static_cast<std::uint64_t>(last - first + 1);
    const Clock::time_point start = Clock::now();

    std::vector<std::thread> pool;
    for (unsigned w = 0; w < threads; ++w) {
        pool.emplace_back([&] {
            veltrane_test::ExpCosReference ref;
            Found f;
            veltrane::ExpCosStats &st = veltrane::exp_cos_stats();
            for (;;) {
                // Workers claim chunks of 1048576 periods from the shared counter, so faster
                // threads simply take more. For 0 to 1500000 the claims start at 0 and 1048576,
                // the second cut short at last; a claim from 2097152 on ends its worker.
                const std::int64_t lo = next.fetch_add(chunk);
                if (lo > last)
                    break;
                const std::int64_t hi = std::min(last, lo + chunk - 1);
                // The loop variable is 64-bit because a 32-bit one would overflow when stepping
                // past INT32_MAX.
                for (std::int64_t q = lo; q <= hi; ++q) {
                    const std::int32_t p = static_cast<std::int32_t>(q);
                    const veltrane_test::Arguments a = veltrane_test::arguments(p);
                    // The counters are noted before the calls; a change afterwards shows that this
                    // very call took the accurate path.
                    const unsigned long long ea = st.exp_accurate, ca = st.cos_accurate;
                    double e, c;
                    const std::int64_t te = timed(veltrane::exp_rn, a.x, e);
                    const bool e_acc = st.exp_accurate != ea;
                    // Both functions' fast results are read from the same field, so this one must
                    // be saved before cos_rn runs.
                    const double e_fast = st.fast_result;
                    const std::int64_t tc = timed(veltrane::cos_rn, a.theta, c);
                    const bool c_acc = st.cos_accurate != ca;
                    const double c_fast = st.fast_result;
                    keep_slow(f.slow_exp, {te, p});
                    keep_slow(f.slow_cos, {tc, p});
                    if (e_acc && f.accurate_exp.size() < kKeepSlow)
                        f.accurate_exp.push_back({te, p});
                    if (c_acc && f.accurate_cos.size() < kKeepSlow)
                        f.accurate_cos.push_back({tc, p});
                    const double ee = ref.exp(a.x), ce = ref.cos(a.theta);
                    // Comparing bit patterns is stricter than ==: it tells +0 from -0.
                    const bool e_ok = bits(e) == bits(ee);
                    // A computed NaN (period 0) may match any NaN.
                    const bool c_ok = bits(c) == bits(ce) || (c != c && ce != ce);
                    // A period counts once even when both functions are wrong there.
                    if (!e_ok || !c_ok) {
                        ++f.mismatches;
                        if (f.bad.size() < kKeepList)
                            f.bad.push_back(p);
                    }
                    // Looked at only when the accurate path ran; a wrong result returned without
                    // it is already a mismatch.
                    if (e_acc && bits(e_fast) != bits(ee) && f.fast_wrong_exp.size() < kKeepList)
                        f.fast_wrong_exp.push_back(p);
                    if (c_acc && bits(c_fast) != bits(ce) && f.fast_wrong_cos.size() < kKeepList)
                        f.fast_wrong_cos.push_back(p);
                }
                f.periods += static_cast<std::uint64_t>(hi - lo + 1);
                const std::uint64_t d = done.fetch_add(static_cast<std::uint64_t>(hi - lo + 1)) +
                                        static_cast<std::uint64_t>(hi - lo + 1);
                // Progress goes to stderr about every 256 finished chunks, some 16 lines for the
                // full range.
                if ((d / chunk) % 256 == 0) {
                    const double s = std::chrono::duration<double>(Clock::now() - start).count();
                    std::fprintf(stderr, "%.1f%% after %.0f s\n", 100.0 * double(d) / double(count), s);
                }
            }
            f.stats = st;
            // Each worker merges once, after its last chunk, so the lock is never taken inside the
            // checking loop.
            std::lock_guard<std::mutex> g(lock);
            total.periods += f.periods;
            total.mismatches += f.mismatches;
            total.stats.exp_accurate += f.stats.exp_accurate;
            total.stats.exp_undecided += f.stats.exp_undecided;
            total.stats.cos_accurate += f.stats.cos_accurate;
            total.stats.cos_undecided += f.stats.cos_undecided;
            total.bad.insert(total.bad.end(), f.bad.begin(), f.bad.end());
            total.fast_wrong_exp.insert(total.fast_wrong_exp.end(), f.fast_wrong_exp.begin(),
                                        f.fast_wrong_exp.end());
            total.fast_wrong_cos.insert(total.fast_wrong_cos.end(), f.fast_wrong_cos.begin(),
                                        f.fast_wrong_cos.end());
            total.slow_exp.insert(total.slow_exp.end(), f.slow_exp.begin(), f.slow_exp.end());
            total.slow_cos.insert(total.slow_cos.end(), f.slow_cos.begin(), f.slow_cos.end());
            total.accurate_exp.insert(total.accurate_exp.end(), f.accurate_exp.begin(),
                                      f.accurate_exp.end());
            total.accurate_cos.insert(total.accurate_cos.end(), f.accurate_cos.begin(),
                                      f.accurate_cos.end());
        });
    }
    for (std::thread &t : pool)
        t.join();
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();

    std::printf("periods checked: %" PRIu64 " (%" PRId64 " to %" PRId64 "), %u threads, %.0f s\n",
                total.periods, first, last, threads, secs);
    std::printf("mismatches against MPFR: %" PRIu64 "\n", total.mismatches);
    std::sort(total.bad.begin(), total.bad.end());
    for (std::int32_t p : total.bad)
        std::printf("  mismatch at period %" PRId32 "\n", p);
    std::printf("exp accurate path: %llu calls, undecided there: %llu\n",
                total.stats.exp_accurate, total.stats.exp_undecided);
    std::printf("cos accurate path: %llu calls, undecided there: %llu\n",
                total.stats.cos_accurate, total.stats.cos_undecided);
    std::sort(total.fast_wrong_exp.begin(), total.fast_wrong_exp.end());
    std::sort(total.fast_wrong_cos.begin(), total.fast_wrong_cos.end());
    // The plus sign warns that the list may be incomplete: if any worker reached its cap of 1000,
    // the merged list has at least that many entries.
    std::printf("periods where the fast path alone would round exp wrongly: %zu%s\n",
                total.fast_wrong_exp.size(), total.fast_wrong_exp.size() >= kKeepList ? "+" : "");
    for (std::int32_t p : total.fast_wrong_exp)
        std::printf("  fast exp wrong at period %" PRId32 "\n", p);
    std::printf("periods where the fast path alone would round cos wrongly: %zu%s\n",
                total.fast_wrong_cos.size(), total.fast_wrong_cos.size() >= kKeepList ? "+" : "");
    for (std::int32_t p : total.fast_wrong_cos)
        std::printf("  fast cos wrong at period %" PRId32 "\n", p);
    // Each worker kept its own 16 slowest, so the overall 16 are among the merged ones; sorting
    // brings them to the front before the cut. The min keeps resize from adding zero entries to a
    // shorter list.
    std::sort(total.slow_exp.begin(), total.slow_exp.end());
    std::sort(total.slow_cos.begin(), total.slow_cos.end());
    total.slow_exp.resize(std::min(total.slow_exp.size(), kKeepSlow));
    total.slow_cos.resize(std::min(total.slow_cos.size(), kKeepSlow));
    // Candidates for the slowest call: the slowest single timings (often a
    // fast call that was interrupted) and a sample of accurate-path calls.
    total.slow_exp.insert(total.slow_exp.end(), total.accurate_exp.begin(),
                          total.accurate_exp.end());
    total.slow_cos.insert(total.slow_cos.end(), total.accurate_cos.begin(),
                          total.accurate_cos.end());
    report_slowest("exp", veltrane::exp_rn, total.slow_exp, true);
    report_slowest("cos", veltrane::cos_rn, total.slow_cos, false);
    // Success requires no mismatch and no undecided accurate-path call; periods where only the
    // fast path was wrong do not affect the exit status.
    return total.mismatches == 0 && total.stats.exp_undecided == 0 &&
                   total.stats.cos_undecided == 0
               ? 0
               : 1;
}
