#pragma once
// Decides which connection events of a source become event-log lines, and keeps the source's
// `connected` and `last_error` in step with them. A lasting outage with an unchanged reason is
// repeated at most once a minute, so a receiver that stays away does not flood the log.

#include <mutex>
#include <optional>
#include <string>

#include "support/clock.h"

namespace tarvelo {

class LineSource;

class ConnectionLog {
  public:
    static constexpr double REPEAT_AFTER = 60.0;

    ConnectionLog(LineSource& provider, std::string name, const Clock& clock = SystemClock::instance());
    ConnectionLog(const ConnectionLog&) = delete;
    ConnectionLog& operator=(const ConnectionLog&) = delete;

    // The connection is up.
    void up();
    // The connection failed or ended; `reason` is the failure's text.
    void down(const std::string& reason);
    // The source closed its connection because it is stopping: no longer connected, nothing logged.
    void closed();

    const std::string& name() const { return _name; }

  private:
    LineSource& _provider;
    const std::string _name;
    const Clock& _clock;
    std::mutex _lock;
    std::optional<double> _down_since;
    std::optional<std::string> _last_reason;
    double _last_time = 0.0;
};

}  // namespace tarvelo
