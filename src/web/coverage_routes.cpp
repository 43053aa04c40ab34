/*
 * Answers the coverage route from the traffic service: without a station it lists the stations
 * that have a coverage, with one it turns that station's bands into JSON.
 */
#include "web/coverage_routes.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "store/traffic_queries.h"
#include "web/http_util.h"
#include "web/lazy_traffic_service.h"
#include "web/route_table.h"
#include "web/web_app.h"

namespace tarvelo {
namespace {

// Bytes that are not UTF-8 are replaced; by default dump would throw on them, and the 404 text
// quotes the station as the request gave it.
std::string dumped(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json coverageJson(const CoverageAnswer& a) {
    nlohmann::json bands = nlohmann::json::array();
    for (int b = 0; b < kCoverageBands; ++b) {
        nlohmann::json points = nlohmann::json::array();
        for (const CoveragePoint& p : a.coverage.band(b)) {
            // A distance of 0 marks a bearing without a position. It still gets an entry, null,
            // because the index in the list is the bearing.
            if (p.distance > 0.0f)
                points.push_back({p.lat, p.lon, std::round(p.distance)});
            else
                points.push_back(nullptr);
        }
        nlohmann::json below = nullptr;
        // The last band has no upper limit, so it has no entry to read in kCoverageBandTops and
        // stays null.
        if (b < kCoverageBands - 1) below = kCoverageBandTops[static_cast<std::size_t>(b)];
        bands.push_back({{"below_m", below}, {"points", std::move(points)}});
    }
    nlohmann::json out{
        {"station", a.station}, {"lat", nullptr}, {"lon", nullptr}, {"bands", std::move(bands)}};
    // The bands are sent even when the station's position is gone.
    if (a.position) {
        out["lat"] = a.position->lat;
        out["lon"] = a.position->lon;
    }
    return out;
}

}  // namespace

void addCoverageRoutes(RouteTable& routes) {
    routes.add({"GET", "/api/coverage", RouteAccess::Open, false, [](const RouteCall& c) {
                    const auto traffic = c.traffic.get();
                    const auto station = firstParam(c.request.query, "station");
                    if (!station)
                        return jsonResponse(200, dumped({{"stations", traffic->coverageStations()}}));
                    const auto answer = traffic->coverage(*station);
                    if (!answer)
                        return jsonResponse(404, dumped({{"detail", "no coverage for station " + *station}}));
                    return jsonResponse(200, dumped(coverageJson(*answer)));
                }});
}

}  // namespace tarvelo
