/*
 * Turns repeated up and down reports into few log lines by remembering when the outage began and
 * what was last logged. down() tells a lost connection from a first failure and a lasting outage;
 * up() ends the outage and clears that memory. One mutex guards all of it.
 */
#include "sources/connection_log.h"

#include "sources/line_source.h"
#include "support/log.h"

namespace tarvelo {

ConnectionLog::ConnectionLog(LineSource& source, std::string name, const Clock& clock)
    : source_(source), name_(std::move(name)), clock_(clock) {}

void ConnectionLog::up() {
    std::lock_guard lk(lock_);
    if (source_.connected.load()) return;
    source_.connected.store(true);
    source_.setLastError(std::nullopt);
    if (!downSince_)
        eventLog().info("%s: connected", name_);
    else
        eventLog().info("%s: connection restored after %.0f s", name_, clock_.monotonicNow() - *downSince_);
    downSince_.reset();
    lastReason_.reset();
    lastTime_ = 0.0;
}

void ConnectionLog::closed() {
    std::lock_guard lk(lock_);
    source_.connected.store(false);
}

void ConnectionLog::down(const std::string& reason) {
    std::lock_guard lk(lock_);
    source_.setLastError(reason);
    // A stopping store closes its connections itself; that is no outage worth a line.
    if (!source_.running.isSet()) {
        source_.connected.store(false);
        return;
    }
    const double now = clock_.monotonicNow();
    if (source_.connected.load()) {
        source_.connected.store(false);
        downSince_ = now;
        eventLog().warning("%s: connection lost: %s", name_, reason);
    } else if (!downSince_) {
        downSince_ = now;
        eventLog().error("%s: cannot connect: %s", name_, reason);
    } else if (reason != lastReason_ || now - lastTime_ >= kRepeatAfter) {
        eventLog().error("%s: still not connected after %.0f s: %s", name_, now - *downSince_, reason);
    } else {
        // Leaves lastTime_ alone, so the 60 s count from the last line written: after a line at
        // 100 s, the same reason at 130 s is skipped and at 160 s logged.
        return;
    }
    lastReason_ = reason;
    lastTime_ = now;
}

}  // namespace tarvelo
