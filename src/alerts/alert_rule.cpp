/*
 * Reads alert rules from JSON, writes them back, and decides whether an object at a position meets
 * a rule. rulesFromJson checks the nesting, parses the text and hands each list item to ruleFrom,
 * which gets the zone from zoneFrom and the condition from conditionFrom; the first mistake
 * throws, so a set is taken whole or not at all. For matching, factsOf boils a record down to the
 * few values the conditions read, and meetsCondition, meets and describeMatch work from those
 * facts, not from the record. Limits are checked while reading, so the matching takes a rule's
 * numbers as they stand.
 */
#include "alerts/alert_rule.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "parse/json_depth.h"
#include "parse/numbers.h"

namespace tarvelo {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxNameLength = 100;
constexpr std::size_t kMaxPolygonPoints = 1000;
constexpr double kMaxRadius = 20'000'000.0;  // metres: half way round the earth
// A map panned across the antimeridian gives longitudes past 180; they are brought back. A turn
// either way is more than a page gives; beyond it a value is a mistake, not a place.
constexpr double kMaxLongitude = 360.0;
constexpr double kMinAltitude = -1'000.0;   // metres: below the lowest ground
constexpr double kMaxAltitude = 100'000.0;  // metres: above anything that flies
// A label's place in the list is its alarm level, so the order matters: "MEDIUM danger" is 2.
// Labels are compared exactly, capitals included.
constexpr std::array<std::string_view, 4> kFlarmAlarmLabels = {"no danger", "low danger", "MEDIUM danger",
                                                               "HIGH DANGER"};

// Emergency states that say there is none.
bool noEmergency(std::string_view text) {
    // These texts are compared exactly; a text that is not listed here counts as an emergency in
    // isEmergency.
    return text.empty() || text == "No emergency" || text == "Undefined" || text == "Reserved";
}

// Tries the labels first, then a whole number. Numbers up to 255 are kept as they are, not cut to
// 3: conditions ask for "at least", so a level of 7 meets a rule for level 3. Anything else gives
// no level, which meets no alarm rule.
std::optional<int> alarmLevelOf(const Value& v) {
    if (auto* s = std::get_if<std::string>(&v)) {
        for (std::size_t i = 0; i < kFlarmAlarmLabels.size(); ++i)
            if (*s == kFlarmAlarmLabels[i]) return static_cast<int>(i);
    }
    if (auto n = readWholeNumber(v); n && *n >= 0 && *n <= 255) return static_cast<int>(*n);
    return std::nullopt;
}

// ---- reading the rules text

// A value as the message about it quotes it: a text or number as written, anything else by its kind.
std::string shortly(const json& v) {
    constexpr std::size_t kMaxQuote = 40;
    if (!v.is_primitive()) return v.type_name();
    // With the replace handler, dump puts a substitute for broken UTF-8 instead of throwing, so
    // quoting a bad value cannot displace the message about it.
    std::string text = v.dump(-1, ' ', false, json::error_handler_t::replace);
    if (text.size() > kMaxQuote) text = text.substr(0, kMaxQuote) + "...";
    return text;
}

// Messages count rules from 1, so index 0 is reported as "rule 1". Being noreturn, it may end a
// function that must give a value, as in zoneFrom and conditionFrom.
[[noreturn]] void refuse(std::size_t index, const std::string& what) {
    throw RuleError(fmt::format("rule {}: {}", index + 1, what));
}

// Kept for a single number outside its limits, with an exception type of its own; mistakes of
// shape, type or count go through refuse.
[[noreturn]] void refuseRange(std::size_t index, const std::string& what) {
    throw RuleRangeError(fmt::format("rule {}: {}", index + 1, what));
}

// A number too large for a double reads as infinite: out of every range.
double number(const json& j, const char* name, std::size_t index) {
    auto it = j.find(name);
    if (it == j.end() || !it->is_number()) refuse(index, fmt::format("\"{}\" must be a number", name));
    const double d = it->get<double>();
    if (!std::isfinite(d)) refuseRange(index, fmt::format("\"{}\" must be finite", name));
    return d;
}

// NaN fails both comparisons, so it is no latitude; the same holds for isLongitude.
bool isLatitude(double lat) {
    return lat >= -90.0 && lat <= 90.0;
}
bool isLongitude(double lon) {
    return lon >= -kMaxLongitude && lon <= kMaxLongitude;
}

// Builds the zone that "type" names. Coordinates are checked as written and only then normalised,
// so a longitude of 190 is accepted and stored as its equivalent west of the antimeridian, while
// 400 is refused instead of being wrapped to some other place.
Zone zoneFrom(const json& j, std::size_t index) {
    if (!j.is_object()) refuse(index, "\"zone\" must be an object");
    const std::string type = j.value("type", "");
    if (type == "circle") {
        Circle c;
        const double lat = number(j, "lat", index), lon = number(j, "lon", index);
        if (!isLatitude(lat)) refuseRange(index, "\"lat\" must be a latitude from -90 to 90");
        if (!isLongitude(lon))
            refuseRange(index,
                        fmt::format("\"lon\" must be a longitude from -{0:.0f} to {0:.0f}", kMaxLongitude));
        c.centre = {lat, normalisedLon(lon)};
        c.radius = number(j, "radius", index);
        // Zero is refused and kMaxRadius itself is accepted.
        if (!(c.radius > 0.0) || c.radius > kMaxRadius)
            refuseRange(index,
                        fmt::format("\"radius\" must be above 0 and at most {:.0f} metres", kMaxRadius));
        return c;
    }
    if (type == "polygon") {
        auto it = j.find("points");
        if (it == j.end() || !it->is_array()) refuse(index, "\"points\" must be a list of [lat, lon]");
        // Fewer than three points enclose no area; the upper limit bounds the work each polygon
        // causes later.
        if (it->size() < 3 || it->size() > kMaxPolygonPoints)
            refuse(index, fmt::format("a polygon needs 3 to {} points", kMaxPolygonPoints));
        Polygon poly;
        for (const json& p : *it) {
            // The size is tested before p[0] and p[1] are read, since indexing past the end of a
            // const JSON array is undefined.
            if (!p.is_array() || p.size() != 2 || !p[0].is_number() || !p[1].is_number())
                refuse(index, "\"points\" must be a list of [lat, lon]");
            // Latitude comes first, the reverse of GeoJSON. These values bypass number(), but an
            // infinite one still fails the range checks below.
            const double lat = p[0].get<double>(), lon = p[1].get<double>();
            // The place of this point counted from 1, for the messages: with two points stored,
            // the one being read is item 3.
            const std::size_t n = poly.points.size() + 1;
            if (!isLatitude(lat))
                refuseRange(index, fmt::format("\"points\" item {}: the latitude must be from -90 to 90", n));
            if (!isLongitude(lon))
                refuseRange(index,
                            fmt::format("\"points\" item {0}: the longitude must be from -{1:.0f} to {1:.0f}",
                                        n, kMaxLongitude));
            poly.points.push_back({lat, normalisedLon(lon)});
        }
        return poly;
    }
    refuse(index, "\"zone\" needs \"type\" \"circle\" or \"polygon\"");
}

Condition conditionFrom(const json& j, std::size_t index) {
    if (!j.is_object()) refuse(index, "\"condition\" must be an object");
    const std::string type = j.value("type", "");
    Condition c;
    if (type == "systems") {
        c.kind = ConditionKind::Systems;
        auto it = j.find("systems");
        // An empty list is refused, as such a rule could never be met.
        if (it == j.end() || !it->is_array() || it->empty())
            refuse(index, "\"systems\" must be a list of system names");
        for (const json& s : *it) {
            // Names must match kAlertSystems exactly, so "Drone" is refused. A name given twice is
            // kept twice and changes no match.
            if (!s.is_string() || std::find(std::begin(kAlertSystems), std::end(kAlertSystems),
                                            s.get<std::string>()) == std::end(kAlertSystems))
                refuse(index, "unknown system " + shortly(s));
            c.systems.push_back(s.get<std::string>());
        }
        return c;
    }
    if (type == "emergency") {
        c.kind = ConditionKind::Emergency;
        return c;
    }
    if (type == "flarm_alarm") {
        c.kind = ConditionKind::FlarmAlarm;
        auto it = j.find("level");
        // A level written as 2.0 is a floating-point number to the parser and is refused here,
        // although its value is whole.
        if (it == j.end() || !it->is_number_integer())
            refuse(index, "\"level\" must be a whole number from 0 to 3");
        // The conditional covers the whole test: unsigned values are compared as unsigned, others
        // against both ends. Only after this is narrowing to int sure to keep the value.
        if (it->is_number_unsigned() ? it->get<std::uint64_t>() > 3
                                     : it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 3)
            refuseRange(index, "\"level\" must be a whole number from 0 to 3");
        c.alarmLevel = static_cast<int>(it->get<std::int64_t>());
        return c;
    }
    refuse(index, "\"condition\" needs \"type\" \"systems\", \"emergency\" or \"flarm_alarm\"");
}

AlertRule ruleFrom(const json& j, std::size_t index) {
    if (!j.is_object()) refuse(index, "must be an object");
    AlertRule r;
    auto name = j.find("name");
    if (name == j.end() || !name->is_string() || name->get<std::string>().empty())
        refuse(index, "\"name\" must be a non-empty text");
    r.name = name->get<std::string>();
    // The length is in bytes, not characters: 60 letters of two bytes each make 120 and are
    // refused.
    if (r.name.size() > kMaxNameLength) refuse(index, "\"name\" is too long");
    auto zone = j.find("zone");
    if (zone == j.end()) refuse(index, "\"zone\" is missing");
    r.zone = zoneFrom(*zone, index);
    auto cond = j.find("condition");
    if (cond == j.end()) refuse(index, "\"condition\" is missing");
    r.condition = conditionFrom(*cond, index);
    // A null altitude counts as none, and a null or absent end leaves that side open. An empty
    // object therefore gives the same rule as no altitude.
    if (auto alt = j.find("altitude"); alt != j.end() && !alt->is_null()) {
        if (!alt->is_object()) refuse(index, "\"altitude\" must be an object with \"min\" and/or \"max\"");
        // The pairs hold pointers into r, so writing through field sets the rule's own limit even
        // though each pair is a copy.
        for (auto [end, field] : {std::pair{"min", &r.minAltitude}, std::pair{"max", &r.maxAltitude}}) {
            if (!alt->contains(end) || (*alt)[end].is_null()) continue;
            *field = number(*alt, end, index);
            if (**field < kMinAltitude || **field > kMaxAltitude)
                refuseRange(index, fmt::format("\"altitude\" \"{}\" must be from {:.0f} to {:.0f} metres",
                                               end, kMinAltitude, kMaxAltitude));
        }
        // Equal ends are allowed: a band from 100 to 100 is met at exactly 100 metres.
        if (r.minAltitude && r.maxAltitude && *r.minAltitude > *r.maxAltitude)
            refuse(index, "the altitude band's \"min\" is above its \"max\"");
    }
    return r;
}

// Writes the same keys that zoneFrom reads, so a change to either needs the other. Longitudes go
// out in their normalised form, not as they were first typed.
json zoneJson(const Zone& zone) {
    if (const Circle* c = std::get_if<Circle>(&zone))
        return {{"type", "circle"}, {"lat", c->centre.lat}, {"lon", c->centre.lon}, {"radius", c->radius}};
    json points = json::array();
    for (const LatLon& p : std::get<Polygon>(zone).points) points.push_back({p.lat, p.lon});
    return {{"type", "polygon"}, {"points", points}};
}

// Writes only the fields that belong to the kind, under the keys conditionFrom reads. The null at
// the end is for a kind outside the enum; conditionFrom would refuse it.
json conditionJson(const Condition& c) {
    switch (c.kind) {
        case ConditionKind::Systems:
            return {{"type", "systems"}, {"systems", c.systems}};
        case ConditionKind::Emergency:
            return {{"type", "emergency"}};
        case ConditionKind::FlarmAlarm:
            return {{"type", "flarm_alarm"}, {"level", c.alarmLevel}};
    }
    return nullptr;
}

}  // namespace

