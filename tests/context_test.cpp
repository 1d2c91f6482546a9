// A context shared by threads, and a context inherited by a fork() child.
//
// One thread changes the kernel of a context over and over while others
// make calls on it: every call must give the export's bits, whatever
// kernel it ran with, and nothing may crash (ThreadSanitizer runs the
// EngineThreads tests too).  In a fork() child a context made by the
// parent has no workers: every call must come back at once with
// VELTRANE_ERROR_FORK, and destroying it must not wait for them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#  include <signal.h>
#  include <sys/wait.h>
#  include <unistd.h>
#  define HAVE_FORK 1
#endif

#include "veltrane.h"
#include "veltrane_engine.h"

namespace {

constexpr std::uint32_t kUntouched = 0xDEADBEEFu;

std::uint32_t bits_of(float v)
{
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

float float_of(std::uint32_t b)
{
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Sample i of series s: a walk with a NaN payload and an infinity in some
// series, so that the lanes' seeds and NaNs count too.
float sample(int s, int i)
{
    if (s % 5 == 1 && i == 2)
        return float_of(0x7FC12345u);
    if (s % 7 == 3 && i == 9)
        return float_of(0xFF800000u);
    return 100.0f + static_cast<float>((s * 31 + i * 17) % 89) * 0.25f -
           static_cast<float>(i % 11) * 0.5f;
}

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

// A call on a context and the output the export gives: S series of L bars
// along columns (in[i * S + s]), ragged or whole, and the expected output
// with kUntouched outside the slices.
struct Call {
    int filter;
    int periods[2];
    int series, length;
    bool ragged;
    std::vector<int> first, counts;
    std::vector<float> in, want;

    Call(int filter_, int p0, int p1, int s_, int l_, bool ragged_)
        : filter(filter_), periods{p0, p1}, series(s_), length(l_), ragged(ragged_),
          first(static_cast<std::size_t>(s_)), counts(static_cast<std::size_t>(s_)),
          in(static_cast<std::size_t>(s_) * static_cast<std::size_t>(l_)),
          want(in.size(), float_of(kUntouched))
    {
        for (int s = 0; s < series; ++s) {
            // Ragged: slices of every length from none to the whole span.
            const int count =
                ragged ? length - (s * 7) % (length + 1) - (s % 4 == 0 ? 2 : 0) : length;
            counts[s] = count;
            first[s] = count <= 0 ? -1 : (length - count) / (1 + s % 3);
            for (int i = 0; i < length; ++i)
                in[at(s, i)] = sample(s, i);
            if (count <= 0)
                continue;
            std::vector<float> x;
            for (int i = 0; i < count; ++i)
                x.push_back(in[at(s, first[s] + i)]);
            const std::vector<float> y = run_export(filter, periods, x);
            for (int i = 0; i < count; ++i)
                want[at(s, first[s] + i)] = y[static_cast<std::size_t>(i)];
        }
    }
    // Samples filtered: a call of 3 * 32,768 or more wakes 2 workers.
    long samples() const
    {
        long n = 0;
        for (int c : counts)
            n += c > 0 ? c : 0;
        return n;
    }
    std::size_t at(int s, int i) const
    {
        return static_cast<std::size_t>(i) * static_cast<std::size_t>(series) +
               static_cast<std::size_t>(s);
    }
    int run(veltrane_context *ctx, std::vector<float> &out) const
    {
        out.assign(in.size(), float_of(kUntouched));
        if (ragged)
            return veltrane_filter_ragged(ctx, filter, in.data(), 1, series, periods, 1, series,
                                          first.data(), counts.data(), out.data(), 0, 1, series);
        return veltrane_filter_block(ctx, filter, in.data(), 1, series, periods, series, length,
                                     out.data(), 1, series);
    }
    bool same_bits(const std::vector<float> &out) const
    {
        return std::memcmp(out.data(), want.data(), want.size() * sizeof(float)) == 0;
    }
};

// Ragged calls along columns (the path chosen by the kernel), whole
// blocks, and one large enough to wake the context's workers.
std::vector<Call> race_calls()
{
    std::vector<Call> calls;
    calls.emplace_back(VELTRANE_FILTER_VELTRANE, 16, 0, 16, 16, true);
    calls.emplace_back(VELTRANE_FILTER_SUPER_SMOOTHER, 10, 0, 19, 40, true);
    calls.emplace_back(VELTRANE_FILTER_HIGH_PASS, 48, 0, 9, 33, true);
    calls.emplace_back(VELTRANE_FILTER_BAND_PASS, 20, 5, 13, 30, true);
    calls.emplace_back(VELTRANE_FILTER_HIGH_PASS, 7, 0, 16, 50, false);
    calls.emplace_back(VELTRANE_FILTER_VELTRANE, 30, 0, 80, 3000, true);  // 3 threads' worth
    return calls;
}

// Changing the kernel (scalar, AVX2, SSE2, AVX-512, over and over) while two
// threads make calls on the same context: each call runs with one kernel
// from start to end and gives the export's bits.
TEST(EngineThreads, KernelChangesDuringCallsOnOneContext)
{
    const std::vector<Call> calls = race_calls();
    ASSERT_GE(calls.back().samples(), 3 * 32768);
    veltrane_context *ctx = veltrane_context_create(3);
    ASSERT_NE(ctx, nullptr);
    constexpr int kCallsPerThread = 20000;
    std::atomic<int> callers{2}, failures{0}, set_errors{0};
    std::atomic<long> sets{0};
    std::thread setter([&] {
        const int kernels[] = {VELTRANE_KERNEL_SCALAR, VELTRANE_KERNEL_AVX2, VELTRANE_KERNEL_SSE2,
                               VELTRANE_KERNEL_AVX512};
        for (int k = 0; callers.load() > 0; k = (k + 1) % 4) {
            const int rc = veltrane_context_set_kernel(ctx, kernels[k]);
            if (rc != VELTRANE_OK && rc != VELTRANE_ERROR_UNSUPPORTED)
                set_errors.fetch_add(1);
            sets.fetch_add(1, std::memory_order_relaxed);
        }
    });
    auto caller = [&](int offset) {
        std::vector<float> out;
        for (int n = 0; n < kCallsPerThread; ++n) {
            // The large call now and then only: the small ones race most.
            const std::size_t c = n % 64 == 63 ? calls.size() - 1
                                               : static_cast<std::size_t>(n + offset) % (calls.size() - 1);
            const int rc = calls[c].run(ctx, out);
            if (rc != VELTRANE_OK || !calls[c].same_bits(out)) {
                if (failures.fetch_add(1) < 5)
                    ADD_FAILURE() << "call " << n << " of case " << c << ": code " << rc
                                  << (rc == VELTRANE_OK ? ", bits differ from the export" : "");
            }
        }
        callers.fetch_sub(1);
    };
    std::thread first(caller, 0), second(caller, 3);
    first.join();
    second.join();
    setter.join();
    veltrane_context_destroy(ctx);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(set_errors.load(), 0);
    EXPECT_GT(sets.load(), 0);
}

#if HAVE_FORK

// What the parent's context is doing when the parent forks.
enum class Moment {
    idle,      // its workers asleep
    just_run,  // a call just returned: its workers still spinning
    in_call,   // another thread is inside a call on it
};

// In the child: the parent's context refuses every call with
// VELTRANE_ERROR_FORK, answers what it is, and is destroyed; a context
// made in the child works.  Returns the exit status (0: all as expected).
int child_checks(veltrane_context *inherited, int threads, const Call &call)
{
    int status = 0;
    std::vector<float> out;
    if (call.run(inherited, out) != VELTRANE_ERROR_FORK) {
        std::fprintf(stderr, "child: a call on the parent's context did not return ERROR_FORK\n");
        status |= 1;
    }
    for (float v : out)
        if (bits_of(v) != kUntouched) {
            std::fprintf(stderr, "child: a refused call wrote its output\n");
            status |= 2;
            break;
        }
    if (veltrane_context_set_kernel(inherited, VELTRANE_KERNEL_SCALAR) != VELTRANE_ERROR_FORK) {
        std::fprintf(stderr, "child: set_kernel on the parent's context did not return ERROR_FORK\n");
        status |= 4;
    }
    if (veltrane_context_threads(inherited) != threads || veltrane_context_kernel(inherited) < 0) {
        std::fprintf(stderr, "child: the parent's context forgot its threads or kernel\n");
        status |= 8;
    }
    veltrane_context_destroy(inherited);
    veltrane_context *own = veltrane_context_create(threads);
    if (!own || call.run(own, out) != VELTRANE_OK || !call.same_bits(out)) {
        std::fprintf(stderr, "child: a context made in the child did not give the export's bits\n");
        status |= 16;
    }
    veltrane_context_destroy(own);
    return status;
}

// Forks at each moment, from contexts of one and of several threads; the
// child must finish (not hang) with every check passed.
TEST(EngineFork, AContextInAForkChildRefusesCallsAndIsDestroyed)
{
    const Call call(VELTRANE_FILTER_BAND_PASS, 30, 8, 80, 3000, true);  // 3 threads' worth
    ASSERT_GE(call.samples(), 3 * 32768);
    struct Case {
        const char *name;
        int threads;
        Moment moment;
    };
    const Case cases[] = {
        {"one thread, idle", 1, Moment::idle},
        {"three threads, idle", 3, Moment::idle},
        {"three threads, just after a call", 3, Moment::just_run},
        {"three threads, inside a call", 3, Moment::in_call},
        {"one thread, inside a call", 1, Moment::in_call},
    };
    // qemu-user aborts in a fork() child of a guest that runs threads (an
    // assertion of its own, before the child's first instruction): under
    // it, only the contexts without workers are tried.
    const bool emulated = std::getenv("VELTRANE_TEST_EMULATOR") != nullptr;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (emulated && (c.threads > 1 || c.moment == Moment::in_call))
            continue;
        veltrane_context *ctx = veltrane_context_create(c.threads);
        ASSERT_NE(ctx, nullptr);
        std::vector<float> out;
        ASSERT_EQ(call.run(ctx, out), VELTRANE_OK);
        ASSERT_TRUE(call.same_bits(out));
        std::atomic<bool> stop{false};
        std::thread busy;
        if (c.moment == Moment::idle)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (c.moment == Moment::in_call)
            busy = std::thread([&] {
                std::vector<float> mine;
                while (!stop.load())
                    call.run(ctx, mine);
            });
        if (c.moment == Moment::in_call)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (c.moment == Moment::just_run)
            call.run(ctx, out);
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0)
            _exit(child_checks(ctx, c.threads, call));
        stop.store(true);
        if (busy.joinable())
            busy.join();

        // The child gets some seconds; one that hangs is killed.
        int status = 0;
        pid_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((done = waitpid(child, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (done == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the child hung";
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "child status " << status;
        }

        // The parent's context goes on.
        ASSERT_EQ(call.run(ctx, out), VELTRANE_OK);
        EXPECT_TRUE(call.same_bits(out));
        veltrane_context_destroy(ctx);
    }
}

#endif

}  // namespace
