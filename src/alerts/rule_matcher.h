#pragma once
// A set of alert rules made ready for the check after every move: which rules an object meets where
// it is, as a mask with one bit per rule, at a cost that does not grow with the size of the zones.
//
// Where: one-degree cells over the whole earth, each holding the rules whose zone covers the whole
// cell and those whose zone's edge may pass through it; cells that some edge passes through are cut
// into finer cells the same way (as fine as a memory budget allows). An object in a cell that a zone
// covers meets that zone with no geometry at all; only near a zone's edge is its grid asked (one read
// in most of its cells, the exact test in a few), see zone_grid.h.
// What: the conditions as masks by traffic system, emergency and FLARM alarm level, so that checking
// them costs a few reads whatever the number of rules; only rules with an altitude band look at the
// object's altitude one by one.
//
// The answers are those of meets() in alert_rule.h for each rule.
//
// Memory: 1.5 MB of one-degree cells, at most 16 MB of finer cells, and each zone's grid (at most
// 210 KB, zone_grid.h): 8 to 15 MB for 64 zones of 1,000 corners or round the whole earth.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "alerts/alert_rule.h"
#include "alerts/zone_grid.h"

namespace tarvelo {

class RuleMatcher {
  public:
    // At most kMaxAlertRules rules (one bit each).
    explicit RuleMatcher(std::vector<AlertRule> rules = {});

    const std::vector<AlertRule>& rules() const { return rules_; }
    bool empty() const { return rules_.empty(); }

    // The rules met at `p` by the object with this record (bit i: rules()[i]). `facts` is filled
    // from the record when some rule's zone may hold `p`, and left as it is otherwise.
    std::uint64_t met(LatLon p, const Record& record, std::optional<double> altitudeMetres,
                      ObjectFacts& facts) const;
    // The same for facts already known.
    std::uint64_t met(LatLon p, const ObjectFacts& facts) const;

    // Bytes held for the rules' zones and cells.
    std::size_t bytes() const;
    // Finer cells per side of a one-degree cell where a zone's edge passes (1: none).
    int fineCells() const { return fine_; }

  private:
    struct Cell {
        std::uint64_t inside = 0;  // rules whose zone holds the whole cell
        std::uint64_t edge = 0;    // rules whose zone holds part of it: asked one by one
    };
    struct Coarse {
        Cell cell;
        std::int32_t block = -1;  // its finer cells, fine_ x fine_ from fineCells_[block * fine_ * fine_]
    };

    Cell cellAt(LatLon p) const;
    std::uint64_t conditionsMet(std::uint64_t candidates, const ObjectFacts& facts) const;
    std::uint64_t metIn(const Cell& cell, LatLon p, const ObjectFacts& facts) const;
    void buildCells();

    std::vector<AlertRule> rules_;
    std::vector<ZoneGrid> zones_;
    std::vector<Coarse> coarse_;  // 180 x 360 from 90 S, 180 W; empty without rules
    std::vector<Cell> fineCells_;
    int fine_ = 1;
    // Conditions: rules accepting each system (kAlertSystems but "any", then "other"), the
    // emergency rules, the FLARM rules met at each alarm level, and the rules with an altitude band.
    std::array<std::uint64_t, 7> bySystem_{};
    std::uint64_t emergency_ = 0;
    std::array<std::uint64_t, 4> byAlarmLevel_{};
    std::uint64_t banded_ = 0;
};

}  // namespace tarvelo