namespace {

// An exact comparison without tolerance: a difference in the last digit makes another place.
bool samePlace(LatLon a, LatLon b) {
    return a.lat == b.lat && a.lon == b.lon;
}

bool sameZone(const Zone& a, const Zone& b) {
    // Both zones must hold the same kind before std::get is used below, which throws on the wrong
    // one.
    if (a.index() != b.index()) return false;
    if (const Circle* c = std::get_if<Circle>(&a)) {
        const Circle& d = std::get<Circle>(b);
        return samePlace(c->centre, d.centre) && c->radius == d.radius;
    }
    const auto& p = std::get<Polygon>(a).points;
    const auto& q = std::get<Polygon>(b).points;
    // Points are compared in order, so the same outline started from another corner counts as
    // different. With both ends given, std::equal also returns false for unequal lengths.
    return std::equal(p.begin(), p.end(), q.begin(), q.end(), samePlace);
}

}  // namespace

// Field by field: a set of large polygons is compared rule by rule whenever the rules are replaced.
bool AlertRule::operator==(const AlertRule& o) const {
    const Condition &c = condition, &d = o.condition;
    if (name != o.name || minAltitude != o.minAltitude || maxAltitude != o.maxAltitude || c.kind != d.kind)
        return false;
    // The list and the level count only for the kind that uses them, so a value left over from
    // another kind does not make rules differ. The order of systems does matter here.
    if (c.kind == ConditionKind::Systems && c.systems != d.systems) return false;
    if (c.kind == ConditionKind::FlarmAlarm && c.alarmLevel != d.alarmLevel) return false;
    return sameZone(zone, o.zone);
}

