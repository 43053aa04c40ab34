#pragma once
// Stations' reports about themselves (GNSS position, sensors, power), carried by the JSON
// envelope's "gnss", "sensor" and "StationParams" members. The station name is the envelope's "src"
// exactly as sent (nullptr when absent); a station without a usable name gives no record.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

#include "parse/decoders.h"

namespace tarvelo {

Records parseLineJsonSelfGnss(const nlohmann::json* station, const nlohmann::json& gnss, std::int64_t now);
Records parseLineJsonSelfSensors(const nlohmann::json* station, const nlohmann::json& sensor,
                                 std::int64_t now);
Records parseLineJsonStation(const nlohmann::json* station, const nlohmann::json& params, std::int64_t now);
// Adds the power and sensor values of a combined report to its GNSS record.
void addStationParameters(const nlohmann::json& params, Record& r);

}  // namespace tarvelo
