// The context of the batch calls: worker threads kept across calls, the
// kernel, and the tables of a call (poles, series order), kept for reuse.
#ifndef VELTRANE_CONTEXT_H
#define VELTRANE_CONTEXT_H

#include <atomic>
#include <cstddef>

#include "batch_lanes.h"
#include "coefficients.h"
#include "context_threads.h"

namespace veltrane {
namespace engine {

// threads - 1 workers that wait until run() hands them a function: for a
// while spinning (a call soon after the last one finds them awake), then
// asleep on an event.
class Pool {
public:
    Pool() = default;
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;
    ~Pool() { stop(); }

    bool start(int workers);
    void stop();
    int workers() const { return count_; }
    // fn(arg) on the caller's thread and on `helpers` workers (<= workers()),
    // back when every one of them has returned.
    void run(int helpers, void (*fn)(void *), void *arg);

    // A job is one word: a generation count above the number of workers it
    // takes (below 2^kHelperBits, as threads are at most 1,024).
    static constexpr int kHelperBits = 11;

private:
    struct Worker {
        Pool *pool;
        int index;
        Thread thread;
        Event wake;
        std::atomic<int> asleep{0};
    };
    static void serve(void *worker);
    void post(unsigned helpers);

    Worker *workers_ = nullptr;
    int made_ = 0;   // constructed
    int count_ = 0;  // started
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> job_{0};
    void (*fn_)(void *) = nullptr;
    void *arg_ = nullptr;
    std::atomic<int> pending_{0};
    Event done_;
};

// Tables that grow to the largest call seen.
template <class T>
class Scratch {
public:
    Scratch() = default;
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch();
    T *get(std::size_t n);  // null if out of memory

private:
    T *data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace engine
}  // namespace veltrane

struct veltrane_context {
    int threads;
    std::atomic<int> kernel;  // VELTRANE_KERNEL_SCALAR, _SSE2 or _AVX2
    veltrane::engine::Mutex call;  // one call at a time
    veltrane::engine::Pool pool;
    veltrane::engine::Scratch<veltrane::Poles> poles;
    veltrane::engine::Scratch<int> order;
};

namespace veltrane {
namespace engine {

// The SIMD kernel of a VELTRANE_KERNEL_* value, null for the scalar one.
batch::KernelFn kernel_function(int kernel);

}  // namespace engine
}  // namespace veltrane

#endif
