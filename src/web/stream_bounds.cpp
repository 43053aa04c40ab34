/*
 * Reads map bounds from JSON or text, widens them to a grid and cuts a list of aircraft to them.
 * Both readers end in the same check, so they accept and normalise boxes alike. The list is cut by
 * testing each position against the box, with longitudes compared around the globe.
 */
#include "web/stream_bounds.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <nlohmann/json.hpp>

namespace tarvelo {

namespace {

std::optional<MapBounds> checked(double s, double w, double n, double e) {
    if (!std::isfinite(s) || !std::isfinite(w) || !std::isfinite(n) || !std::isfinite(e)) return std::nullopt;
    if (s > n || w > e) return std::nullopt;
    // Clamping keeps south <= north, since both ends are clamped alike. Longitudes stay as sent,
    // because a box may cross the 180th meridian.
    MapBounds b{std::clamp(s, -90.0, 90.0), w, std::clamp(n, -90.0, 90.0), e};
    // A box that shows the world more than once keeps every longitude: its ends tell nothing.
    if (e - w >= 360) {
        b.west = -180;
        b.east = 180;
    }
    return b;
}

std::optional<double> numberOf(const Value& v) {
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
    return std::nullopt;
}

}  // namespace

std::optional<MapBounds> readBounds(const nlohmann::json& value) {
    if (!value.is_array() || value.size() != 4) return std::nullopt;
    for (const auto& v : value)
        if (!v.is_number()) return std::nullopt;
    return checked(value[0].get<double>(), value[1].get<double>(), value[2].get<double>(),
                   value[3].get<double>());
}

// The classic locale makes '.' the decimal point whatever the process uses. Blanks may precede a
// number but not a comma, and text after the fourth number refuses the whole.
std::optional<MapBounds> readBounds(const std::string& text) {
    double v[4];
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && in.get() != ',') return std::nullopt;
        if (!(in >> v[i])) return std::nullopt;
    }
    if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
    return checked(v[0], v[1], v[2], v[3]);
}

// South 50, west 10, north 53, east 15 has side 5; a quarter is 1.25, so the cell is 2 and the
// result is 50, 10, 54, 16. Nearby boxes thus get identical edges and equal view keys.
MapBounds snapToGrid(const MapBounds& b) {
    const double side = std::max(b.north - b.south, b.east - b.west);
    double cell = 1.0 / 64;
    while (cell < side / 4 && cell < 256) cell *= 2;
    MapBounds out{std::max(-90.0, std::floor(b.south / cell) * cell), std::floor(b.west / cell) * cell,
                  std::min(90.0, std::ceil(b.north / cell) * cell), std::ceil(b.east / cell) * cell};
    // Widening can reach a full turn by itself: -175 to 175 takes a cell of 128 and becomes -256
    // to 256.
    if (out.east - out.west >= 360) {
        out.west = -180;
        out.east = 180;
    }
    return out;
}

bool contains(const MapBounds& b, double lat, double lon) {
    if (lat < b.south || lat > b.north) return false;
    if (b.east - b.west >= 360) return true;
    // Longitudes counted eastwards from the box's west edge, so that a box across the 180th
    // meridian (west -190, or east 190) holds the objects on both sides of it.
    const double east = std::fmod(std::fmod(lon - b.west, 360.0) + 360.0, 360.0);
    // For west 170 and east 190, longitude -175 counts as 15 of 20 degrees and is inside; 160
    // counts as 350 and is outside.
    return east <= b.east - b.west;
}

std::vector<AircraftEntry> entriesWithin(std::vector<AircraftEntry> entries, const MapBounds& bounds,
                                         const std::vector<std::string>& kept) {
    std::erase_if(entries, [&](const AircraftEntry& e) {
        // Tested before the position, so a kept object stays even when it has none.
        if (std::find(kept.begin(), kept.end(), e.uniqueId) != kept.end()) return false;
        const auto lat = numberOf(e.lat), lon = numberOf(e.lon);
        return !lat || !lon || !contains(bounds, *lat, *lon);
    });
    return entries;
}

}  // namespace tarvelo
