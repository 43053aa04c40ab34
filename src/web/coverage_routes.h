#pragma once
// How far each station reaches.
//
//   GET /api/coverage
//       {"stations": [ID, ...]}: the stations with a coverage.
//   GET /api/coverage?station=ID
//       {"station": ID, "lat", "lon", "bands": [{"below_m": 3000, "points": [...]},
//       {"below_m": 9000, ...}, {"below_m": null, ...}]}: per band, one entry per degree of bearing
//       from the north, [lat, lon, distance_m] of the farthest position heard in it, or null.
//       "lat" and "lon" are null when the station's own position is no longer known. 404 for a
//       station without a coverage.

namespace tarvelo {

class RouteTable;

void addCoverageRoutes(RouteTable& routes);

}  // namespace tarvelo
