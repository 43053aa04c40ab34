#pragma once
// The hand-over between a source's reader thread and the store's parse thread: bounded, never blocks.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace tarvelo {

class LineQueue {
  public:
    static constexpr std::size_t kDefaultCapacity = 10'000;
    explicit LineQueue(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    // False when the queue is full; the line is then not taken.
    bool tryPush(std::string line) {
        std::lock_guard lk(m_);
        if (q_.size() >= capacity_) return false;
        q_.push_back(std::move(line));
        return true;
    }
    bool tryPop(std::string& out) {
        std::lock_guard lk(m_);
        if (q_.empty()) return false;
        out = std::move(q_.front());
        q_.pop_front();
        return true;
    }
    std::size_t size() const {
        std::lock_guard lk(m_);
        return q_.size();
    }
    std::size_t capacity() const { return capacity_; }

  private:
    const std::size_t capacity_;
    mutable std::mutex m_;
    std::deque<std::string> q_;
};

}  // namespace tarvelo
