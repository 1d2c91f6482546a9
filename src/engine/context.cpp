// Contexts: their workers, their kernel, and what the CPU offers.
#include "context.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_IX86)
#  include <emmintrin.h>  // _mm_pause
#endif

#include "veltrane_engine.h"

namespace veltrane {
namespace engine {

namespace {

// Waits spinning this many times (a pause each, about 20 ns on the
// processors measured: some 40 us) before sleeping.
constexpr int kSpins = 2000;

inline void pause()
{
#if defined(__SSE2__) || defined(_M_X64) || defined(_M_IX86)
    _mm_pause();
#endif
}

}  // namespace

bool Pool::start(int workers)
{
    if (workers <= 0 || !done_.ok())
        return workers == 0 && done_.ok();
    // malloc and placement new, not new[]: the library uses nothing of
    // the C++ runtime that can throw (which would bring in its exception
    // support, and on Windows the compiler's thread DLL with it).
    workers_ = static_cast<Worker *>(std::malloc(sizeof(Worker) * static_cast<std::size_t>(workers)));
    if (!workers_)
        return false;
    for (int w = 0; w < workers; ++w) {
        new (&workers_[w]) Worker();
        workers_[w].pool = this;
        workers_[w].index = w;
        ++made_;
        if (!workers_[w].wake.ok() || !workers_[w].thread.start(&Pool::serve, &workers_[w])) {
            stop();
            return false;
        }
        count_ = w + 1;
    }
    return true;
}

// Publishes a job for the first `helpers` workers and wakes those asleep.
// A worker stores asleep before its last look at job_, and post() stores
// job_ before it looks at asleep (both sequentially consistent), so either
// the worker sees the job or post() sees it asleep and sets its event.
void Pool::post(unsigned helpers)
{
    const unsigned generation = (job_.load(std::memory_order_relaxed) >> kHelperBits) + 1;
    job_.store(generation << kHelperBits | helpers, std::memory_order_seq_cst);
    for (unsigned w = 0; w < helpers; ++w)
        if (workers_[w].asleep.load(std::memory_order_seq_cst))
            workers_[w].wake.set();
}

void Pool::stop()
{
    stopping_.store(true);
    if (count_ > 0)
        post(static_cast<unsigned>(count_));
    for (int w = 0; w < count_; ++w)
        workers_[w].thread.join();
    for (int w = 0; w < made_; ++w)
        workers_[w].~Worker();
    std::free(workers_);
    workers_ = nullptr;
    count_ = 0;
    made_ = 0;
}

void Pool::serve(void *self)
{
    Worker &w = *static_cast<Worker *>(self);
    Pool &pool = *w.pool;
    unsigned seen = 0;
    for (;;) {
        unsigned job = pool.job_.load(std::memory_order_acquire);
        for (int spin = 0; job == seen && spin < kSpins; ++spin) {
            pause();
            job = pool.job_.load(std::memory_order_acquire);
        }
        if (job == seen) {
            w.asleep.store(1, std::memory_order_seq_cst);
            if (pool.job_.load(std::memory_order_seq_cst) == seen)
                w.wake.wait();  // a set left from an earlier job only loops once more
            w.asleep.store(0, std::memory_order_relaxed);
            continue;
        }
        seen = job;
        if (pool.stopping_.load(std::memory_order_acquire))
            return;
        if (static_cast<unsigned>(w.index) < (job & ((1u << kHelperBits) - 1))) {
            pool.fn_(pool.arg_);
            if (pool.pending_.fetch_sub(1, std::memory_order_acq_rel) == 1)
                pool.done_.set();
        }
    }
}

void Pool::run(int helpers, void (*fn)(void *), void *arg)
{
    if (helpers <= 0) {
        fn(arg);
        return;
    }
    fn_ = fn;
    arg_ = arg;
    pending_.store(helpers, std::memory_order_relaxed);
    post(static_cast<unsigned>(helpers));
    fn(arg);
    for (int spin = 0; pending_.load(std::memory_order_acquire) != 0 && spin < kSpins; ++spin)
        pause();
    while (pending_.load(std::memory_order_acquire) != 0)
        done_.wait();  // a set left from an earlier call only loops once more
}

template <class T>
Scratch<T>::~Scratch()
{
    std::free(data_);
}

template <class T>
T *Scratch<T>::get(std::size_t n)
{
    if (n > size_) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            return nullptr;
        T *grown = static_cast<T *>(std::realloc(data_, n * sizeof(T)));
        if (!grown)
            return nullptr;
        data_ = grown;
        size_ = n;
    }
    return data_;
}

template class Scratch<Poles>;
template class Scratch<int>;

namespace {

#if VELTRANE_ENGINE_SIMD
bool cpu_has(int kernel)
{
    __builtin_cpu_init();
    switch (kernel) {
    case VELTRANE_KERNEL_SCALAR: return true;
    case VELTRANE_KERNEL_SSE2: return __builtin_cpu_supports("sse2");
    // GCC's check includes the operating system's support of the YMM state.
    case VELTRANE_KERNEL_AVX2: return __builtin_cpu_supports("avx2");
    default: return false;
    }
}
#else
bool cpu_has(int kernel) { return kernel == VELTRANE_KERNEL_SCALAR; }
#endif

int fastest_kernel()
{
    if (cpu_has(VELTRANE_KERNEL_AVX2))
        return VELTRANE_KERNEL_AVX2;
    if (cpu_has(VELTRANE_KERNEL_SSE2))
        return VELTRANE_KERNEL_SSE2;
    return VELTRANE_KERNEL_SCALAR;
}

bool known_kernel(int kernel)
{
    return kernel >= VELTRANE_KERNEL_AUTO && kernel <= VELTRANE_KERNEL_AVX2;
}

// The kernel VELTRANE_KERNEL names: AUTO when it is unset or empty, -1
// when it names none.
int kernel_from_environment()
{
    const char *name = std::getenv("VELTRANE_KERNEL");
    if (!name || !*name)
        return VELTRANE_KERNEL_AUTO;
    for (int k = VELTRANE_KERNEL_AUTO; k <= VELTRANE_KERNEL_AVX2; ++k)
        if (std::strcmp(name, veltrane_kernel_name(k)) == 0)
            return k;
    return -1;
}

// Upper bound on threads a context starts, against absurd requests.
constexpr int kMaxThreads = 1024;

}  // namespace

batch::KernelFn kernel_function(int kernel)
{
#if VELTRANE_ENGINE_SIMD
    if (kernel == VELTRANE_KERNEL_AVX2)
        return &batch::run_avx2;
    if (kernel == VELTRANE_KERNEL_SSE2)
        return &batch::run_sse2;
#endif
    (void)kernel;
    return nullptr;
}

}  // namespace engine
}  // namespace veltrane

