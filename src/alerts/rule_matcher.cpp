/*
 * Finds which of up to 64 rules an object meets, as a mask in which bit i stands for rule i. The
 * constructor sorts the rules into masks by condition and calls buildCells, which notes for each
 * one-degree cell of the earth the rules whose zone covers it and those whose edge crosses it,
 * then splits the crossed cells further. A query takes the cell at the position, narrows its rules
 * by condition, and asks a zone's geometry only for edge rules still left. The met methods change
 * no member, so new rules need a new matcher.
 */
#include "alerts/rule_matcher.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tarvelo {

namespace {

constexpr int kRows = 180;
constexpr int kCols = 360;
// The finer cells of all one-degree cells that some zone's edge crosses: at most this many bytes,
// and at most so many questions to the zones' grids to fill them; the cells are coarser when more
// edges must share the budget.
constexpr std::size_t kFineBytes = 16u << 20;
constexpr std::size_t kFineQuestions = 8u << 20;  // each a look at a few cells of a zone's grid
constexpr int kMaxFine = 32;                      // 1/32 degree, 3.5 km of latitude

constexpr std::size_t kOther = std::size(kAlertSystems) - 1;  // "any" stands last: its place is "other"

// Gives the system's place in bySystem_; a word not among the named systems shares the last place
// with "other".
std::size_t systemIndex(std::string_view system) {
    for (std::size_t i = 0; i < kOther; ++i)
        if (system == kAlertSystems[i]) return i;
    return kOther;
}

// Latitude 52.1 falls in row 142, which spans 52 to 53. The clamp puts the pole at 90 into row 179
// instead of one past the end.
int coarseRow(double lat) {
    return std::clamp(static_cast<int>(std::floor(lat + 90.0)), 0, kRows - 1);
}
int coarseCol(double lon) {
    return std::clamp(static_cast<int>(std::floor(normalisedLon(lon) + 180.0)), 0, kCols - 1);
}

// The one-degree columns a box spans, as one or two runs.
template <typename Fn>
void forEachColumnRun(const LatLonBox& box, Fn&& fn) {
    const int w = coarseCol(box.west);
    // An east side at 180 is taken as the last column directly, so the run cannot end at column 0
    // if normalisedLon turns 180 into -180.
    const int e = box.east >= 180.0 ? kCols - 1 : coarseCol(box.east);
    if (box.west <= box.east) {
        fn(w, e);
    } else {
        // West above east means the box crosses the antimeridian: from 179 to -179 gives the runs
        // 359 to 359 and 0 to 1.
        fn(w, kCols - 1);
        fn(0, e);
    }
}

}  // namespace

RuleMatcher::RuleMatcher(std::vector<AlertRule> rules) : rules_(std::move(rules)) {
    // A mask has 64 bits, and shifting by 64 or more would be undefined, so further rules are
    // dropped.
    if (rules_.size() > kMaxAlertRules) rules_.resize(kMaxAlertRules);
    zones_.reserve(rules_.size());
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const AlertRule& r = rules_[i];
        const std::uint64_t bit = std::uint64_t{1} << i;
        zones_.emplace_back(r.zone);
        if (r.minAltitude || r.maxAltitude) banded_ |= bit;
        switch (r.condition.kind) {
            case ConditionKind::Systems:
                for (const std::string& s : r.condition.systems) {
                    if (s != "any") {
                        bySystem_[systemIndex(s)] |= bit;
                        continue;
                    }
                    // "any" enters the rule under every system but ground stations, including the
                    // place for "other", as meetsCondition has it.
                    for (std::size_t k = 0; k < bySystem_.size(); ++k)
                        if (k == kOther || kAlertSystems[k] != "groundstation") bySystem_[k] |= bit;
                }
                break;
            case ConditionKind::Emergency:
                emergency_ |= bit;
                break;
            case ConditionKind::FlarmAlarm:
                // The rule is entered at its own level and each one above: level 2 sets its bit at
                // 2 and 3. A query then reads a single mask.
                for (int level = std::max(0, r.condition.alarmLevel); level < 4; ++level)
                    byAlarmLevel_[static_cast<std::size_t>(level)] |= bit;
                break;
        }
    }
    buildCells();
}

