#pragma once
// The traffic systems the program tells apart: the decoder that made a record tags it, and
// popups, tracks, the traffic table, the alerts and the figures read the tag.

#include <array>
#include <cstddef>
#include <string_view>

namespace tarvelo {

// Remote ID reports two objects, the drone and its operator's position; they print, list and
// alert differently, so the operator has a tag of its own. In the figures it counts as Remote ID.
enum class TrafficSystem : unsigned char { Adsb, Uat, Flarm, Adsl, RemoteId, Station, Operator };

// The figures (records decoded, objects held) keep one count for each system but Operator: the
// first kTrafficSystemCount enumerators, in their order.
inline constexpr std::size_t kTrafficSystemCount = 6;

// Where a system's figure is counted.
constexpr std::size_t figureIndex(TrafficSystem system) {
    return static_cast<std::size_t>(system == TrafficSystem::Operator ? TrafficSystem::RemoteId : system);
}

// "adsb", "uat", "flarm", "adsl", "remote_id", "ground_station"; an operator is "remote_id".
std::string_view systemName(TrafficSystem system);
// "ADS-B", "UAT", "FLARM", "ADS-L", "Remote ID", "Station": the words the traffic table shows; an
// operator is "Remote ID".
std::string_view systemLabel(TrafficSystem system);

// One figure per counted system, indexed by figureIndex.
template <typename T>
using PerSystem = std::array<T, kTrafficSystemCount>;

}  // namespace tarvelo
