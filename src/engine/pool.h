// The context's worker threads: threads - 1 workers kept across calls, that
// a call hands a function to.
#ifndef VELTRANE_POOL_H
#define VELTRANE_POOL_H

#include <atomic>

#include "context_threads.h"

// Bits of a worker's ticket (1 to 32).  A test build makes it small so that
// tickets wrap within a few calls; the pool is correct at any width.
#ifndef VELTRANE_POOL_TICKET_BITS
#  define VELTRANE_POOL_TICKET_BITS 32
#endif

namespace veltrane {
namespace engine {

// Workers wait until run() hands them a function: for a while spinning (a
// call soon after the last one finds them awake), then asleep on an event.
//
// Each worker has a ticket of its own that post() advances when, and only
// when, it hands that worker a job; the worker runs a job whenever its
// ticket differs from the last one it took.  A job is posted to a worker
// only after it has finished the one before (run() waits for every helper),
// so the ticket is never more than one step ahead of the worker, and no
// number of calls, of any mix of helper counts, can bring a ticket back to
// one the worker mistakes for its last: the width only has to tell two
// consecutive values apart.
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
    // In a fork() child, where the workers are not: frees their memory
    // without waiting for them or touching their locks, which a thread of
    // the parent may have held.  The pool then has no workers.
    void abandon();

    static constexpr unsigned kTicketMask =
        VELTRANE_POOL_TICKET_BITS >= 32 ? ~0u : (1u << VELTRANE_POOL_TICKET_BITS) - 1u;

private:
    struct Worker {
        Pool *pool;
        Thread thread;
        Event wake;
        std::atomic<unsigned> ticket{0};  // advanced by post() for each job of this worker
        std::atomic<int> asleep{0};
    };
    static void serve(void *worker);
    void post(int helpers);

    Worker *workers_ = nullptr;
    int made_ = 0;   // constructed
    int count_ = 0;  // started
    std::atomic<bool> stopping_{false};
    void (*fn_)(void *) = nullptr;
    void *arg_ = nullptr;
    std::atomic<int> pending_{0};
    Event done_;
};

}  // namespace engine
}  // namespace veltrane

#endif