// Needs zones_ filled in the same order as rules_. With no rules the grid stays empty, which
// cellAt checks for.
void RuleMatcher::buildCells() {
    if (rules_.empty()) return;
    coarse_.assign(static_cast<std::size_t>(kRows * kCols), Coarse{});
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const std::uint64_t bit = std::uint64_t{1} << i;
        const LatLonBox box = boundsOf(rules_[i].zone);
        const int r0 = coarseRow(box.south), r1 = coarseRow(box.north);
        forEachColumnRun(box, [&](int c0, int c1) {
            for (int r = r0; r <= r1; ++r)
                for (int c = c0; c <= c1; ++c) {
                    Cell& cell = coarse_[static_cast<std::size_t>(r * kCols + c)].cell;
                    const Cover cover = zones_[i].cover(r - 90.0, r - 89.0, c - 180.0, c - 179.0);
                    if (cover == Cover::Inside) cell.inside |= bit;
                    if (cover == Cover::Edge) cell.edge |= bit;
                }
        });
    }
    // The finer cells, as fine as the budget allows for all the one-degree cells an edge crosses.
    std::size_t crossed = 0, questions = 0;
    // crossed counts cells and governs memory; questions counts pairs of rule and cell and governs
    // the time to fill them.
    for (const Coarse& c : coarse_)
        if (c.cell.edge) {
            ++crossed;
            questions += static_cast<std::size_t>(std::popcount(c.cell.edge));
        }
    fine_ = kMaxFine;
    // Halving keeps the size a power of two, so the step is exact in binary. With 10,000
    // questions, 32 would ask 10,240,000 times, over the 8,388,608 allowed; 16 asks 2,560,000 and
    // fits that limit.
    while (fine_ > 1 && (crossed * fine_ * fine_ * sizeof(Cell) > kFineBytes ||
                         questions * fine_ * fine_ > kFineQuestions))
        fine_ /= 2;
    if (fine_ == 1) return;
    fineCells_.reserve(crossed * static_cast<std::size_t>(fine_ * fine_));
    const double step = 1.0 / fine_;
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
            Coarse& coarse = coarse_[static_cast<std::size_t>(r * kCols + c)];
            if (!coarse.cell.edge) continue;
            // The number of the block, not of its first cell, so it must be taken before the cells
            // are added.
            coarse.block =
                static_cast<std::int32_t>(fineCells_.size() / static_cast<std::size_t>(fine_ * fine_));
            const std::size_t first = fineCells_.size();
            fineCells_.resize(first + static_cast<std::size_t>(fine_ * fine_));
            // Each turn clears the lowest set bit, so a mask of binary 1010 visits rules 1 and 3.
            // Rules that cover the whole coarse cell are not repeated here; cellAt joins them in.
            for (std::uint64_t m = coarse.cell.edge; m; m &= m - 1) {
                const int i = std::countr_zero(m);
                const std::uint64_t bit = std::uint64_t{1} << i;
                for (int fr = 0; fr < fine_; ++fr)
                    for (int fc = 0; fc < fine_; ++fc) {
                        const double s = r - 90.0 + fr * step, w = c - 180.0 + fc * step;
                        const Cover cover =
                            zones_[static_cast<std::size_t>(i)].cover(s, s + step, w, w + step);
                        Cell& cell = fineCells_[first + static_cast<std::size_t>(fr * fine_ + fc)];
                        if (cover == Cover::Inside) cell.inside |= bit;
                        if (cover == Cover::Edge) cell.edge |= bit;
                    }
            }
        }
}

