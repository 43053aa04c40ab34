#pragma once
// A zone prepared for the check that runs on every move: a grid of cells over the zone's box, each
// known to lie wholly inside the zone, wholly outside, or on its edge. A point in a cell of the first
// two kinds is answered by one read; only a point in an edge cell is tested exactly, and for a
// polygon only against the edges that cross its row of cells. The answers are those of
// contains(zone, p) in zone.h, to the last bit: the exact test is the same code.
//
// Memory: two bits a cell, 128 x 128 cells for a circle (4 KB), up to 512 x 512 for a polygon
// (64 KB at 1,000 corners); for a polygon also its corners (16 KB) and a list of edge numbers per
// band of rows, the bands made coarser until the lists hold at most 64 Ki numbers (128 KB), so
// under 210 KB for the largest polygon whatever its shape.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "alerts/zone.h"

namespace tarvelo {

enum class Cover : std::uint8_t { Outside, Inside, Edge };

class ZoneGrid {
  public:
    explicit ZoneGrid(const Zone& zone);

    // The same answer as contains(zone, p).
    bool contains(LatLon p) const;

    // How the zone covers a box of latitudes [south, north] and longitudes [west, east] (within
    // -180..180, west below east): Inside or Outside only when that holds for every point of it,
    // edges included; Edge when unsure.
    Cover cover(double south, double north, double west, double east) const;

    // Bytes held beside the object itself.
    std::size_t bytes() const;

  private:
    // x: degrees east of the grid's west side, in [0, 360).
    double xOf(double lon) const;
    int rowOf(double lat) const;
    int colOf(double x) const;
    Cover cell(int row, int col) const;
    void setCell(int row, int col, Cover c);
    bool exact(LatLon p, int row) const;
    void classifyCircle();
    void buildPolygon();
    void buildBands(const std::vector<std::vector<std::uint16_t>>& perRow);
    Cover coverPiece(int r0, int r1, double x0, double x1, bool outsidePart) const;

    Zone zone_;
    bool circle_ = false;
    double south_ = 0.0, north_ = 0.0;
    double west_ = 0.0;   // circle: the box's west longitude; polygon: the ring's lowest longitude
    double width_ = 0.0;  // degrees of longitude the grid spans
    int rows_ = 1, cols_ = 1;
    double rowHeight_ = 1.0, colWidth_ = 1.0;
    double perRow_ = 1.0, perCol_ = 1.0;  // 1 / rowHeight_, 1 / colWidth_
    std::vector<std::uint8_t> cells_;     // Cover, four cells a byte, row by row from the south-west
    // Polygon: its ring (unwrappedRing), and per band of 2^bandShift_ rows the edges (ring[i] to
    // ring[i + 1]) that come near that band: bandEdges_[bandStart_[b] .. bandStart_[b + 1]).
    std::vector<LatLon> ring_;
    int bandShift_ = 0;
    std::vector<std::uint32_t> bandStart_;
    std::vector<std::uint16_t> bandEdges_;
};

}  // namespace tarvelo
