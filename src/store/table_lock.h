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

#include <mutex>
#include <system_error>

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

}  // namespace tarvelo
