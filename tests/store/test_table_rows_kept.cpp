// The traffic table's kept rows against rows made afresh: a store queried after every few changes
// (its rows made again only where an object changed) answers what a store fed the same changes
// and asked once answers, for every kind of question. Then the cases where keeping a row could
// go wrong, one by one.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "store/object_row.h"
#include "store/traffic_store.h"
#include "store_test_support.h"

namespace tarvelo {
namespace {

using Ids = std::vector<std::string>;

// Seventeen significant digits tell any two different doubles apart, so comparing the text is as
// strict as comparing the numbers. It also lets a NaN on both sides match, which == on the doubles
// would not.
std::string describe(const std::optional<double>& v) {
    if (!v) return "-";
    std::ostringstream out;
    out.precision(17);
    out << *v;
    return out.str();
}

// The quotes make padding in a name visible and keep a name from looking like the "-" of a missing
// one.
std::string describe(const ObjectRow& r) {
    std::ostringstream out;
    out << r.uniqueId << " | " << r.system << " | " << r.icon << " | " << (r.name ? "'" + *r.name + "'" : "-")
        << " | " << describe(r.altitude) << " | " << describe(r.speed) << " | " << describe(r.verticalRate)
        << " | " << describe(r.track) << " | " << (r.squawk ? *r.squawk : "-") << " | seen "
        << describe(r.seen) << " |";
    for (const auto& s : r.sources) out << " " << s;
    return out.str();
}

// The counts come first, then the located ids, then the rows, in the order the page holds them.
// Nothing is sorted here, so the right rows in a wrong order count as a difference.
std::vector<std::string> describe(const TablePage& p) {
    std::vector<std::string> lines;
    lines.push_back("offset " + std::to_string(p.offset) + " shown " + std::to_string(p.shown) + " total " +
                    std::to_string(p.total));
    for (const auto& pos : p.positions)
        lines.push_back("at " + pos.uniqueId + " " + std::to_string(pos.index));
    for (const auto& r : p.rows) lines.push_back(describe(r));
    return lines;
}

std::vector<std::string> describe(const std::vector<ObjectRow>& rows) {
    std::vector<std::string> lines;
    for (const auto& r : rows) lines.push_back(describe(r));
    return lines;
}

// Labels a failed comparison. -1 stands for no sort column; hidden icons appear as a count and the
// located ids are left out, so the text alone does not rebuild the query.
std::string describe(const TableQuery& q) {
    std::ostringstream out;
    out << "source '" << q.source << "' sort " << (q.sortBy ? static_cast<int>(*q.sortBy) : -1)
        << (q.descending ? " desc" : " asc") << " text '" << q.text << "' offset " << q.offset << " count "
        << q.count << " hidden " << q.hiddenIcons.size();
    return out.str();
}

// One step of the changes both stores go through: the clock moves on, then a record is merged or
// an expiry pass runs.
struct Step {
    double advance = 0.0;
    // Empty means an expiry pass; replay() tells the two kinds of step apart by this.
    std::optional<Record> record;
};

class KeptTableRows : public ::testing::Test {
  protected:
    // Both clocks start here, so the same advances bring them to the same time.
    static constexpr double kStart = 1000.0;

