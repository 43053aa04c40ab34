#pragma once
// The traffic table's figures of one object, read from its record: which system it belongs to,
// its name, and its altitude and speeds converted from the units its system uses.

#include <optional>
#include <string>
#include <string_view>

#include "parse/record.h"
#include "parse/traffic_system.h"
#include "store/traffic_answers.h"

namespace tarvelo {

inline constexpr double kMetresPerFoot = 0.3048;
inline constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;
inline constexpr double kMetresPerSecondPerFootPerMinute = kMetresPerFoot / 60.0;

// The values of one record that a table row reads, and the ones that decide whether and under
// which source the map lists it: found in one pass, nulls skipped.
struct RowValues {
    TrafficSystem system = TrafficSystem::Adsb;
    const Value* lat = nullptr;
    const Value* lon = nullptr;
    const Value* srcStation = nullptr;
    const Value* selfId = nullptr;
    const Value* operatorId = nullptr;
    const Value* icon = nullptr;
    const Value* callsign = nullptr;
    const Value* squawk = nullptr;
    const Value* altBaro = nullptr;
    const Value* altGeo = nullptr;
    const Value* alt = nullptr;
    const Value* height = nullptr;
    const Value* velh = nullptr;
    const Value* velv = nullptr;
    const Value* track = nullptr;
};

RowValues findRowValues(const Record& rec);

// A row's numbers in metres, metres per second and degrees. A number that is not finite is left
// out, so one odd frame cannot spoil the whole table's answer.
struct RowFigures {
    std::optional<double> altitude;
    std::optional<double> speed;
    std::optional<double> verticalRate;
    std::optional<double> track;
};

RowFigures rowFigures(const RowValues& values);

// The callsign, or a drone's, operator's or station's own name, without the padding some
// receivers put around it; none when there is no text.
std::optional<std::string_view> rowName(const RowValues& values);

// Sets `squawk` to the record's squawk where the system has one; true when it changed. A squawk
// is four octal digits: one that arrived as a JSON number lost its leading zeros.
bool assignSquawk(std::optional<std::string>& squawk, const RowValues& values);

// The icon's name, empty when the record has none.
std::string_view rowIcon(const RowValues& values);

// Fills everything of `row` that the record holds: system, icon, name, altitude, speed, vertical
// rate, track and squawk. Sources and age are the store's business.
void readObjectFigures(const Record& rec, ObjectRow& row);

}  // namespace tarvelo
