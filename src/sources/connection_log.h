#pragma once
// Decides which connection events of a source become event-log lines, and keeps the source's
// `connected` and `lastError` in step with them. A lasting outage with an unchanged reason is
// repeated at most once a minute, so a receiver that stays away does not flood the log.

#include <mutex>
#include <optional>
#include <string>

#include "support/clock.h"

namespace tarvelo {

class LineSource;

class ConnectionLog {
  public:
    static constexpr double kRepeatAfter = 60.0;

    ConnectionLog(LineSource& source, std::string name, const Clock& clock = SystemClock::instance());
    ConnectionLog(const ConnectionLog&) = delete;
    ConnectionLog& operator=(const ConnectionLog&) = delete;

    // The connection is up.
    void up();
    // The connection failed or ended; `reason` is the failure's text.
    void down(const std::string& reason);
    // The source closed its connection because it is stopping: no longer connected, nothing logged.
    void closed();

    const std::string& name() const { return name_; }

  private:
    LineSource& source_;
    const std::string name_;
    const Clock& clock_;
    std::mutex lock_;
    std::optional<double> downSince_;
    std::optional<std::string> lastReason_;
    double lastTime_ = 0.0;
};

}  // namespace tarvelo