// Gives the words rules use, as views of literals that never expire. "any" and "other" are not
// among them: the first is a rule's wildcard, the second the default in ObjectFacts.
std::string_view alertSystemOf(TrafficSystem system) {
    switch (system) {
        case TrafficSystem::RemoteId:
            return "drone";
        case TrafficSystem::Operator:
            return "operator";
        case TrafficSystem::Station:
            return "groundstation";
        case TrafficSystem::Flarm:
            return "flarm";
        case TrafficSystem::Uat:
            return "uat";
        case TrafficSystem::Adsb:
        case TrafficSystem::Adsl:
            return "aircraft";
    }
    return "aircraft";
}

// One pass over the record picks out four fields; null values are skipped, leaving the defaults.
// The icon's text is not used: its presence decides whether the record's system is believed, and
// without it the system stays "other".
ObjectFacts factsOf(const Record& record, std::optional<double> altitudeMetres) {
    ObjectFacts f;
    f.altitude = altitudeMetres;
    for (const auto& [k, v] : record) {
        if (isNull(v)) continue;
        switch (k.id()) {
            case ("icon"_k).id():
                // An object that shows no icon is of no known system.
                if (std::holds_alternative<std::string>(v)) f.system = alertSystemOf(record.system());
                break;
            case ("sq"_k).id():
                if (auto n = readWholeNumber(v)) f.squawk = static_cast<int>(*n);
                break;
            case ("emergency"_k).id():
                if (auto* s = std::get_if<std::string>(&v)) f.emergency = *s;
                break;
            case ("alarm_lvl"_k).id():
                f.alarmLevel = alarmLevelOf(v);
                break;
            default:
                break;
        }
    }
    return f;
}

