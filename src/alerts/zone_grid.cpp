#include "alerts/zone_grid.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvelo {

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr int kCircleCells = 128;
constexpr int kMinPolygonCells = 16;
constexpr int kMaxPolygonCells = 512;
constexpr std::size_t kMaxBandEntries = 64 * 1024;
// How far around an edge (degrees) its cells are marked: well beyond the edge tolerance and the
// rounding of the arithmetic below, so that no point of an unmarked cell is near any edge.
constexpr double kMark = 1e-8;
// The same margin beyond a polygon's corners as its box in zone.cpp.
constexpr double kPolygonMargin = 1e-7;

// Cells across a polygon of n corners: about sixteen per corner along each side of the grid, so
// that near the edge most cells are still wholly inside or outside.
int polygonCells(std::size_t n) {
    int cells = kMinPolygonCells;
    while (cells < kMaxPolygonCells && static_cast<std::size_t>(cells) * cells < 256 * n) cells *= 2;
    return cells;
}

}  // namespace

ZoneGrid::ZoneGrid(const Zone& zone) : zone_(zone) {
    if (std::holds_alternative<Circle>(zone_)) {
        circle_ = true;
        const LatLonBox box = boundsOf(zone_);
        south_ = box.south;
        north_ = box.north;
        west_ = box.west;
        width_ = box.west <= box.east ? box.east - box.west : box.east - box.west + 360.0;
        rows_ = cols_ = kCircleCells;
        rowHeight_ = std::max(north_ - south_, 1e-12) / rows_;
        colWidth_ = std::max(width_, 1e-12) / cols_;
        perRow_ = 1.0 / rowHeight_;
        perCol_ = 1.0 / colWidth_;
        classifyCircle();
    } else {
        buildPolygon();
    }
}

double ZoneGrid::xOf(double lon) const {
    if (!circle_) return lonInRing(lon, west_) - west_;
    double x = normalisedLon(lon) - west_;
    if (x < 0.0) x += 360.0;
    return x;
}

// The cell arithmetic may put a point a rounding away from its cell: no matter, no edge comes
// within kMark of a cell that is not an edge cell.
int ZoneGrid::rowOf(double lat) const {
    return std::clamp(static_cast<int>((lat - south_) * perRow_), 0, rows_ - 1);
}

int ZoneGrid::colOf(double x) const {
    return std::clamp(static_cast<int>(x * perCol_), 0, cols_ - 1);
}

Cover ZoneGrid::cell(int row, int col) const {
    const auto i = static_cast<std::size_t>(row * cols_ + col);
    return static_cast<Cover>((cells_[i >> 2] >> ((i & 3) * 2)) & 3);
}

void ZoneGrid::setCell(int row, int col, Cover c) {
    const auto i = static_cast<std::size_t>(row * cols_ + col);
    const int shift = static_cast<int>((i & 3) * 2);
    cells_[i >> 2] =
        static_cast<std::uint8_t>((cells_[i >> 2] & ~(3 << shift)) | (static_cast<int>(c) << shift));
}

bool ZoneGrid::contains(LatLon p) const {
    if (!(p.lat >= south_ && p.lat <= north_)) return false;
    const double x = xOf(p.lon);
    if (!(x <= width_)) return false;
    const int row = rowOf(p.lat);
    switch (cell(row, colOf(x))) {
        case Cover::Inside:
            return true;
        case Cover::Outside:
            return false;
        case Cover::Edge:
            break;
    }
    return exact(p, row);
}

bool ZoneGrid::exact(LatLon p, int row) const {
    if (circle_) return tarvelo::contains(zone_, p);
    // The polygon test of zone.cpp over the edges near the point's band of rows: no other edge can
    // cross the ray from the point or pass within the tolerance of it.
    const LatLon q{p.lat, lonInRing(p.lon, west_)};
    const auto b = static_cast<std::size_t>(row >> bandShift_);
    bool inside = false, onEdge = false;
    for (std::uint32_t k = bandStart_[b]; k < bandStart_[b + 1]; ++k) {
        const std::size_t i = bandEdges_[k];
        polygonEdgeStep(q, ring_[i], ring_[i + 1], inside, onEdge);
    }
    return inside || onEdge;
}

