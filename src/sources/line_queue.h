#pragma once
// The hand-over between a source's reader thread and the store's parse thread: bounded, never
// blocks. A ring for one producer thread and one consumer thread at a time (the source's reader, or
// the MQTT client's network thread, pushes; the store's parse thread pops), so neither side takes a
// lock; size() may be read from any thread.

#include <atomic>
#include <cstddef>
#include <new>
#include <string>
#include <vector>

namespace tarvelo {

class LineQueue {
  public:
    static constexpr std::size_t kDefaultCapacity = 10'000;
    explicit LineQueue(std::size_t capacity = kDefaultCapacity) : capacity_(capacity), slots_(capacity + 1) {}
    LineQueue(const LineQueue&) = delete;
    LineQueue& operator=(const LineQueue&) = delete;

    // False when the queue is full; the line is then not taken. Producer side only.
    bool tryPush(std::string line) {
        const std::size_t t = tail_.load(std::memory_order_relaxed);
        const std::size_t next = advance(t);
        if (next == headSeen_) {
            headSeen_ = head_.load(std::memory_order_acquire);
            if (next == headSeen_) return false;
        }
        slots_[t] = std::move(line);
        tail_.store(next, std::memory_order_release);
        return true;
    }
    // Consumer side only.
    bool tryPop(std::string& out) {
        const std::size_t h = head_.load(std::memory_order_relaxed);
        if (h == tailSeen_) {
            tailSeen_ = tail_.load(std::memory_order_acquire);
            if (h == tailSeen_) return false;
        }
        // Leaves the slot empty, so a drained queue holds no line memory.
        out = std::string(std::move(slots_[h]));
        head_.store(advance(h), std::memory_order_release);
        return true;
    }
    std::size_t size() const {
        const std::size_t h = head_.load(std::memory_order_acquire);
        const std::size_t t = tail_.load(std::memory_order_acquire);
        return t >= h ? t - h : t + slots_.size() - h;
    }
    std::size_t capacity() const { return capacity_; }

  private:
    std::size_t advance(std::size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }

    static constexpr std::size_t kLine = 64;
    const std::size_t capacity_;
    std::vector<std::string> slots_;
    // Producer's line: where it writes next, and the consumer position it last saw.
    alignas(kLine) std::atomic<std::size_t> tail_{0};
    std::size_t headSeen_ = 0;
    // Consumer's line.
    alignas(kLine) std::atomic<std::size_t> head_{0};
    std::size_t tailSeen_ = 0;
    char pad_[kLine - sizeof(std::atomic<std::size_t>) - sizeof(std::size_t)];
};

}  // namespace tarvelo
