#pragma once
// Keeps a message that a peer can cause at will (a bad line, an undecodable frame) from flooding the
// log: a burst passes at once, after that one message per interval, and the next message written
// says how many were held back. The counters in /metrics stay exact; only the log is thinned.
// Not thread safe: each owner calls it from one thread.

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace tarvelo {

class LogRateLimit {
  public:
    static constexpr int kBurst = 5;
    static constexpr double kInterval = 12.0;  // so at most ten messages in the first minute, five after

    // True when a message may be written at `now` (monotonic seconds); the message then ends with
    // suffix(), which names the messages held back since the last one written.
    bool allow(double now) {
        if (!started_) {
            started_ = true;
            last_ = now;
        }
        credit_ += (now - last_) / kInterval;
        if (credit_ > kBurst) credit_ = kBurst;
        last_ = now;
        if (credit_ < 1.0) {
            ++heldBack_;
            return false;
        }
        credit_ -= 1.0;
        reported_ = heldBack_;
        heldBack_ = 0;
        return true;
    }

    // "" or " (3 more not logged)", for the message that allow() let through last.
    std::string suffix() const { return reported_ ? fmt::format(" ({} more not logged)", reported_) : ""; }

  private:
    bool started_ = false;
    double credit_ = kBurst;
    double last_ = 0.0;
    std::uint64_t heldBack_ = 0;
    std::uint64_t reported_ = 0;
};

}  // namespace tarvelo
