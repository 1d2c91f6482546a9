// Threads, locks and wake-ups for the context's workers: POSIX threads and
// the C++ standard library's locks on most systems, the Win32 API on
// Windows, where the compiler's thread library would be a DLL of its own
// (or missing).  (std::thread would export its type information from the
// library, and reports failure by exception.)  WebAssembly without its
// threads proposal (VELTRANE_ENGINE_NO_THREADS) has one thread: a context
// there has no workers, its calls run on the calling thread, and a lock
// has nothing to wait for.
#ifndef VELTRANE_CONTEXT_THREADS_H
#define VELTRANE_CONTEXT_THREADS_H

#if defined(__wasm__) && !defined(__wasm_atomics__)
#  define VELTRANE_ENGINE_NO_THREADS 1
#endif

#if defined(_WIN32)
#  include <windows.h>
#elif VELTRANE_ENGINE_NO_THREADS
#else
#  include <pthread.h>
#  include <sched.h>
#  include <unistd.h>

#  include <condition_variable>
#  include <mutex>
#endif

namespace veltrane {
namespace engine {

#if defined(_WIN32)

class Mutex {
public:
    Mutex() { InitializeSRWLock(&lock_); }
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK lock_;
};

// Set once, wakes one wait, then is clear again (an auto-reset event).
class Event {
public:
    Event() : handle_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~Event()
    {
        if (handle_)
            CloseHandle(handle_);
    }
    bool ok() const { return handle_ != nullptr; }
    void set() { SetEvent(handle_); }
    void wait() { WaitForSingleObject(handle_, INFINITE); }

private:
    HANDLE handle_;
};

class Thread {
public:
    bool start(void (*fn)(void *), void *arg)
    {
        fn_ = fn;
        arg_ = arg;
        handle_ = CreateThread(nullptr, 0, &Thread::entry, this, 0, nullptr);
        return handle_ != nullptr;
    }
    void join()
    {
        WaitForSingleObject(handle_, INFINITE);
        CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    static DWORD WINAPI entry(LPVOID self)
    {
        Thread *t = static_cast<Thread *>(self);
        t->fn_(t->arg_);
        return 0;
    }
    HANDLE handle_ = nullptr;
    void (*fn_)(void *) = nullptr;
    void *arg_ = nullptr;
};

inline int processors_online()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<int>(info.dwNumberOfProcessors);
}

#elif VELTRANE_ENGINE_NO_THREADS

class Mutex {
public:
    void lock() {}
    void unlock() {}
};

// Never set and never waited on: there are no workers to wake.
class Event {
public:
    bool ok() const { return true; }
    void set() {}
    void wait() {}
};

class Thread {
public:
    bool start(void (*)(void *), void *) { return false; }
    void join() {}
};

inline int processors_online() { return 1; }

#else

class Mutex {
public:
    void lock() { m_.lock(); }
    void unlock() { m_.unlock(); }

private:
    std::mutex m_;
};

class Event {
public:
    bool ok() const { return true; }
    void set()
    {
        {
            std::lock_guard<std::mutex> hold(m_);
            set_ = true;
        }
        cv_.notify_one();
    }
    void wait()
    {
        std::unique_lock<std::mutex> hold(m_);
        cv_.wait(hold, [this] { return set_; });
        set_ = false;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
};

class Thread {
public:
    bool start(void (*fn)(void *), void *arg)
    {
        fn_ = fn;
        arg_ = arg;
        started_ = pthread_create(&thread_, nullptr, &Thread::entry, this) == 0;
        return started_;
    }
    void join()
    {
        if (started_)
            pthread_join(thread_, nullptr);
        started_ = false;
    }

private:
    static void *entry(void *self)
    {
        Thread *t = static_cast<Thread *>(self);
        t->fn_(t->arg_);
        return nullptr;
    }
    pthread_t thread_;
    bool started_ = false;
    void (*fn_)(void *) = nullptr;
    void *arg_ = nullptr;
};

// The processors this process may run on (its affinity mask, as taskset
// sets it), else those online.
inline int processors_online()
{
#  if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
#  endif
    return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

#endif

class Lock {
public:
    explicit Lock(Mutex &m) : m_(m) { m_.lock(); }
    ~Lock() { m_.unlock(); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    Mutex &m_;
};

}  // namespace engine
}  // namespace veltrane

#endif
