#pragma once
// The hand-over between a source's reader thread and the store's parse thread: bounded. A ring for
// one producer thread and one consumer thread at a time (the source's reader, or the MQTT client's
// network thread, pushes; the store's parse thread pops), so neither side takes a lock on the way
// of a line; size() may be read from any thread.
//
// A producer whose peer can wait (TCP, a pipe) waits for room instead of dropping, which holds the
// peer back; the consumer is woken early once the queue passes its high-water mark, so that a burst
// is drained at once rather than on the next tick. The lock and condition variables serve only
// those waits. A side that is about to wait raises its flag and then looks at the other side's
// position; the other side moves its position and then looks at the flag. Both are sequentially
// consistent, so at least one of them sees the other, and no wake-up is lost (the waits also time
// out, as a safety net).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace tarvelo {

class LineQueue {
  public:
    static constexpr std::size_t kDefaultCapacity = 10'000;
    explicit LineQueue(std::size_t capacity = kDefaultCapacity)
        : capacity_(capacity),
          highWater_(capacity / 2 > 0 ? capacity / 2 : 1),
          roomMark_(capacity / 2),
          slots_(capacity + 1) {}
    LineQueue(const LineQueue&) = delete;
    LineQueue& operator=(const LineQueue&) = delete;

    // False when the queue is full; the line is then not taken. Producer side only.
    bool tryPush(std::string line) {
        if (!pushFrom(line)) return false;
        nudgeConsumer();
        return true;
    }

    // Queues the line, waiting while the queue is full. Gives up, with the line not taken, once
    // keepGoing() is false; whoever makes it false calls wake() afterwards. Producer side only.
    template <typename KeepGoing>
    bool pushWaiting(std::string line, KeepGoing&& keepGoing) {
        if (!pushFrom(line)) {
            std::unique_lock lk(mutex_);
            while (true) {
                producerWaiting_.store(true);
                if (pushFrom(line)) break;
                if (!keepGoing()) {
                    producerWaiting_.store(false);
                    return false;
                }
                // The time-out is only a safety net: the consumer signals room as it makes it.
                roomFreed_.wait_for(lk, kSafetyNet);
            }
            producerWaiting_.store(false);
        }
        nudgeConsumer();
        return true;
    }

    // Consumer side only.
    bool tryPop(std::string& out) {
        const std::size_t h = head_.load(std::memory_order_relaxed);
        if (h == tailSeen_) {
            tailSeen_ = tail_.load();
            if (h == tailSeen_) return false;
        }
        // Leaves the slot empty, so a drained queue holds no line memory.
        out = std::string(std::move(slots_[h]));
        const std::size_t next = advance(h);
        head_.store(next);
        // At most the true size (the producer may have added since), so no wake-up is missed.
        if (distance(next, tailSeen_) <= roomMark_) {
            // Waking the producer for every freed slot would only bounce it; half the ring is room
            // for a whole burst of reading.
            if (producerWaiting_.load() && distance(next, tail_.load()) <= roomMark_ &&
                producerWaiting_.exchange(false)) {
                std::lock_guard lk(mutex_);
                roomFreed_.notify_one();
            }
        }
        return true;
    }

    // Waits up to `d` for the queue to pass its high-water mark; returns early once keepGoing() is
    // false (and wake() was called). Consumer side only.
    template <typename Rep, typename Period, typename KeepGoing>
    void waitForLines(std::chrono::duration<Rep, Period> d, KeepGoing&& keepGoing) {
        std::unique_lock lk(mutex_);
        consumerWaiting_.store(true);
        linesWaiting_.wait_for(lk, d, [&] { return size() >= highWater_ || !keepGoing(); });
        consumerWaiting_.store(false);
    }

    // Wakes both sides to look at their conditions again (after a stop). Any thread.
    void wake() {
        std::lock_guard lk(mutex_);
        roomFreed_.notify_all();
        linesWaiting_.notify_all();
    }

    std::size_t size() const {
        const std::size_t h = head_.load();
        const std::size_t t = tail_.load();
        return distance(h, t);
    }
    std::size_t capacity() const { return capacity_; }
    // The fill at which a waiting consumer is woken.
    std::size_t highWater() const { return highWater_; }

  private:
    static constexpr std::chrono::milliseconds kSafetyNet{50};

    std::size_t advance(std::size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }

    std::size_t distance(std::size_t from, std::size_t to) const {
        return to >= from ? to - from : to + slots_.size() - from;
    }

    // Moves from `line` only when it is taken.
    bool pushFrom(std::string& line) {
        const std::size_t t = tail_.load(std::memory_order_relaxed);
        const std::size_t next = advance(t);
        if (next == headSeen_) {
            headSeen_ = head_.load();
            if (next == headSeen_) return false;
        }
        slots_[t] = std::move(line);
        tail_.store(next);
        return true;
    }

    // After a push, outside the lock: wakes a waiting consumer once the queue passes high water.
    void nudgeConsumer() {
        const std::size_t t = tail_.load(std::memory_order_relaxed);
        // The position last seen is at most the true one, so this is at least the true size.
        if (distance(headSeen_, t) < highWater_) return;
        headSeen_ = head_.load();
        if (distance(headSeen_, t) < highWater_) return;
        if (consumerWaiting_.load() && consumerWaiting_.exchange(false)) {
            std::lock_guard lk(mutex_);
            linesWaiting_.notify_one();
        }
    }

    static constexpr std::size_t kLine = 64;
    const std::size_t capacity_;
    const std::size_t highWater_;
    const std::size_t roomMark_;
    std::vector<std::string> slots_;
    std::mutex mutex_;
    std::condition_variable roomFreed_;
    std::condition_variable linesWaiting_;
    std::atomic<bool> producerWaiting_{false};
    std::atomic<bool> consumerWaiting_{false};
    // Producer's line: where it writes next, and the consumer position it last saw.
    alignas(kLine) std::atomic<std::size_t> tail_{0};
    std::size_t headSeen_ = 0;
    // Consumer's line.
    alignas(kLine) std::atomic<std::size_t> head_{0};
    std::size_t tailSeen_ = 0;
    char pad_[kLine - sizeof(std::atomic<std::size_t>) - sizeof(std::size_t)];
};

}  // namespace tarvelo