// With fine_ at 32, the point 52.1, 4.2 lies in row 142 and column 184, then in fine row 3 and
// column 6, which is cell 102 of its block.
RuleMatcher::Cell RuleMatcher::cellAt(LatLon p) const {
    // Written as a negation so that NaN is caught too; converting it to an int below would be
    // undefined.
    if (coarse_.empty() || !(p.lat >= -90.0 && p.lat <= 90.0) || !std::isfinite(p.lon)) return {};
    const double y = p.lat + 90.0, x = normalisedLon(p.lon) + 180.0;
    const int r = std::clamp(static_cast<int>(y), 0, kRows - 1);
    const int c = std::clamp(static_cast<int>(x), 0, kCols - 1);
    const Coarse& coarse = coarse_[static_cast<std::size_t>(r * kCols + c)];
    if (coarse.block < 0) return coarse.cell;
    const int fr = std::clamp(static_cast<int>((y - r) * fine_), 0, fine_ - 1);
    const int fc = std::clamp(static_cast<int>((x - c) * fine_), 0, fine_ - 1);
    const Cell& fine =
        fineCells_[static_cast<std::size_t>(coarse.block) * static_cast<std::size_t>(fine_ * fine_) +
                   static_cast<std::size_t>(fr * fine_ + fc)];
    // The coarse edge mask is left out, because the fine cell has settled those rules as inside,
    // outside or still on the edge.
    return {coarse.cell.inside | fine.inside, fine.edge};
}

// Each rule has one kind and so stands in one group of masks, which is why they can simply be
// joined before being cut down to the candidates.
std::uint64_t RuleMatcher::conditionsMet(std::uint64_t candidates, const ObjectFacts& f) const {
    std::uint64_t ok = bySystem_[systemIndex(f.system)];
    if ((candidates & emergency_) && isEmergency(f)) ok |= emergency_;
    // Levels above 3 share the mask of 3, which holds the rules of every level.
    if (f.alarmLevel && *f.alarmLevel >= 0)
        ok |= byAlarmLevel_[static_cast<std::size_t>(std::min(*f.alarmLevel, 3))];
    ok &= candidates;
    // Without an altitude the bands are passed over, and such rules stay met. The loop walks a
    // copy of the mask, so bits can be cleared from ok on the way; m & -m is the lowest bit left.
    if (f.altitude)
        for (std::uint64_t m = ok & banded_; m; m &= m - 1) {
            const AlertRule& r = rules_[static_cast<std::size_t>(std::countr_zero(m))];
            if ((r.minAltitude && *f.altitude < *r.minAltitude) ||
                (r.maxAltitude && *f.altitude > *r.maxAltitude))
                ok &= ~(m & -m);
        }
    return ok;
}

std::uint64_t RuleMatcher::metIn(const Cell& cell, LatLon p, const ObjectFacts& facts) const {
    const std::uint64_t ok = conditionsMet(cell.inside | cell.edge, facts);
    std::uint64_t met = ok & cell.inside;
    // Conditions have been applied by now, so the exact test runs only for rules that depend on it
    // alone.
    for (std::uint64_t m = ok & cell.edge; m; m &= m - 1)
        if (zones_[static_cast<std::size_t>(std::countr_zero(m))].contains(p)) met |= m & -m;
    return met;
}

// The record is read only if some rule has a zone near the point. On the early return facts keeps
// what it held, so it is meaningful only when the result is not 0.
std::uint64_t RuleMatcher::met(LatLon p, const Record& record, std::optional<double> altitudeMetres,
                               ObjectFacts& facts) const {
    const Cell cell = cellAt(p);
    if (!(cell.inside | cell.edge)) return 0;
    facts = factsOf(record, altitudeMetres);
    return metIn(cell, p, facts);
}

std::uint64_t RuleMatcher::met(LatLon p, const ObjectFacts& facts) const {
    const Cell cell = cellAt(p);
    if (!(cell.inside | cell.edge)) return 0;
    return metIn(cell, p, facts);
}

// Counts capacity, not size, since reserved room takes memory as well; the rules themselves are
// not included.
std::size_t RuleMatcher::bytes() const {
    std::size_t n = coarse_.capacity() * sizeof(Coarse) + fineCells_.capacity() * sizeof(Cell) +
                    zones_.capacity() * sizeof(ZoneGrid);
    for (const ZoneGrid& z : zones_) n += z.bytes();
    return n;
}

}  // namespace tarvelo
