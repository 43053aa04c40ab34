#pragma once
// Looking back at the recordings: the tracks of a past period.
//
//   GET /api/history?from=T1&to=T2[&bbox=W,S,E,N][&step=S]
//       T1, T2: Unix seconds; bbox: degrees west, south, east, north (west > east crosses the
//       antimeridian); step: at most one point per object in S seconds.
//       {"from", "to", "step", "tracks": [{"unique_id", "icon", "points": [[t, lat, lon, alt], ...]}]},
//       altitudes in metres or null; 404 when the program records nothing; 400 for a period or box
//       that cannot be; 413 {"detail", "max_points", "max_mb"} for a period beyond one answer.

#include <filesystem>
#include <optional>

#include "store/history_reader.h"

namespace tarvelo {

class RouteTable;

struct HistorySource {
    std::optional<std::filesystem::path> recording;
    int kept = 1;
    HistoryLimits limits;
};

void addHistoryRoutes(RouteTable& routes, HistorySource source);

}  // namespace tarvelo
