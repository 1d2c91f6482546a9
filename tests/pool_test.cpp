// The context's workers, built with tickets of VELTRANE_POOL_TICKET_BITS
// bits (1 in this test build), so that every worker's ticket wraps within
// a couple of calls.  Every mix of helper counts, in every order, with the
// workers awake or asleep in between: each call must run its function on
// the caller and on exactly its helpers, each on a thread of its own, and
// return.  A pool whose job words repeat after 2^bits posts (a shared
// generation count) hangs here: a worker left asleep through the wrap
// takes the next job for the last it saw.  A call that does not return
// for 20 s fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pool.h"

namespace {

using veltrane::engine::Pool;

// A call: its helper count, and how long the caller waits after it (long
// enough for the workers to stop spinning and sleep, or not at all).
struct Step {
    int helpers;
    bool pause;
};

constexpr int kMaxThreads = 8;

// What the threads of one call record.
struct Record {
    std::atomic<int> runs{0};
    std::thread::id ids[kMaxThreads];
};

void note(void *arg)
{
    Record &r = *static_cast<Record *>(arg);
    const int i = r.runs.fetch_add(1);
    if (i < kMaxThreads)
        r.ids[i] = std::this_thread::get_id();
}

// The steps on a pool of `workers`, on a thread of its own: "" when every
// call ran on 1 + helpers distinct threads and returned, else what went
// wrong.  A call that hangs leaves its thread behind (detached, blocked).
std::string run_steps(int workers, const std::vector<Step> &steps)
{
    std::promise<std::string> result;
    std::future<std::string> done = result.get_future();
    // Calls returned; shared with a runner that may outlive this function.
    const std::shared_ptr<std::atomic<int>> returned = std::make_shared<std::atomic<int>>(0);
    std::thread runner([workers, steps, returned](std::promise<std::string> promise) {
        Pool pool;
        if (!pool.start(workers)) {
            promise.set_value("the workers did not start");
            return;
        }
        for (const Step &s : steps) {
            Record r;
            pool.run(s.helpers, &note, &r);
            const int runs = r.runs.load();
            std::thread::id *end = r.ids + std::min(runs, kMaxThreads);
            std::sort(r.ids, end);
            if (runs != 1 + s.helpers || std::adjacent_find(r.ids, end) != end) {
                promise.set_value("call " + std::to_string(returned->load()) + " with " +
                                  std::to_string(s.helpers) + " helpers ran on " +
                                  std::to_string(runs) + " threads, or one twice");
                return;
            }
            returned->fetch_add(1);
            if (s.pause)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        promise.set_value("");
    }, std::move(result));
    // A hang is a call that does not return for 20 s; a slow machine (an
    // emulator, a loaded host) only makes the calls take longer.
    int at = returned->load();
    auto progress = std::chrono::steady_clock::now();
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        const int now = returned->load();
        if (now != at) {
            at = now;
            progress = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - progress > std::chrono::seconds(20)) {
            break;
        }
    }
    if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        runner.detach();
        return "call " + std::to_string(at) + " of " + std::to_string(steps.size()) + " (" +
               std::to_string(steps[static_cast<std::size_t>(at)].helpers) +
               " helpers) never returned";
    }
    runner.join();
    return done.get();
}

// For every pool of 1 to 4 workers and every pair of helper counts a != b:
// a call of b helpers, the workers left to fall asleep, n calls of a (n up
// to twice the ticket's period and more, back to back or with the workers
// asleep between them), then b again.  With a < b, workers a .. b-1 sleep
// through the n calls: the case that hung after 2^21 - 1 calls of one
// helper and a call of two.
TEST(PoolThreads, TicketsWrapUnderEveryMixOfHelperCounts)
{
    const int period = 1 << VELTRANE_POOL_TICKET_BITS;
    ASSERT_LE(period, 64) << "a test build has tickets of a few bits";
    for (int workers = 1; workers <= 4; ++workers)
        for (int a = 0; a <= workers; ++a)
            for (int b = 0; b <= workers; ++b) {
                if (a == b)
                    continue;
                for (bool asleep_between : {false, true}) {
                    std::vector<Step> steps;
                    for (int n = 0; n <= 2 * period + 1; ++n) {
                        steps.push_back({b, true});
                        for (int k = 0; k < n; ++k)
                            steps.push_back({a, asleep_between});
                        steps.push_back({b, false});
                    }
                    const std::string fault = run_steps(workers, steps);
                    ASSERT_EQ(fault, "") << workers << " workers, " << b << " then " << a
                                         << (asleep_between ? ", asleep between" : "");
                }
            }
}

// Random helper counts and pauses on 3 and 7 workers.
TEST(PoolThreads, RandomMixesOfHelperCounts)
{
    std::mt19937 rng(2026);
    for (int workers : {3, 7}) {
        std::vector<Step> steps;
        for (int i = 0; i < 3000; ++i)
            steps.push_back({static_cast<int>(rng() % static_cast<unsigned>(workers + 1)),
                             rng() % 16 == 0});
        EXPECT_EQ(run_steps(workers, steps), "") << workers << " workers";
    }
}

}  // namespace
