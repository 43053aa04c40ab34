/*
 * Keeps the farthest accepted position per altitude band and bearing sector, and turns that table
 * into bytes and back. A distance of 0 marks an empty slot, and points_ counts the others, so
 * add() and fromSerialized() must keep both in step.
 */
#include "store/station_coverage.h"

#include <cmath>
#include <cstring>

namespace tarvelo {

int coverageBandOf(double altitudeMetres) {
    // An edge belongs to the band above it: 2,999 m gives 0, 3,000 m gives 1, 9,000 m gives 2.
    int b = 0;
    while (b < kCoverageBands - 1 && altitudeMetres >= kCoverageBandTops[static_cast<std::size_t>(b)]) ++b;
    return b;
}

bool StationCoverage::add(LatLon station, LatLon object, std::optional<double> altitudeMetres) {
    if (!altitudeMetres || !std::isfinite(*altitudeMetres)) return false;
    if (!std::isfinite(object.lat) || !std::isfinite(object.lon) || std::fabs(object.lat) > 90.0)
        return false;
    const double d = distanceMetres(station, object);
    // Written negated so that NaN is refused too; the 1 m minimum keeps a stored point distinct
    // from an empty slot.
    if (!(d >= 1.0) || d > kCoverageMaxMetres) return false;
    // A bearing of 359.7 falls in sector 359; 360 would wrap to 0.
    const int sector = static_cast<int>(bearingDegrees(station, object)) % kCoverageSectors;
    CoveragePoint& p =
        bands_[static_cast<std::size_t>(coverageBandOf(*altitudeMetres))][static_cast<std::size_t>(sector)];
    if (d <= p.distance) return false;
    if (p.distance == 0.0f) ++points_;
    p = {static_cast<float>(object.lat), static_cast<float>(object.lon), static_cast<float>(d)};
    return true;
}

std::string StationCoverage::serialized() const {
    static_assert(sizeof(CoveragePoint) == 12);
    std::string out(sizeof bands_, '\0');
    std::memcpy(out.data(), bands_.data(), sizeof bands_);
    return out;
}

std::optional<StationCoverage> StationCoverage::fromSerialized(std::string_view bytes) {
    StationCoverage c;
    // 3 bands of 360 points at 12 bytes make 12,960 bytes; changing either count makes older bytes
    // unreadable.
    if (bytes.size() != sizeof c.bands_) return std::nullopt;
    std::memcpy(c.bands_.data(), bytes.data(), sizeof c.bands_);
    for (const Band& band : c.bands_)
        for (const CoveragePoint& p : band) {
            if (!(p.distance >= 0.0f && p.distance <= kCoverageMaxMetres) || !(std::fabs(p.lat) <= 90.0f) ||
                !(std::fabs(p.lon) <= 360.0f))
                return std::nullopt;
            if (p.distance > 0.0f) ++c.points_;
        }
    return c;
}

}  // namespace tarvelo
