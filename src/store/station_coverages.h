#pragma once
// Every station's coverage, with the station's own position: a station's reports of other objects
// reach its outline only once its own position is known. Its own lock, so that the merges of
// records heard through stations take it briefly and plain records never touch it.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/state_file.h"
#include "store/station_coverage.h"
#include "support/geo.h"

namespace tarvelo {

// One station's outline as the web service answers it.
struct CoverageAnswer {
    std::string station;
    std::optional<LatLon> position;  // none when the station's position is no longer known
    StationCoverage coverage;
};

class StationCoverages {
  public:
    // The station's own position, from its report about itself.
    void placeStation(std::string_view station, LatLon position);
    // A position the station reported of an object; counted only when the station's position is
    // known.
    void add(std::string_view station, LatLon object, std::optional<double> altitudeMetres);

    // The stations with a coverage, by name.
    std::vector<std::string> stations() const;
    std::optional<CoverageAnswer> find(std::string_view station) const;

    std::vector<SavedCoverage> saved() const;
    // Takes the saved coverages in, for the stations that have none yet.
    void restore(const std::vector<SavedCoverage>& saved);

  private:
    struct Entry {
        std::optional<LatLon> position;
        std::optional<StationCoverage> coverage;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> stations_;
};

}  // namespace tarvelo
