#pragma once
// The traffic systems the program tells apart in its figures: which decoder family a record or a
// stored object belongs to, by the icon the decoders gave it (the same rule that picks its popup).

#include <array>
#include <cstddef>
#include <string_view>

#include "parse/record.h"

namespace tarvelo {

enum class TrafficSystem : unsigned char { adsb, uat, flarm, adsl, remote_id, ground_station };
inline constexpr std::size_t TRAFFIC_SYSTEM_COUNT = 6;

// "adsb", "uat", "flarm", "adsl", "remote_id", "ground_station".
std::string_view systemName(TrafficSystem system);
// "ADS-B", "UAT", "FLARM", "ADS-L", "Remote ID", "Station": the words the traffic table shows.
std::string_view systemLabel(TrafficSystem system);
TrafficSystem systemOfIcon(std::string_view icon);
TrafficSystem systemOf(const Record& record);

// One figure per system, indexed by the enumerator.
template <typename T>
using PerSystem = std::array<T, TRAFFIC_SYSTEM_COUNT>;

}  // namespace tarvelo