using namespace veltrane::engine;

extern "C" VELTRANE_ENGINE_API veltrane_context *VELTRANE_ENGINE_CALL
veltrane_context_create(int threads)
{
    int kernel = kernel_from_environment();
    if (kernel == VELTRANE_KERNEL_AUTO)
        kernel = fastest_kernel();
    if (kernel < 0 || !cpu_has(kernel))
        return nullptr;
    if (threads <= 0)
        threads = processors_online();
    if (threads <= 0)
        threads = 1;
    if (threads > kMaxThreads)
        threads = kMaxThreads;
    void *memory = std::malloc(sizeof(veltrane_context));
    if (!memory)
        return nullptr;
    veltrane_context *ctx = new (memory) veltrane_context();
    ctx->threads = threads;
    ctx->kernel.store(kernel);
    if (!ctx->pool.start(threads - 1)) {
        veltrane_context_destroy(ctx);
        return nullptr;
    }
    return ctx;
}

extern "C" VELTRANE_ENGINE_API void VELTRANE_ENGINE_CALL veltrane_context_destroy(veltrane_context *ctx)
{
    if (!ctx)
        return;
    ctx->~veltrane_context();
    std::free(ctx);
}

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL
veltrane_context_threads(const veltrane_context *ctx)
{
    return ctx ? ctx->threads : 0;
}

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL
veltrane_context_set_kernel(veltrane_context *ctx, int kernel)
{
    if (!ctx)
        return VELTRANE_ERROR_ARGUMENT;
    if (!known_kernel(kernel))
        return VELTRANE_ERROR_KERNEL;
    if (kernel == VELTRANE_KERNEL_AUTO)
        kernel = fastest_kernel();
    if (!cpu_has(kernel))
        return VELTRANE_ERROR_UNSUPPORTED;
    ctx->kernel.store(kernel);
    return VELTRANE_OK;
}

extern "C" VELTRANE_ENGINE_API int VELTRANE_ENGINE_CALL
veltrane_context_kernel(const veltrane_context *ctx)
{
    return ctx ? ctx->kernel.load() : VELTRANE_ERROR_ARGUMENT;
}

extern "C" VELTRANE_ENGINE_API const char *VELTRANE_ENGINE_CALL veltrane_kernel_name(int kernel)
{
    switch (kernel) {
    case VELTRANE_KERNEL_AUTO: return "auto";
    case VELTRANE_KERNEL_SCALAR: return "scalar";
    case VELTRANE_KERNEL_SSE2: return "sse2";
    case VELTRANE_KERNEL_AVX2: return "avx2";
    default: return nullptr;
    }
}

extern "C" VELTRANE_ENGINE_API const char *VELTRANE_ENGINE_CALL veltrane_error_string(int code)
{
    switch (code) {
    case VELTRANE_OK: return "no error";
    case VELTRANE_ERROR_ARGUMENT: return "a required pointer is null, or a single filter "
                                         "was given a smoothing period";
    case VELTRANE_ERROR_FILTER: return "unknown filter";
    case VELTRANE_ERROR_LAYOUT: return "the output strides place two outputs on one element, "
                                       "the output is the input in another layout, or the "
                                       "strides describe more than PTRDIFF_MAX bytes";
    case VELTRANE_ERROR_FIRST: return "a series starts at a negative index";
    case VELTRANE_ERROR_KERNEL: return "unknown kernel";
    case VELTRANE_ERROR_UNSUPPORTED: return "the CPU lacks this kernel";
    case VELTRANE_ERROR_MEMORY: return "out of memory";
    case VELTRANE_ERROR_STATE: return "not a state made by veltrane_state_init or restore";
    case VELTRANE_ERROR_SIZE: return "a snapshot buffer of the wrong size";
    case VELTRANE_ERROR_MAGIC: return "not a snapshot";
    case VELTRANE_ERROR_VERSION: return "a snapshot layout this library does not read";
    case VELTRANE_ERROR_SNAPSHOT: return "a snapshot with fields that no series produces";
    default: return "unknown error code";
    }
}
