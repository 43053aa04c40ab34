#include "sources/connection_log.h"

#include "sources/line_source.h"
#include "support/log.h"

namespace tarvelo {

ConnectionLog::ConnectionLog(LineSource& provider, std::string name, const Clock& clock)
    : _provider(provider), _name(std::move(name)), _clock(clock) {}

void ConnectionLog::up() {
    std::lock_guard lk(_lock);
    if (_provider.connected.load()) return;
    _provider.connected.store(true);
    _provider.setLastError(std::nullopt);
    if (!_down_since)
        eventLog().info("%s: connected", _name);
    else
        eventLog().info("%s: connection restored after %.0f s", _name, _clock.monotonicNow() - *_down_since);
    _down_since.reset();
    _last_reason.reset();
    _last_time = 0.0;
}

void ConnectionLog::closed() {
    std::lock_guard lk(_lock);
    _provider.connected.store(false);
}

void ConnectionLog::down(const std::string& reason) {
    std::lock_guard lk(_lock);
    _provider.setLastError(reason);
    // A stopping store closes its connections itself; that is no outage worth a line.
    if (!_provider.running.isSet()) {
        _provider.connected.store(false);
        return;
    }
    const double now = _clock.monotonicNow();
    if (_provider.connected.load()) {
        _provider.connected.store(false);
        _down_since = now;
        eventLog().warning("%s: connection lost: %s", _name, reason);
    } else if (!_down_since) {
        _down_since = now;
        eventLog().error("%s: cannot connect: %s", _name, reason);
    } else if (reason != _last_reason || now - _last_time >= REPEAT_AFTER) {
        eventLog().error("%s: still not connected after %.0f s: %s", _name, now - *_down_since, reason);
    } else {
        return;
    }
    _last_reason = reason;
    _last_time = now;
}

}  // namespace tarvelo
