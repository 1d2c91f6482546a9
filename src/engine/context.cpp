// Contexts: their kernel, the process they belong to, and what the CPU offers.
#include "context.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "veltrane_engine.h"

#if VELTRANE_ENGINE_AVX512
#include <cpuid.h>
#endif

namespace veltrane {
namespace engine {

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

#if VELTRANE_ENGINE_AVX512
// AVX-512F and VL in the CPU, and the operating system saving the state
// they use: XCR0 bits 1 and 2 (XMM, YMM) and 5, 6, 7 (the opmask registers,
// the upper halves of ZMM0-15, ZMM16-31), as XGETBV reads it once CPUID
// has shown OSXSAVE.
bool avx512_usable()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 27)))  // OSXSAVE
        return false;
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    constexpr unsigned kZmmState = 0xE6;  // 0b1110'0110: bits 1, 2, 5, 6, 7
    if ((lo & kZmmState) != kZmmState)
        return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    constexpr unsigned kF = 1u << 16, kVL = 1u << 31;  // CPUID.7.0:EBX
    return (b & kF) && (b & kVL);
}
#endif

#if VELTRANE_ENGINE_SIMD
bool cpu_has(int kernel)
{
    __builtin_cpu_init();
    switch (kernel) {
    case VELTRANE_KERNEL_SCALAR: return true;
    case VELTRANE_KERNEL_SSE2: return __builtin_cpu_supports("sse2");
    // GCC's check includes the operating system's support of the YMM state.
    case VELTRANE_KERNEL_AVX2: return __builtin_cpu_supports("avx2");
#if VELTRANE_ENGINE_AVX512
    case VELTRANE_KERNEL_AVX512: return avx512_usable();
#endif
    default: return false;
    }
}
#elif VELTRANE_ENGINE_SIMD128
// A module built with simd128 runs only on engines that have it (one
// without refuses the whole module): its kernel is always there.
bool cpu_has(int kernel) { return kernel == VELTRANE_KERNEL_SCALAR || kernel == VELTRANE_KERNEL_SIMD128; }
#else
bool cpu_has(int kernel) { return kernel == VELTRANE_KERNEL_SCALAR; }
#endif

int fastest_kernel()
{
    if (cpu_has(VELTRANE_KERNEL_SIMD128))
        return VELTRANE_KERNEL_SIMD128;
    if (cpu_has(VELTRANE_KERNEL_AVX512))
        return VELTRANE_KERNEL_AVX512;
    if (cpu_has(VELTRANE_KERNEL_AVX2))
        return VELTRANE_KERNEL_AVX2;
    if (cpu_has(VELTRANE_KERNEL_SSE2))
        return VELTRANE_KERNEL_SSE2;
    return VELTRANE_KERNEL_SCALAR;
}

bool known_kernel(int kernel)
{
    return kernel >= VELTRANE_KERNEL_AUTO && kernel <= VELTRANE_KERNEL_SIMD128;
}

// The kernel VELTRANE_KERNEL names: AUTO when it is unset or empty, -1
// when it names none.
int kernel_from_environment()
{
#if VELTRANE_ENGINE_NO_THREADS
    // WebAssembly: no environment (reading one would import it from the
    // host); the caller forces a kernel through the context.
    return VELTRANE_KERNEL_AUTO;
#else
    const char *name = std::getenv("VELTRANE_KERNEL");
    if (!name || !*name)
        return VELTRANE_KERNEL_AUTO;
    for (int k = VELTRANE_KERNEL_AUTO; k <= VELTRANE_KERNEL_SIMD128; ++k)
        if (std::strcmp(name, veltrane_kernel_name(k)) == 0)
            return k;
    return -1;
#endif
}

// Upper bound on threads a context starts, against absurd requests.
constexpr int kMaxThreads = 1024;

#if !defined(_WIN32) && !VELTRANE_ENGINE_NO_THREADS
// One more in each fork() child, counted by the handler below before the
// child returns from fork(): the child alone runs then, and the count is
// one atomic word.
std::atomic<unsigned> forks{0};

void count_fork() { forks.fetch_add(1, std::memory_order_relaxed); }
#endif

// Registers the fork handler, once for the process; false if it could not
// be.  (A library unloaded by dlclose takes its handler with it.)
bool watch_forks()
{
#if defined(_WIN32) || VELTRANE_ENGINE_NO_THREADS
    return true;  // no fork()
#else
    static const bool watching = pthread_atfork(nullptr, nullptr, &count_fork) == 0;
    return watching;
#endif
}

}  // namespace

unsigned forks_seen()
{
#if defined(_WIN32) || VELTRANE_ENGINE_NO_THREADS
    return 0;
#else
    return forks.load(std::memory_order_relaxed);
#endif
}

}  // namespace engine

int batch::task_lanes(KernelFn kernel)
{
#if VELTRANE_ENGINE_AVX512
    if (kernel == &run_avx512)
        return kLanes;
#endif
    (void)kernel;
    return kNarrowLanes;
}

namespace engine {

batch::KernelFn kernel_function(int kernel)
{
#if VELTRANE_ENGINE_AVX512
    if (kernel == VELTRANE_KERNEL_AVX512)
        return &batch::run_avx512;
#endif
#if VELTRANE_ENGINE_SIMD128
    if (kernel == VELTRANE_KERNEL_SIMD128)
        return &batch::run_simd128;
#endif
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
    if (kernel < 0 || !cpu_has(kernel) || !watch_forks())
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
    ctx->forks = forks_seen();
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
    if (forked(ctx)) {
        // A fork() child: the workers are the parent's.  The tables are
        // freed; the locks and events are left as they are, not destroyed
        // (one may be held, or waited on, by a thread that is not here).
        ctx->poles.~Scratch();
        ctx->order.~Scratch();
        ctx->pool.abandon();
        std::free(ctx);
        return;
    }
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
    if (forked(ctx))
        return VELTRANE_ERROR_FORK;  // before the lock, which a parent's thread may have held
    if (!known_kernel(kernel))
        return VELTRANE_ERROR_KERNEL;
    if (kernel == VELTRANE_KERNEL_AUTO)
        kernel = fastest_kernel();
    if (!cpu_has(kernel))
        return VELTRANE_ERROR_UNSUPPORTED;
    // Under the call lock: between two calls, never during one.
    const Lock hold(ctx->call);
    ctx->kernel.store(kernel, std::memory_order_relaxed);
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
    case VELTRANE_KERNEL_AVX512: return "avx512";
    case VELTRANE_KERNEL_SIMD128: return "simd128";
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
    case VELTRANE_ERROR_CHECKSUM: return "a snapshot whose CRC does not match its bytes";
    case VELTRANE_ERROR_MISMATCH: return "a snapshot of another filter or period than expected";
    case VELTRANE_ERROR_FORK: return "a context made by the parent process, used in a fork() "
                                     "child, where its worker threads are not";
    default: return "unknown error code";
    }
}
