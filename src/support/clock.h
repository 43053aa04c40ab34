#pragma once
// Time as the program reads it. Code that expires, retries or stamps takes a Clock so tests can move
// time instead of waiting for it.

#include <atomic>
#include <chrono>

namespace tarvelo {

class Clock {
  public:
    virtual ~Clock() = default;
    // Wall-clock seconds since the epoch, with fraction.
    virtual double wallNow() const = 0;
    // Monotonic seconds, for measuring durations.
    virtual double monotonicNow() const = 0;
};

class SystemClock final : public Clock {
  public:
    double wallNow() const override {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }
    double monotonicNow() const override {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }
    // Never destroyed: threads that outlive main (the log writer) still read the time during exit.
    static const SystemClock& instance() {
        static const SystemClock* const clock = new SystemClock;
        return *clock;
    }
};

// A clock that moves only when told to; both readings advance together.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(double wall = 1'700'000'000.0, double mono = 1000.0) : wall_(wall), mono_(mono) {}
    double wallNow() const override { return wall_.load(); }
    double monotonicNow() const override { return mono_.load(); }
    void advance(double seconds) {
        wall_.store(wall_.load() + seconds);
        mono_.store(mono_.load() + seconds);
    }
    void setWall(double wall) { wall_.store(wall); }

  private:
    std::atomic<double> wall_;
    std::atomic<double> mono_;
};

}  // namespace tarvelo
