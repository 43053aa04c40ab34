#pragma once
// The part of the world a page's map shows, as the live stream filters by it. Pages send their
// map's bounds with a margin; the server widens them to a coarse grid, so that pages looking at
// nearly the same place watch the same view and share its snapshots.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "store/traffic_answers.h"

namespace tarvelo {

// Degrees; south <= north. West may be below -180 or east above 180 where the map shows the
// world more than once; a box at least 360 degrees wide keeps every longitude.
struct MapBounds {
    double south = -90, west = -180, north = 90, east = 180;
    bool operator==(const MapBounds&) const = default;
};

// Bounds from [south, west, north, east]; nothing when the value is not four finite numbers in
// that order.
std::optional<MapBounds> readBounds(const nlohmann::json& value);
// The same from the text "south,west,north,east" (a query parameter).
std::optional<MapBounds> readBounds(const std::string& text);

// The bounds widened to the grid of their size: the cell is the smallest power of two degrees at
// least a quarter of the larger side, so a box never grows by more than half a side on each edge.
MapBounds snapToGrid(const MapBounds& b);

bool contains(const MapBounds& b, double lat, double lon);

// Of `entries`, those with a position inside `bounds` and those whose ids are in `kept` (the
// objects a page keeps in sight wherever they are), in their order.
std::vector<AircraftEntry> entriesWithin(std::vector<AircraftEntry> entries, const MapBounds& bounds,
                                         const std::vector<std::string>& kept);

}  // namespace tarvelo
