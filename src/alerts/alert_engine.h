#pragma once
// Checks the alert rules against every object that moves and keeps the alerts this raises.
//
// An alert starts when an object begins to meet a rule and lasts while it keeps meeting it; it
// ends once the object has not met the rule for `endAfter` seconds (so a drone hovering on the
// zone's edge raises one alert, not one per crossing), or when the object leaves the store.
//
// An object is checked on its first move in each period of `recheckAfter` seconds (and on any
// other in the first hundredth of a second of the period, and on its first move under new rules):
// receivers that report it more often give the check nothing new. An alert then starts or is
// refreshed up to that much later and shows the position of the last check, and a flood of lines
// costs a comparison of times per line. The store tells when the object moved before
// (ObjectMove::previousTime), so this needs nothing kept per object.
//
// What it keeps is bounded whatever the rules and the traffic: each rule lists at most
// `listedPerRule` active alerts (each with its log lines); further objects that meet it are counted
// until they leave, with one log line when the counting begins and one when it ends. Per object it
// keeps a few masks and times, and only while the object has an active alert; replacing or removing
// the rules drops what belonged to the rules that went.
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
#include "alerts/rule_matcher.h"
#include "store/object_observer.h"

namespace tarvelo {

struct Alert {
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

// Active alerts of one rule: those listed and those counted beyond its listed maximum.
struct RuleAlertCount {
    std::string rule;
    std::size_t listed = 0;
    std::size_t counted = 0;
};

// A page of the alert list and what it leaves out.
struct AlertPage {
    std::vector<Alert> alerts;          // oldest first
    std::size_t total = 0;              // alerts listed, active and ended, in all
    std::size_t active = 0;             // active alerts, listed and counted
    std::size_t counted = 0;            // of those, the ones counted beyond their rule's listed maximum
    std::vector<RuleAlertCount> rules;  // the rules with active alerts, in their order
};

inline constexpr std::size_t kMaxListedAlertsPerRule = 100;

struct AlertEngineOptions {
    double endAfter = 30.0;       // seconds without meeting the rule before an alert ends
    std::size_t keepEnded = 100;  // ended alerts kept for the pages' list
    std::size_t listedPerRule = kMaxListedAlertsPerRule;  // active alerts listed per rule
    double recheckAfter = 1.0;  // seconds: the period in which an object is checked once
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
    // Active and recently ended alerts that are listed, oldest first.
    std::vector<Alert> alerts() const;
    // The newest `count` listed alerts older than the alert `before` (of all when none), oldest
    // first, with the counts of all the active ones.
    AlertPage alertPage(std::size_t count, std::optional<std::uint64_t> before = std::nullopt) const;
    // Objects that the engine keeps state for: those with an active alert.
    std::size_t trackedObjects() const;

    void moved(const ObjectMove& move) override;
    void gone(std::string_view key, double time) override;
    void settle(const Clock& clock) override;

  private:
    struct RuleSet {
        RuleMatcher matcher;
        std::vector<std::uint64_t> serials;  // per rule: which version of it this is
    };
    struct RuleState {
        std::size_t listed = 0;   // active alerts listed
        std::size_t counted = 0;  // active alerts counted beyond those
    };
    // An object with active alerts. The rules it met at its latest meeting move all met it then;
    // for the other rules of its active alerts it keeps when it last met each.
    struct Tracked {
        struct Earlier {
            std::uint32_t rule;
            double lastMet;
        };
        struct Listed {
            std::uint32_t rule;
            Alert* alert;  // a node of alerts_, which stays where it is
        };
        std::uint64_t active = 0;   // rules with an active alert of this object
        std::uint64_t listed = 0;   // of those, the ones listed in `listedAlerts`
        std::uint64_t metLast = 0;  // the rules met at `lastTime`
        double lastTime = 0.0;
        std::vector<Earlier> earlier;  // the active rules not in metLast
        std::vector<Listed> listedAlerts;
    };
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    void meetLocked(std::string_view key, std::uint64_t met, LatLon p, const ObjectFacts& facts, double time);
    void startLocked(Tracked& t, std::string_view key, std::size_t rule, LatLon p, const ObjectFacts& facts,
                     double time);
    // Ends the object's alerts of the rules in `rules`; `countedLines`: with the line that says a
    // rule's counting ended.
    void endLocked(Tracked& t, std::uint64_t rules, double time, const char* why, bool countedLines = true);
    void trimLocked();
    void markWorkLocked();
    void freeRetiredSets();
    bool checkedRecently(const ObjectMove& m) const;

    // Read on every merged line without the lock, kept together on one cache line.
    struct alignas(64) LineState {
        // No rules: moved() has nothing to check (alerts of removed rules were ended with them).
        std::atomic<bool> idle{true};
        // A moved() call is reading `current`: a set replaced meanwhile waits in `retired_` for
        // that call to end, which frees it; a set replaced while no call reads is freed at once.
        std::atomic<bool> moving{false};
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
        // its own lock).
        std::atomic<const RuleSet*> current{nullptr};
        // The store's time of the latest move, and what it was when the rules were last set.
        std::atomic<double> latestMove{0.0};
        std::atomic<double> rulesSince{0.0};
    };

    LineState perLine_;
    AlertEngineOptions options_;
    mutable std::mutex lock_;
    std::unique_ptr<RuleSet> set_;
    std::vector<std::unique_ptr<RuleSet>> retired_;
    std::vector<RuleState> ruleStates_;  // per rule of set_
    std::uint64_t nextRuleSerial_ = 1;
    std::uint64_t nextAlertId_ = 1;
    std::map<std::uint64_t, Alert> alerts_;  // the listed ones, by id: start order
    std::size_t activeCount_ = 0;            // listed and counted
    std::unordered_map<std::string, Tracked, StringHash, std::equal_to<>> byObject_;
    double nextEndCheck_ = 0.0;
    std::vector<std::string> pendingLines_;
};

}  // namespace tarvelo