void ZoneGrid::classifyCircle() {
    const Circle& c = std::get<Circle>(zone_);
    // Beyond the rounding of the great-circle distance, which is worst near the antipode.
    const double margin = 1.0 + 1e-9 * c.radius;
    cells_.assign(static_cast<std::size_t>(rows_ * cols_ + 3) / 4, 0);
    for (int r = 0; r < rows_; ++r) {
        const double s = south_ + r * rowHeight_, n = s + rowHeight_;
        // No point of the cell is farther from its centre than the way along its meridian and
        // then along the point's parallel, which is longest where the cell is nearest the equator.
        const double nearestEquator = s <= 0.0 && n >= 0.0 ? 0.0 : std::min(std::fabs(s), std::fabs(n));
        const double reach =
            (rowHeight_ / 2 + colWidth_ / 2 * std::cos(nearestEquator * kDeg)) * kDeg * kEarthRadiusMetres;
        for (int col = 0; col < cols_; ++col) {
            const LatLon centre{(s + n) / 2, normalisedLon(west_ + (col + 0.5) * colWidth_)};
            const double d = distanceMetres(c.centre, centre);
            if (d + reach + margin <= c.radius)
                setCell(r, col, Cover::Inside);
            else if (d - reach - margin > c.radius)
                setCell(r, col, Cover::Outside);
            else
                setCell(r, col, Cover::Edge);
        }
    }
}

void ZoneGrid::buildPolygon() {
    const Polygon& poly = std::get<Polygon>(zone_);
    if (poly.points.size() < 3) {  // contains() holds nowhere: an empty range of latitudes
        south_ = 1.0;
        north_ = 0.0;
        cells_.assign(1, 0);
        bandStart_.assign(2, 0);
        return;
    }
    ring_ = unwrappedRing(poly);
    double minLat = 90.0, maxLat = -90.0, minLon = 1e9, maxLon = -1e9;
    for (const LatLon& q : ring_) {
        minLat = std::min(minLat, q.lat);
        maxLat = std::max(maxLat, q.lat);
        minLon = std::min(minLon, q.lon);
        maxLon = std::max(maxLon, q.lon);
    }
    south_ = minLat - kPolygonMargin;
    north_ = maxLat + kPolygonMargin;
    west_ = minLon;
    width_ = std::min(360.0, maxLon - minLon + kPolygonMargin);
    rows_ = cols_ = polygonCells(poly.points.size());
    rowHeight_ = (north_ - south_) / rows_;
    colWidth_ = width_ / cols_;
    perRow_ = 1.0 / rowHeight_;
    perCol_ = 1.0 / colWidth_;
    cells_.assign(static_cast<std::size_t>(rows_ * cols_ + 3) / 4, 0);  // all Outside

    // Each edge into the rows it comes near, and its cells marked in each.
    std::vector<std::vector<std::uint16_t>> perRow(static_cast<std::size_t>(rows_));
    for (std::size_t i = 0; i + 1 < ring_.size(); ++i) {
        const LatLon a = ring_[i], b = ring_[i + 1];
        const double ax = a.lon - west_, bx = b.lon - west_;
        const double dLat = b.lat - a.lat;
        // What the rounding of the clip below can move its ends by.
        const double slack = kMark + std::fabs(bx - ax) * 1e-12 / std::max(std::fabs(dLat), 1e-300);
        const int r0 = rowOf(std::min(a.lat, b.lat) - kMark), r1 = rowOf(std::max(a.lat, b.lat) + kMark);
        for (int r = r0; r <= r1; ++r) {
            perRow[static_cast<std::size_t>(r)].push_back(static_cast<std::uint16_t>(i));
            double lo = std::min(ax, bx), hi = std::max(ax, bx);
            if (slack < hi - lo) {  // the part of the edge within the row's latitudes
                const double bandSouth = south_ + r * rowHeight_ - kMark;
                const double bandNorth = bandSouth + rowHeight_ + 2 * kMark;
                double t0 = (bandSouth - a.lat) / dLat, t1 = (bandNorth - a.lat) / dLat;
                if (t0 > t1) std::swap(t0, t1);
                t0 = std::max(t0, 0.0);
                t1 = std::min(t1, 1.0);
                if (t0 <= t1) {
                    const double x0 = ax + t0 * (bx - ax), x1 = ax + t1 * (bx - ax);
                    lo = std::max(lo, std::min(x0, x1) - slack);
                    hi = std::min(hi, std::max(x0, x1) + slack);
                }
            }
            const int c0 = colOf(lo - kMark), c1 = colOf(hi + kMark);
            for (int c = c0; c <= c1; ++c) setCell(r, c, Cover::Edge);
        }
    }

    // No edge comes near a cell that is not marked, so the whole cell answers as its centre does:
    // count the edges that cross the centre's latitude east of it, as the polygon test counts them.
    std::vector<double> crossings;
    for (int r = 0; r < rows_; ++r) {
        const double lat = south_ + (r + 0.5) * rowHeight_;
        crossings.clear();
        for (const std::uint16_t i : perRow[static_cast<std::size_t>(r)]) {
            const LatLon a = ring_[i], b = ring_[i + 1u];
            if ((a.lat > lat) != (b.lat > lat))
                crossings.push_back(a.lon + (lat - a.lat) / (b.lat - a.lat) * (b.lon - a.lon));
        }
        std::sort(crossings.begin(), crossings.end());
        for (int c = 0; c < cols_; ++c) {
            if (cell(r, c) == Cover::Edge) continue;
            const double lon = west_ + (c + 0.5) * colWidth_;
            const auto east = crossings.end() - std::upper_bound(crossings.begin(), crossings.end(), lon);
            setCell(r, c, east % 2 ? Cover::Inside : Cover::Outside);
        }
    }
    buildBands(perRow);
}