    // A record of one of a dozen objects, of three systems, through one of four stations or none,
    // whose names, figures, squawk and icon change from one record to the next, often only in
    // their case or padding. One object is heard without a position now and then, so it joins
    // the map late.
    Record randomRecord(double now) {
        const int n = pick(12);
        const std::string id = "K" + std::to_string(n);
        Record r;
        if (n % 4 == 3) r.setSystem(TrafficSystem::Flarm);
        if (n % 4 == 2) r.setSystem(TrafficSystem::Uat);
        r.set("unique_id", id);
        r.set("updated", static_cast<std::int64_t>(now));
        // K0 to K10 have a position in every record, K11 in about half of its records.
        if (n != 11 || pick(2) == 0) {
            r.set("lat", 50.0 + n * 0.01);
            r.set("lon", 8.0 + pick(100) * 0.001);
        }
        // The first three differ only in case and padding, two more in the case of an umlaut, and
        // the last is blank. The draw below must match the length of this array.
        static const char* const kNames[] = {"DLH1", "dlh1", " DLH1  ", "EZY22", "Zürich", "ZÜRICH", "   "};
        if (pick(3) == 0) r.set("callsign", std::string(kNames[pick(7)]));
        // Steps of 100 from 0 to 700 make ties common among a dozen objects, so the order among
        // equals is compared too.
        if (pick(2) == 0) r.set(n % 4 == 3 ? "alt" : "alt_baro", 100.0 * pick(8));
        if (pick(4) == 0) r.set("alt_geo", static_cast<std::int64_t>(50 * pick(8)));
        if (pick(3) == 0) r.set("velh", 10.0 * pick(5));
        // Half of these are NaN, which is unequal even to itself; both stores must still give the
        // same text for it.
        if (pick(3) == 0) r.set("velv", pick(2) ? std::nan("") : -64.0 * pick(3));
        if (pick(3) == 0) r.set("track", 45.0 * pick(8));
        if (pick(4) == 0) {
            const int sq = pick(4);
            if (sq == 0) r.set("sq", std::string("1000"));
            if (sq == 1) r.set("sq", std::string(" 7000 "));
            // Here the field is a whole number instead of text, and 400 has fewer than four
            // digits.
            if (sq >= 2) r.set("sq", static_cast<std::int64_t>(sq == 2 ? 400 : 9000));
        }
        static const char* const kIcons[] = {"plane", "plane_large", "flarm_glider"};
        if (pick(4) == 0) r.set("icon", std::string(kIcons[pick(3)]));
        static const char* const kStations[] = {"North-1", "south-2", "Öst-3", "north-4"};
        if (const int s = pick(5); s < 4) r.set("src_station", std::string(kStations[s]));
        return r;
    }

    TableQuery randomQuery(const std::string& source) {
        TableQuery q;
        q.source = source;
        // A draw of 10 leaves the sort column unset.
        if (const int c = pick(11); c < 10) q.sortBy = static_cast<TableColumn>(c);
        q.descending = pick(2) == 0;
        static const char* const kTexts[] = {"", "", "dlh1", "zürich", "north", "k1", "ö", "ezy"};
        q.text = kTexts[pick(8)];
        if (pick(3) == 0) q.hiddenIcons = {pick(2) ? "plane" : "flarm_glider"};
        // Offsets go up to 6, so once the filters have thinned out the dozen objects, a page can
        // start past the last match.
        q.offset = static_cast<std::size_t>(pick(4) == 0 ? 0 : pick(7));
        q.count = static_cast<std::size_t>(pick(4) == 0 ? kMaxTableRows : 1 + pick(6));
        // The draw can give K11 as well, and then the same id is asked for twice.
        q.locate = {"K" + std::to_string(pick(12)), "K11"};
        return q;
    }

    // Both bounds are inclusive, hence n - 1, and n must be at least 1. All draws share one
    // generator, so adding or removing a call shifts everything drawn after it.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }

    // The clock moves before the change is applied, as it did for the kept store. The steps are
    // read and not used up, because the whole list is replayed in every round.
    static void replay(TrafficStore& store, ManualClock& clock, const std::vector<Step>& steps) {
        for (const auto& s : steps) {
            clock.advance(s.advance);
            if (s.record)
                store.updateStore(*s.record);
            else
                store.expire();
        }
    }

