#pragma once
// The traffic store's lock over its whole table: shared by the merges that each keep to objects
// of their own shards, exclusive for everything that reaches across objects (new objects, drones,
// expiry, the memory budget, the queries).
//
// Neither side may starve the other: merges take it shared again and again, and queries or expiry
// passes may ask for it exclusively as often. Everyone passes a turnstile first; an exclusive
// holder keeps it closed until it has the lock, so shared holders that come after it wait behind
// it, and shared ones waiting before it go first.

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

namespace tarvelo {

class TableLock {
  public:
    TableLock() {
        if (const int made = pthread_rwlock_init(&lock_, nullptr); made != 0)
            throw std::system_error(made, std::generic_category(), "store lock");
    }
    ~TableLock() { pthread_rwlock_destroy(&lock_); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    void lock() {
        std::lock_guard turn(turnstile_);
        pthread_rwlock_wrlock(&lock_);
    }
    void unlock() { pthread_rwlock_unlock(&lock_); }
    void lock_shared() {
        { std::lock_guard turn(turnstile_); }
        pthread_rwlock_rdlock(&lock_);
    }
    void unlock_shared() { pthread_rwlock_unlock(&lock_); }

  private:
    std::mutex turnstile_;
    pthread_rwlock_t lock_;
};

// Tells the core this is a spin-wait: it saves power and leaves the other hardware thread the pipeline.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// A lock held for a few microseconds at a time (a shard's records of one batch, their track
// points): a writer that finds it taken spins a while before it yields, as going to sleep and being
// woken costs more than the wait. Many writers meet at these locks many times a second.
class BriefLock {
  public:
    void lock() {
        for (int spins = 0; !tryLock(); ++spins) {
            if (spins < kSpins)
                cpuRelax();
            else
                std::this_thread::yield();
        }
    }
    void unlock() { taken_.store(false, std::memory_order_release); }

  private:
    static constexpr int kSpins = 256;
    bool tryLock() {
        return !taken_.load(std::memory_order_relaxed) && !taken_.exchange(true, std::memory_order_acquire);
    }
    std::atomic<bool> taken_{false};
};

}  // namespace tarvelo