// The exact test's lists: a band per row while they stay within budget, else bands of 2, 4, ...
// rows (a polygon whose edges each span many rows).
void ZoneGrid::buildBands(const std::vector<std::vector<std::uint16_t>>& perRow) {
    auto entries = [&](int shift) {
        std::size_t n = 0;
        for (std::size_t i = 0; i + 1 < ring_.size(); ++i) {
            const double lo = std::min(ring_[i].lat, ring_[i + 1].lat) - kMark;
            const double hi = std::max(ring_[i].lat, ring_[i + 1].lat) + kMark;
            n += static_cast<std::size_t>((rowOf(hi) >> shift) - (rowOf(lo) >> shift) + 1);
        }
        return n;
    };
    bandShift_ = 0;
    while ((1 << bandShift_) < rows_ && entries(bandShift_) > kMaxBandEntries) ++bandShift_;
    const std::size_t bands = static_cast<std::size_t>(((rows_ - 1) >> bandShift_) + 1);
    bandStart_.assign(bands + 1, 0);
    bandEdges_.clear();
    for (std::size_t b = 0; b < bands; ++b) {
        // An edge of several rows of the band is listed once.
        const auto first = static_cast<std::ptrdiff_t>(bandEdges_.size());
        for (std::size_t r = b << bandShift_; r < std::min(perRow.size(), (b + 1) << bandShift_); ++r)
            bandEdges_.insert(bandEdges_.end(), perRow[r].begin(), perRow[r].end());
        std::sort(bandEdges_.begin() + first, bandEdges_.end());
        bandEdges_.erase(std::unique(bandEdges_.begin() + first, bandEdges_.end()), bandEdges_.end());
        bandStart_[b + 1] = static_cast<std::uint32_t>(bandEdges_.size());
    }
    bandEdges_.shrink_to_fit();
}

Cover ZoneGrid::coverPiece(int r0, int r1, double x0, double x1, bool outsidePart) const {
    if (x0 > width_) return Cover::Outside;
    if (x1 > width_) outsidePart = true;
    const int c0 = colOf(x0), c1 = colOf(std::min(x1, width_));
    bool in = false, out = outsidePart;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) {
            switch (cell(r, c)) {
                case Cover::Edge:
                    return Cover::Edge;
                case Cover::Inside:
                    in = true;
                    break;
                case Cover::Outside:
                    out = true;
                    break;
            }
            if (in && out) return Cover::Edge;
        }
    return in ? Cover::Inside : Cover::Outside;
}

Cover ZoneGrid::cover(double south, double north, double west, double east) const {
    const bool outsidePart = south < south_ || north > north_;
    south = std::max(south, south_);
    north = std::min(north, north_);
    if (south > north) return Cover::Outside;
    const int r0 = rowOf(south), r1 = rowOf(north);
    const double x0 = xOf(west), x1 = x0 + (east - west);
    if (x1 <= 360.0) return coverPiece(r0, r1, x0, x1, outsidePart);
    // The box runs past the grid's west side again (it begins east of it and wraps round).
    const Cover a = coverPiece(r0, r1, x0, 360.0, outsidePart);
    const Cover b = coverPiece(r0, r1, 0.0, x1 - 360.0, outsidePart);
    return a == b ? a : Cover::Edge;
}

std::size_t ZoneGrid::bytes() const {
    std::size_t n = cells_.capacity() + ring_.capacity() * sizeof(LatLon) +
                    bandStart_.capacity() * sizeof(std::uint32_t) +
                    bandEdges_.capacity() * sizeof(std::uint16_t);
    if (const Polygon* p = std::get_if<Polygon>(&zone_)) n += p->points.capacity() * sizeof(LatLon);
    return n;
}

}  // namespace tarvelo
