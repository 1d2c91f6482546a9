// The context's workers: started, handed jobs, stopped.
#include "pool.h"

#include <cstdlib>
#include <new>

#if defined(__SSE2__) || defined(_M_X64) || defined(_M_IX86)
#  include <emmintrin.h>  // _mm_pause
#endif

static_assert(VELTRANE_POOL_TICKET_BITS >= 1 && VELTRANE_POOL_TICKET_BITS <= 32,
              "a ticket has 1 to 32 bits");
// One word, without a lock, on every target (32-bit x86 and Windows
// included: no 64-bit atomic is needed).
static_assert(std::atomic<unsigned>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the workers' words are lock-free atomics");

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
        ++made_;
        if (!workers_[w].wake.ok() || !workers_[w].thread.start(&Pool::serve, &workers_[w])) {
            stop();
            return false;
        }
        count_ = w + 1;
    }
    return true;
}

// Hands a job to the first `helpers` workers and wakes those asleep.  A
// worker stores asleep before its last look at its ticket, and post()
// stores the ticket before it looks at asleep, each pair split by a
// sequentially consistent fence, so either the worker sees the job or
// post() sees it asleep and sets its event.  Fences rather than
// sequentially consistent stores and loads: the same guarantee, and one
// that emulators keep too (qemu-user lets an AArch64 store-release pass a
// later load-acquire on an x86 host, which lost wake-ups here).
void Pool::post(int helpers)
{
    for (int w = 0; w < helpers; ++w) {
        Worker &worker = workers_[w];
        // Only this thread writes the ticket; the worker has taken the last.
        const unsigned next = (worker.ticket.load(std::memory_order_relaxed) + 1u) & kTicketMask;
        worker.ticket.store(next, std::memory_order_release);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (worker.asleep.load(std::memory_order_relaxed))
            worker.wake.set();
    }
}

void Pool::stop()
{
    stopping_.store(true);
    if (count_ > 0)
        post(count_);
    for (int w = 0; w < count_; ++w)
        workers_[w].thread.join();
    for (int w = 0; w < made_; ++w)
        workers_[w].~Worker();
    std::free(workers_);
    workers_ = nullptr;
    count_ = 0;
    made_ = 0;
}

void Pool::abandon()
{
    std::free(workers_);  // no destructor: a lock inside may be held for ever
    workers_ = nullptr;
    count_ = 0;
    made_ = 0;
}

void Pool::serve(void *self)
{
    Worker &w = *static_cast<Worker *>(self);
    Pool &pool = *w.pool;
    unsigned seen = 0;  // the ticket of the last job taken
    for (;;) {
        unsigned ticket = w.ticket.load(std::memory_order_acquire);
        for (int spin = 0; ticket == seen && spin < kSpins; ++spin) {
            pause();
            ticket = w.ticket.load(std::memory_order_acquire);
        }
        if (ticket == seen) {
            w.asleep.store(1, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            if (w.ticket.load(std::memory_order_relaxed) == seen)
                w.wake.wait();  // a set left from an earlier job only loops once more
            w.asleep.store(0, std::memory_order_relaxed);
            continue;
        }
        seen = ticket;
        if (pool.stopping_.load(std::memory_order_acquire))
            return;
        pool.fn_(pool.arg_);
        if (pool.pending_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            pool.done_.set();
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
    post(helpers);
    fn(arg);
    for (int spin = 0; pending_.load(std::memory_order_acquire) != 0 && spin < kSpins; ++spin)
        pause();
    while (pending_.load(std::memory_order_acquire) != 0)
        done_.wait();  // a set left from an earlier call only loops once more
}

}  // namespace engine
}  // namespace veltrane
