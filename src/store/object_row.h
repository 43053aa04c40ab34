#pragma once
// The traffic table's figures of one object, read from its record: which system it belongs to,
// its name, and its altitude and speeds converted from the units its system uses.

#include "parse/record.h"
#include "store/traffic_service.h"

namespace tarvelo {

inline constexpr double kMetresPerFoot = 0.3048;
inline constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;
inline constexpr double kMetresPerSecondPerFootPerMinute = kMetresPerFoot / 60.0;

// Fills everything of `row` that the record holds: system, icon, name, altitude, speed, vertical
// rate, track and squawk. Sources and age are the store's business. A number that is not finite
// is left out, so one odd frame cannot spoil the whole table's answer.
void readObjectFigures(const Record& rec, ObjectRow& row);

}  // namespace tarvelo