// Either sign is enough. The codes are the standard transponder ones for hijack, radio failure and
// general emergency, with their four digits read as one decimal number.
bool isEmergency(const ObjectFacts& f) {
    if (f.squawk && (*f.squawk == 7500 || *f.squawk == 7600 || *f.squawk == 7700)) return true;
    return !noEmergency(f.emergency);
}

// The band is inclusive: with 100 to 300, an object at 300 passes and one at 301 does not.
// RuleMatcher::conditionsMet gives the same answers from tables, so a change here must be made
// there too.
bool meetsCondition(const AlertRule& rule, const ObjectFacts& f) {
    if (f.altitude) {
        if (rule.minAltitude && *f.altitude < *rule.minAltitude) return false;
        if (rule.maxAltitude && *f.altitude > *rule.maxAltitude) return false;
    }
    const Condition& c = rule.condition;
    switch (c.kind) {
        case ConditionKind::Systems:
            // An object of system "other" can be met only through "any".
            for (const std::string& s : c.systems)
                if (s == f.system || (s == "any" && f.system != "groundstation")) return true;
            return false;
        case ConditionKind::Emergency:
            return isEmergency(f);
        case ConditionKind::FlarmAlarm:
            return f.alarmLevel && *f.alarmLevel >= c.alarmLevel;
    }
    return false;
}

