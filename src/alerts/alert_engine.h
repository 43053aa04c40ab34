#pragma once
// Checks the alert rules against every object that moves and keeps the alerts this raises.
//
// An alert starts when an object begins to meet a rule and lasts while it keeps meeting it; it
// ends once the object has not met the rule for `endAfter` seconds (so a drone hovering on the
// zone's edge raises one alert, not one per crossing), or when the object leaves the store.
//
// Threads: the store calls moved() and gone() under its own lock from the parse threads and the
// expiry pass; the web service reads and replaces rules and reads alerts. One mutex guards the
// state here; log lines are written by settle(), outside every lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "alerts/alert_rule.h"
#include "store/object_observer.h"

namespace tarvelo {

struct AlertRecord {
    std::uint64_t id = 0;
    std::string rule;
    std::uint64_t ruleSerial = 0;  // which version of the rule raised it
    std::string object;
    std::string system;
    LatLon position;  // the latest one that met the rule
    std::optional<double> altitude;
    double started = 0.0;
    double lastMet = 0.0;
    std::optional<double> ended;
};

struct AlertEngineOptions {
    double endAfter = 30.0;       // seconds without meeting the rule before an alert ends
    std::size_t keepEnded = 100;  // ended alerts kept for the pages' list
    // Where the "Alert: ..." lines go; the event log when empty.
    std::function<void(const std::string&)> log;
};

class AlertEngine final : public ObjectObserver {
  public:
    explicit AlertEngine(AlertEngineOptions options = {});
    ~AlertEngine() override;

    // Replaces the rules. Alerts of rules that stay as they were carry on; the others end.
    void setRules(std::vector<AlertRule> rules);
    std::vector<AlertRule> rules() const;
    // Active and recently ended alerts, oldest first.
    std::vector<AlertRecord> alerts() const;

    void moved(const ObjectMove& move) override;
    void gone(std::string_view key, double time) override;
    void settle(const Clock& clock) override;

  private:
    struct RuleSet;
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    void endLocked(AlertRecord& alert, double time, const char* why);
    void trimLocked();
    void markWorkLocked();

    AlertEngineOptions options_;
    mutable std::mutex lock_;
    std::unique_ptr<RuleSet> set_;
    std::uint64_t nextRuleSerial_ = 1;
    std::uint64_t nextAlertId_ = 1;
    std::map<std::uint64_t, AlertRecord> alerts_;  // by id: start order
    std::size_t activeCount_ = 0;
    // The active alerts of each object.
    std::unordered_map<std::string, std::vector<std::uint64_t>, StringHash, std::equal_to<>> byObject_;
    double nextEndCheck_ = 0.0;
    std::vector<std::string> pendingLines_;
    // Whether settle() has anything to do; read without the lock after every merged line.
    std::atomic<bool> work_{false};
    // No rules: moved() has nothing to check (alerts of removed rules were ended with them).
    std::atomic<bool> idle_{true};
};

}  // namespace tarvelo
