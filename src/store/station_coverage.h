#pragma once
// How far a station reaches: for each bearing sector and altitude band, the farthest position of
// an object it has reported. Drawn as one outline per station and kept across restarts.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/geo.h"

namespace tarvelo {

inline constexpr int kCoverageSectors = 360;
inline constexpr int kCoverageBands = 3;
// The bands' upper edges in metres: below 3,000 m, 3,000 to 9,000 m, above.
inline constexpr std::array<double, kCoverageBands - 1> kCoverageBandTops{3000.0, 9000.0};
// Farther than any receiver hears (line of sight from 15 km up is about 440 km): a position this
// far from its station is a bad decode, and one of them would spoil the outline for good.
inline constexpr double kCoverageMaxMetres = 1'000'000.0;

// The band of an altitude in metres.
int coverageBandOf(double altitudeMetres);

struct CoveragePoint {
    float lat = 0.0f;
    float lon = 0.0f;
    float distance = 0.0f;  // metres from the station; 0: nothing heard in the sector yet
};

class StationCoverage {
  public:
    using Band = std::array<CoveragePoint, kCoverageSectors>;

    // Counts a position the station reported; true when it reached farther than before in its
    // sector and band. Positions without an altitude, at the station itself or implausibly far
    // are not counted.
    bool add(LatLon station, LatLon object, std::optional<double> altitudeMetres);
    const Band& band(int b) const { return bands_[static_cast<std::size_t>(b)]; }
    bool empty() const { return points_ == 0; }
    // Sectors with a point, over all bands.
    int points() const { return points_; }

    // A compact form for the state file, and back; none for bytes of another length or values out
    // of range (a damaged file must not draw an outline across the globe).
    std::string serialized() const;
    static std::optional<StationCoverage> fromSerialized(std::string_view bytes);

  private:
    std::array<Band, kCoverageBands> bands_{};
    int points_ = 0;
};

}  // namespace tarvelo
