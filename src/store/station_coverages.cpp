/*
 * Maps station names to an optional position and an optional outline, which arrive independently:
 * placeStation() sets the first, add() and restore() the second. An entry may therefore exist with
 * either one missing, and the readers pass over entries without an outline. Results are copies
 * made under the lock, so callers can use them after it is released.
 */
#include "store/station_coverages.h"

namespace tarvelo {

void StationCoverages::placeStation(std::string_view station, LatLon position) {
    std::lock_guard lk(mutex_);
    auto it = stations_.find(station);
    if (it == stations_.end()) it = stations_.emplace(std::string(station), Entry{}).first;
    it->second.position = position;
}

void StationCoverages::add(std::string_view station, LatLon object, std::optional<double> altitudeMetres) {
    if (!altitudeMetres) return;
    std::lock_guard lk(mutex_);
    auto it = stations_.find(station);
    // Reports that come before the station's position are dropped, not queued. This also holds for
    // a restored outline, which grows again only after placeStation().
    if (it == stations_.end() || !it->second.position) return;
    Entry& e = it->second;
    if (!e.coverage) {
        // Tried on a local first, so a refused position leaves the entry without an outline and
        // restore() can still fill it.
        StationCoverage c;
        if (!c.add(*e.position, object, altitudeMetres)) return;
        e.coverage = c;
        return;
    }
    e.coverage->add(*e.position, object, altitudeMetres);
}

std::vector<std::string> StationCoverages::stations() const {
    std::lock_guard lk(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, e] : stations_)
        if (e.coverage && !e.coverage->empty()) out.push_back(name);
    return out;
}

std::optional<CoverageAnswer> StationCoverages::find(std::string_view station) const {
    std::lock_guard lk(mutex_);
    auto it = stations_.find(station);
    if (it == stations_.end() || !it->second.coverage || it->second.coverage->empty()) return std::nullopt;
    return CoverageAnswer{it->first, it->second.position, *it->second.coverage};
}

std::vector<SavedCoverage> StationCoverages::saved() const {
    std::lock_guard lk(mutex_);
    std::vector<SavedCoverage> out;
    for (const auto& [name, e] : stations_)
        if (e.coverage && !e.coverage->empty()) out.push_back(SavedCoverage{name, *e.coverage});
    return out;
}

void StationCoverages::restore(const std::vector<SavedCoverage>& saved) {
    std::lock_guard lk(mutex_);
    for (const SavedCoverage& s : saved) {
        auto it = stations_.find(s.station);
        // The new entry has no position, so find() answers the outline with none until the station
        // is placed. If a name is saved twice, the first one stays.
        if (it == stations_.end()) it = stations_.emplace(s.station, Entry{}).first;
        // The state is loaded before any source runs: what a station heard since then is kept.
        if (!it->second.coverage) it->second.coverage = s.coverage;
    }
}

}  // namespace tarvelo
