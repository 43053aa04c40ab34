#pragma once
// One alert rule: a zone, an optional altitude band and a condition on the object, with the
// facts about an object that the conditions read. Pure and free of threads, so that every case
// can be checked from a table.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/zone.h"
#include "parse/record.h"
#include "support/errors.h"

namespace tarvelo {

// The systems a rule may name; "any" is every object that is not a station.
inline constexpr std::string_view kAlertSystems[] = {"drone", "operator",      "aircraft", "flarm",
                                                     "uat",   "groundstation", "any"};
inline constexpr std::size_t kMaxAlertRules = 64;

enum class ConditionKind { Systems, Emergency, FlarmAlarm };

struct Condition {
    ConditionKind kind = ConditionKind::Systems;
    std::vector<std::string> systems;  // for Systems
    int alarmLevel = 0;                // for FlarmAlarm: at least this level (0..3)
};

struct AlertRule {
    std::string name;
    Zone zone;
    // Metres; either end may be open. An object whose altitude is unknown meets the band: an
    // operator would rather hear of a drone that does not report its height than miss it.
    std::optional<double> minAltitude;
    std::optional<double> maxAltitude;
    Condition condition;
    bool operator==(const AlertRule& other) const;
};

// What the conditions read about an object, taken from its merged record.
struct ObjectFacts {
    // Views into static text and into the record the facts were taken from: they cost no copy on
    // the merge path and live as long as that record.
    std::string_view system = "other";  // one of kAlertSystems but "any"; "other" when unknown
    std::optional<double> altitude;     // metres
    std::optional<int> squawk;
    std::string_view emergency;     // the decoders' emergency state; empty when none
    std::optional<int> alarmLevel;  // FLARM
};

ObjectFacts factsOf(const Record& record, std::optional<double> altitudeMetres);
// The alert condition's word for a traffic system.
std::string_view alertSystemOf(TrafficSystem system);
bool isEmergency(const ObjectFacts& facts);

// Everything but the zone: the cheap part, asked before the geometry.
bool meetsCondition(const AlertRule& rule, const ObjectFacts& facts);
bool meets(const AlertRule& rule, LatLon position, const ObjectFacts& facts);

// {"rules": [...]} as the rules file and the page hold it; throws RuleError.
std::vector<AlertRule> rulesFromJson(std::string_view text);
std::string rulesToJson(const std::vector<AlertRule>& rules);
// What the object did to meet the rule, for the log: "a drone at 52.10000, 4.20000, 80 m".
std::string describeMatch(const AlertRule& rule, LatLon position, const ObjectFacts& facts);

}  // namespace tarvelo
