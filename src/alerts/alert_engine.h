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
#include <limits>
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

    void freeRetiredSets();

    // Read on every merged line without the lock, kept together on one cache line.
    struct alignas(64) LineState {
        // No rules: moved() has nothing to check (alerts of removed rules were ended with them).
        std::atomic<bool> idle{true};
        // A replaced rule set waits in `retired_` for the next moved() call to free it.
        std::atomic<bool> retiredPending{false};
        // What settle() may have to do: lines to write, and the time at which the next active
        // alert may end (infinity when none is active).
        std::atomic<bool> linesPending{false};
        std::atomic<double> endCheckDue{std::numeric_limits<double>::infinity()};
        // The store's time of the latest move that settle() has not yet seen; NaN when none. A
        // merge that moved an object has just read the clock, so settle() need not read it again:
        // on a loaded virtual machine one clock read is a good part of a line's whole cost.
        std::atomic<double> moveTime{std::numeric_limits<double>::quiet_NaN()};
        // The rule set moved() looks at before it takes the lock: most moves meet no rule and
        // then cost no lock at all. Calls to moved() never overlap (the store makes them under
        // its own lock), so a set replaced before one call is unused once that call is made.
        std::atomic<const RuleSet*> current{nullptr};
    };

    LineState perLine_;
    AlertEngineOptions options_;
    mutable std::mutex lock_;
    std::unique_ptr<RuleSet> set_;
    std::vector<std::unique_ptr<RuleSet>> retired_;
    std::uint64_t nextRuleSerial_ = 1;
    std::uint64_t nextAlertId_ = 1;
    std::map<std::uint64_t, AlertRecord> alerts_;  // by id: start order
    std::size_t activeCount_ = 0;
    // The active alerts of each object (nodes of alerts_, which stay where they are).
    std::unordered_map<std::string, std::vector<AlertRecord*>, StringHash, std::equal_to<>> byObject_;
    double nextEndCheck_ = 0.0;
    std::vector<std::string> pendingLines_;
};

}  // namespace tarvelo
