// The context of the batch calls: worker threads kept across calls, the
// kernel, and the tables of a call (poles, series order), kept for reuse.
#ifndef VELTRANE_CONTEXT_H
#define VELTRANE_CONTEXT_H

#include <atomic>
#include <cstddef>

#include "batch_lanes.h"
#include "coefficients.h"
#include "context_threads.h"
#include "pool.h"

namespace veltrane {
namespace engine {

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
    unsigned forks;  // forks_seen() when made: another value in a fork() child
    std::atomic<int> kernel;  // VELTRANE_KERNEL_SCALAR, _SSE2 or _AVX2; set under call
    veltrane::engine::Mutex call;  // one call at a time
    veltrane::engine::Pool pool;
    veltrane::engine::Scratch<veltrane::Poles> poles;
    veltrane::engine::Scratch<int> order;
};

namespace veltrane {
namespace engine {

// The SIMD kernel of a VELTRANE_KERNEL_* value, null for the scalar one.
batch::KernelFn kernel_function(int kernel);

// The fork() children this process descends from (0 where there is no
// fork), and whether ctx was made by another process than this one: a
// child, where its workers and the state of its locks are not.
unsigned forks_seen();
inline bool forked(const veltrane_context *ctx) { return ctx->forks != forks_seen(); }

}  // namespace engine
}  // namespace veltrane

#endif