bool meets(const AlertRule& rule, LatLon position, const ObjectFacts& facts) {
    return meetsCondition(rule, facts) && contains(rule.zone, position);
}

std::vector<AlertRule> rulesFromJson(std::string_view text) {
    // Refused before it is parsed: whatever walks a document nested thousands deep runs out of stack.
    if (!jsonDepthWithin(text))
        throw RuleError(fmt::format("nested more than {} levels deep", kMaxJsonDepth));
    // With exceptions switched off, bad text gives a discarded value, which becomes a RuleError
    // instead of the library's own exception.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) throw RuleError("not JSON");
    if (!j.is_object() || !j.contains("rules") || !j["rules"].is_array())
        throw RuleError("expected an object with a \"rules\" list");
    const json& list = j["rules"];
    if (list.size() > kMaxAlertRules) throw RuleError(fmt::format("more than {} rules", kMaxAlertRules));
    std::vector<AlertRule> rules;
    std::set<std::string> names;
    for (std::size_t i = 0; i < list.size(); ++i) {
        rules.push_back(ruleFrom(list[i], i));
        // Names must be unique, capitals counting; the later of two equal ones is reported.
        if (!names.insert(rules.back().name).second)
            refuse(i, "another rule has the name \"" + rules.back().name + "\"");
    }
    return rules;
}

std::string rulesToJson(const std::vector<AlertRule>& rules) {
    json list = json::array();
    for (const AlertRule& r : rules) {
        json j = {{"name", r.name}, {"zone", zoneJson(r.zone)}, {"condition", conditionJson(r.condition)}};
        // Writes only the ends that are set, so a rule from 100 metres up gets {"min": 100.0} and
        // a rule without a band gets no "altitude" key.
        if (r.minAltitude || r.maxAltitude) {
            json alt = json::object();
            if (r.minAltitude) alt["min"] = *r.minAltitude;
            if (r.maxAltitude) alt["max"] = *r.maxAltitude;
            j["altitude"] = alt;
        }
        list.push_back(std::move(j));
    }
    return json{{"rules", list}}.dump();
}

// Adds to the system and position only what bears on the rule's kind, for example "(drone at
// 52.10000, 4.20000, 80 m)".
std::string describeMatch(const AlertRule& rule, LatLon p, const ObjectFacts& f) {
    std::string out = fmt::format("({} at {:.5f}, {:.5f}", f.system, p.lat, p.lon);
    if (f.altitude) out += fmt::format(", {:.0f} m", *f.altitude);
    if (rule.condition.kind == ConditionKind::Emergency) {
        // Facts holding the squawk alone tell whether the code itself is an emergency. An object
        // squawking 1200 with a state of "general" gets only the state in its text. The values
        // stand in the order of ObjectFacts' members.
        if (f.squawk && isEmergency(ObjectFacts{"", {}, f.squawk, "", {}}))
            out += fmt::format(", squawk {}", *f.squawk);
        if (!noEmergency(f.emergency)) out += fmt::format(", {}", f.emergency);
    }
    if (rule.condition.kind == ConditionKind::FlarmAlarm && f.alarmLevel)
        out += fmt::format(", alarm level {}", *f.alarmLevel);
    return out + ")";
}

}  // namespace tarvelo