    // The fixed seed repeats the same run, though the distribution may give other numbers under
    // another standard library.
    std::mt19937 random{20261216};
};

TEST_F(KeptTableRows, AnswerWhatRowsMadeAfreshAnswerThroughChangesExpiryAndFilters) {
    ManualClock clock(kStart);
    TrafficStore kept(clock, testing::testHooks());
    std::vector<Step> steps;
    // Five source filters, one more than the store keeps rows for, so kept rows are also dropped.
    const std::string sources[] = {"", "north", "SOUTH", "öst", "4"};
    // The kept store lives through all 200 rounds and is queried in each, while the fresh one is
    // built anew and replays every step so far. The replay grows with each round, so doubling the
    // rounds more than doubles the work.
    for (int round = 0; round < 200; ++round) {
        const int changes = 1 + pick(8);
        for (int c = 0; c < changes; ++c) {
            Step s;
            // One step in ten jumps 20 to 49 seconds; the others move 0 to 2.5 seconds, so several
            // changes may share one time.
            s.advance = pick(10) == 0 ? 20.0 + pick(30) : 0.5 * pick(6);
            clock.advance(s.advance);
            // The record is stamped with the clock's time, so the clock has to move first.
            s.record = randomRecord(clock.wallNow());
            kept.updateStore(*s.record);
            steps.push_back(std::move(s));
        }
        // Recorded along with the call below; without it the replay would miss a pass that the
        // kept store ran.
        steps.push_back(Step{});  // an expiry pass, as the queries run one
        kept.expire();

        ManualClock freshClock(kStart);
        TrafficStore fresh(freshClock, testing::testHooks());
        replay(fresh, freshClock, steps);
        ASSERT_DOUBLE_EQ(freshClock.wallNow(), clock.wallNow());
        for (int q = 0; q < 10; ++q) {
            // Drawn once and put to both stores; a draw inside the comparison would ask them
            // different questions.
            const TableQuery query = randomQuery(sources[pick(5)]);
            ASSERT_EQ(describe(kept.objectPage(query)), describe(fresh.objectPage(query)))
                << "round " << round << ": " << describe(query);
        }
        // Over 200 rounds each of the five filters has its whole list compared 40 times.
        const std::string& source = sources[round % 5];
        ASSERT_EQ(describe(kept.objects(source)), describe(fresh.objects(source)))
            << "round " << round << ": whole list under '" << source << "'";
    }
}

// One store lasts for a whole test, so each change builds on those before it. The helpers query
// the store between changes, which gives the next change rows to outdate.
class KeptRowChanges : public ::testing::Test {
  protected:
    // Every object has the same position. The given fields are laid over the base record, and what
    // a change leaves out keeps its earlier value in the store.
    void add(const std::string& id, Record extra) {
        Record r = testing::adsb(id, 50.0, 8.0, static_cast<std::int64_t>(clock.wallNow()));
        for (const auto& [k, v] : extra) r.set(k, v);
        store.updateStore(std::move(r));
    }
    Ids found(const std::string& text) {
        TableQuery q;
        q.sortBy = TableColumn::UniqueId;
        q.text = text;
        Ids ids;
        for (const auto& r : store.objectPage(q).rows) ids.push_back(r.uniqueId);
        return ids;
    }
    // ADD_FAILURE and not FAIL, because a fatal assertion needs a function that returns void. The
    // caller goes on with an empty row.
    ObjectRow rowOf(const std::string& id) {
        for (auto& r : store.objects())
            if (r.uniqueId == id) return r;
        ADD_FAILURE() << "no row " << id;
        return {};
    }

