#pragma once
// The store's running flag, shared by every source and loop of one store. Waits on it end at once
// when it is cleared, so a stop never sits out a retry pause.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarvelo {

class RunningFlag {
  public:
    explicit RunningFlag(bool set = true) : set_(set) {}

    bool isSet() const {
        std::lock_guard lk(m_);
        return set_;
    }
    void set() {
        std::lock_guard lk(m_);
        set_ = true;
    }
    void clear() {
        {
            std::lock_guard lk(m_);
            set_ = false;
        }
        cv_.notify_all();
    }
    // Sleeps for `d` unless the flag is cleared first. Returns whether the flag is still set.
    template <typename Rep, typename Period>
    bool sleepWhileSet(std::chrono::duration<Rep, Period> d) const {
        std::unique_lock lk(m_);
        cv_.wait_for(lk, d, [this] { return !set_; });
        return set_;
    }

  private:
    mutable std::mutex m_;
    mutable std::condition_variable cv_;
    bool set_;
};

}  // namespace tarvelo