    // Declared before the store, which is built from it: members are built in this order and
    // destroyed in reverse.
    ManualClock clock{1000.0};
    TrafficStore store{clock, testing::testHooks()};
};

TEST_F(KeptRowChanges, TextsFollowTheirChangesEvenWhenTheLowerCaseTextStaysTheSame) {
    add("A", {{"callsign", "OLDNAME"}, {"sq", "1000"}});
    add("B", {{"callsign", "OTHER"}});
    // Also has rows made from the old name, so the first case already has something to outdate.
    ASSERT_EQ(found("oldname"), (Ids{"A"}));

    struct Case {
        const char* what;
        Record change;
        std::optional<std::string> name;
        std::optional<std::string> squawk;
        Ids findsNew, findsOld;  // by "newname" and by "oldname"
    };
    // The order matters, since each case changes what the last one left: the squawk stays "1000"
    // until the number 400 makes it "0400", which then lasts to the end.
    const Case cases[] = {
        {"a new name is found and the old one no longer",
         {{"callsign", "NEWNAME"}},
         "NEWNAME",
         "1000",
         {"A"},
         {}},
        {"only figures: the name stays found", {{"alt_baro", 1200.0}}, "NEWNAME", "1000", {"A"}, {}},
        {"only the case changed: the row shows the new one",
         {{"callsign", "NewName"}},
         "NewName",
         "1000",
         {"A"},
         {}},
        {"padding is not part of the name", {{"callsign", "  NewName "}}, "NewName", "1000", {"A"}, {}},
        {"a squawk as a number keeps its zeros", {{"sq", std::int64_t{400}}}, "NewName", "0400", {"A"}, {}},
        {"blank is no name", {{"callsign", "   "}}, std::nullopt, "0400", {}, {}},
        {"the old name again", {{"callsign", "oldname"}}, "oldname", "0400", {}, {"A"}},
    };
    for (const auto& c : cases) {
        clock.advance(1.0);
        add("A", c.change);
        const ObjectRow row = rowOf("A");
        EXPECT_EQ(row.name, c.name) << c.what;
        EXPECT_EQ(row.squawk, c.squawk) << c.what;
        EXPECT_EQ(found("newname"), c.findsNew) << c.what;
        EXPECT_EQ(found("oldname"), c.findsOld) << c.what;
        // B is never changed, so it must stay found whatever happens to A.
        EXPECT_EQ(found("other"), (Ids{"B"})) << c.what;
    }
}

TEST_F(KeptRowChanges, ARowMovesInAndOutOfThePageItIsChangedOn) {
    for (int i = 0; i < 8; ++i) add("R" + std::to_string(i), {{"alt_baro", 1000.0 * i}});
    TableQuery top3;
    top3.sortBy = TableColumn::Altitude;
    top3.descending = true;
    top3.count = 3;
    top3.hiddenIcons = {"balloon"};
    top3.locate = {"R0"};
    // Gives the ids on the page, then R0's place in the whole sorted list, which may lie beyond
    // the page: "R0@7" is the last of eight. Without a position for R0 that entry is missing.
    auto page = [&] {
        TablePage p = store.objectPage(top3);
        Ids ids;
        for (const auto& r : p.rows) ids.push_back(r.uniqueId);
        if (!p.positions.empty()) ids.push_back("R0@" + std::to_string(p.positions[0].index));
        return ids;
    };
    ASSERT_EQ(page(), (Ids{"R7", "R6", "R5", "R0@7"}));

    struct Case {
        const char* what;
        Record change;
        Ids page;
    };
    // Each case starts from the altitude and icon the last one left. At 7000 R0 ties with R7 and
    // still comes first, so ids run upwards even in a descending sort. At 5500 it falls between R6
    // at 6000 and R5 at 5000, which is index 2.
    const Case cases[] = {
        {"climbs to the top", {{"alt_baro", 9000.0}}, {"R0", "R7", "R6", "R0@0"}},
        {"ties with the next: id order", {{"alt_baro", 7000.0}}, {"R0", "R7", "R6", "R0@0"}},
        {"descends below the page", {{"alt_baro", 5500.0}}, {"R7", "R6", "R0", "R0@2"}},
        {"its altitude from the geometric one alone cannot go: the barometric stays",
         {{"alt_geo", 99999.0}},
         {"R7", "R6", "R0", "R0@2"}},
        {"hidden by its icon", {{"icon", "balloon"}}, {"R7", "R6", "R5"}},
        {"shown again, at the bottom", {{"icon", "plane"}, {"alt_baro", -100.0}}, {"R7", "R6", "R5", "R0@7"}},
    };
    for (const auto& c : cases) {
        clock.advance(1.0);
        add("R0", c.change);
        EXPECT_EQ(page(), c.page) << c.what;
    }
    // The record holds feet and the row metres: -100 ft is -30.48 m.
    EXPECT_NEAR(*rowOf("R0").altitude, -100.0 * kMetresPerFoot, 1e-9);
}

}  // namespace
}  // namespace tarvelo
