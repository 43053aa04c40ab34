// The traffic table's pages: sorted, filtered and cut in the store, with the counts and the place
// of a located row, and rows kept between queries that follow every change of their object.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/object_row.h"
#include "store/traffic_store.h"
#include "store_test_support.h"

namespace tarvelo {
namespace {

using testing::adsb;

std::vector<std::string> idsOf(const TablePage& page) {
    std::vector<std::string> ids;
    for (const auto& r : page.rows) ids.push_back(r.uniqueId);
    return ids;
}

using Ids = std::vector<std::string>;

class TablePages : public ::testing::Test {
  protected:
    // An ADS-B object with a callsign and barometric altitude (feet) when given, heard now.
    void add(const std::string& id, std::optional<std::string> callsign, std::optional<double> feet,
             const std::string& icon = "plane", std::optional<std::string> station = std::nullopt) {
        Record r = adsb(id, 50.0, 8.0, static_cast<std::int64_t>(clock.wallNow()));
        if (callsign) r.set("callsign", *callsign);
        if (feet) r.set("alt_baro", *feet);
        r.set("icon", icon);
        if (station) r.set("src_station", *station);
        store.updateStore(std::move(r));
    }
    TablePage page(TableQuery q) { return store.objectPage(q); }

    ManualClock clock{1000.0};
    TrafficStore store{clock, testing::testHooks()};
};

TEST_F(TablePages, SlicesAtTheEdges) {
    for (const char* id : {"E", "C", "A", "D", "B"}) add(id, std::nullopt, std::nullopt);
    struct Case {
        std::size_t offset;
        std::size_t count;
        Ids ids;
    };
    const Case cases[] = {
        {0, 2, {"A", "B"}},
        {3, 10, {"D", "E"}},
        {4, 1, {"E"}},
        {5, 3, {}},
        {9, 3, {}},
        {2, 0, {}},
        {0, 1000, {"A", "B", "C", "D", "E"}},
    };
    for (const auto& c : cases) {
        TableQuery q;
        q.sortBy = TableColumn::UniqueId;
        q.offset = c.offset;
        q.count = c.count;
        const TablePage p = page(q);
        EXPECT_EQ(idsOf(p), c.ids) << "offset " << c.offset << " count " << c.count;
        EXPECT_EQ(p.offset, c.offset);
        EXPECT_EQ(p.shown, 5u);
        EXPECT_EQ(p.total, 5u);
    }
    // Unsorted: the map's own order, cut the same way.
    TableQuery q;
    q.offset = 1;
    q.count = 2;
    EXPECT_EQ(idsOf(page(q)), (Ids{"C", "A"}));

    TableQuery none;
    none.text = "nothing like it";
    const TablePage empty = page(none);
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(empty.shown, 0u);
    EXPECT_EQ(empty.total, 5u);
}

TEST_F(TablePages, UnknownValuesLastAndTiesInIdOrderInBothDirections) {
    add("C", "charlie", 1000.0);
    add("B", std::nullopt, std::nullopt);
    add("A", "Alpha", 1000.0);
    add("E", "bravo", std::nullopt);
    add("D", "Delta", 500.0);
    struct Case {
        TableColumn column;
        bool descending;
        Ids ids;
    };
    const Case cases[] = {
        {TableColumn::Altitude, false, {"D", "A", "C", "B", "E"}},
        {TableColumn::Altitude, true, {"A", "C", "D", "B", "E"}},
        {TableColumn::Name, false, {"A", "E", "C", "D", "B"}},  // case does not count
        {TableColumn::Name, true, {"D", "C", "E", "A", "B"}},
        {TableColumn::Track, true, {"A", "B", "C", "D", "E"}},  // all equal: id order
    };
    for (const auto& c : cases) {
        TableQuery q;
        q.sortBy = c.column;
        q.descending = c.descending;
        EXPECT_EQ(idsOf(page(q)), c.ids) << static_cast<int>(c.column) << (c.descending ? " desc" : " asc");
        // Cut into pages of two, the pages put together are the whole order.
        Ids joined;
        for (std::size_t offset = 0; offset < 5; offset += 2) {
            q.offset = offset;
            q.count = 2;
            for (auto& id : idsOf(page(q))) joined.push_back(id);
        }
        EXPECT_EQ(joined, c.ids);
        q.offset = 0;
        q.count = kDefaultTableRows;
    }
}

TEST_F(TablePages, PagesOfAManyTiedListJoinToOneOrderAnswerAfterAnswer) {
    // Many equal keys: the partial orderings of each page must agree on the ties.
    for (int i = 0; i < 60; ++i) {
        const std::string id = "ID" + std::to_string(100 + (i * 37) % 60);
        add(id, std::nullopt, 1000.0 * (i % 4));
    }
    for (const bool descending : {true, false}) {
        std::vector<std::pair<double, std::string>> model;
        for (int i = 0; i < 60; ++i)
            model.emplace_back((descending ? -1000.0 : 1000.0) * (i % 4),
                               "ID" + std::to_string(100 + (i * 37) % 60));
        std::sort(model.begin(), model.end());
        Ids expected;
        for (auto& [alt, id] : model) expected.push_back(id);
        for (std::size_t size : {1u, 7u, 13u, 59u, 60u}) {
            Ids joined;
            for (std::size_t offset = 0; offset < 60; offset += size) {
                TableQuery q;
                q.sortBy = TableColumn::Altitude;
                q.descending = descending;
                q.offset = offset;
                q.count = size;
                for (auto& id : idsOf(page(q))) joined.push_back(id);
            }
            EXPECT_EQ(joined, expected) << "pages of " << size << (descending ? " descending" : " ascending");
        }
    }
}

TEST_F(TablePages, PagesCutRightWhenTheStoreHoldsTheRowsInTheSortsOrder) {
    // Objects heard in order of altitude: every row belongs before the ones taken so far.
    for (int i = 0; i < 300; ++i) add("ID" + std::to_string(1000 + i), std::nullopt, 100.0 * i);
    for (const bool descending : {true, false}) {
        for (const std::size_t offset : {0u, 1u, 150u, 240u, 299u}) {
            TableQuery q;
            q.sortBy = TableColumn::Altitude;
            q.descending = descending;
            q.offset = offset;
            q.count = 60;
            Ids expected;
            for (std::size_t k = offset; k < std::min<std::size_t>(offset + 60, 300); ++k)
                expected.push_back("ID" + std::to_string(1000 + (descending ? 299 - k : k)));
            EXPECT_EQ(idsOf(page(q)), expected) << "from " << offset << (descending ? " descending" : "");
        }
    }
}

TEST_F(TablePages, TextFilterFindsIdNameOrSourceInAnyCase) {
    add("3C6586", "DLH4XY", 1000.0, "plane", "Nord-Öst");
    add("4CA1B2", "Zürich1", 2000.0, "plane", "south");
    add("ABC123", std::nullopt, 3000.0, "plane_large");
    struct Case {
        const char* text;
        Ids ids;
    };
    const Case cases[] = {
        {"dlh", {"3C6586"}},
        {"  3c65  ", {"3C6586"}},
        {"ZÜRICH", {"4CA1B2"}},
        {"ürich1", {"4CA1B2"}},
        {"NORD-ÖST", {"3C6586"}},
        {"SOUTH", {"4CA1B2"}},
        {"c", {"3C6586", "4CA1B2", "ABC123"}},
        {"", {"3C6586", "4CA1B2", "ABC123"}},
        {"zz", {}},
    };
    for (const auto& c : cases) {
        TableQuery q;
        q.text = c.text;
        const TablePage p = page(q);
        EXPECT_EQ(idsOf(p), c.ids) << c.text;
        EXPECT_EQ(p.shown, c.ids.size()) << c.text;
        EXPECT_EQ(p.total, 3u) << c.text;
    }
}

TEST_F(TablePages, HiddenIconsAndTheSourceFilterCountedApart) {
    add("A", std::nullopt, 1000.0, "plane", "north-1");
    add("B", std::nullopt, 1000.0, "flarm_glider", "north-2");
    add("C", std::nullopt, 1000.0, "drone", "south");
    TableQuery q;
    q.hiddenIcons = {"flarm_glider", "flarm"};
    TablePage p = page(q);
    EXPECT_EQ(idsOf(p), (Ids{"A", "C"}));
    EXPECT_EQ(p.shown, 2u);
    EXPECT_EQ(p.total, 3u);

    q.source = "NORTH";
    p = page(q);
    EXPECT_EQ(idsOf(p), (Ids{"A"}));
    EXPECT_EQ(p.shown, 1u);
    EXPECT_EQ(p.total, 2u);  // the source filter's rows; the hidden one is not shown
}

TEST_F(TablePages, LocatedRowsGiveTheirPlaceWhereverThePageIs) {
    for (int i = 0; i < 20; ++i) add("K" + std::to_string(10 + i), std::nullopt, 100.0 * i);
    TableQuery q;
    q.sortBy = TableColumn::Altitude;
    q.descending = true;
    q.count = 5;
    q.locate = {"K12", "K29", "NOPE", "K10"};
    TablePage p = page(q);
    ASSERT_EQ(p.positions.size(), 3u);
    EXPECT_EQ(p.positions[0].uniqueId, "K12");
    EXPECT_EQ(p.positions[0].index, 17u);
    EXPECT_EQ(p.positions[1].index, 0u);
    EXPECT_EQ(p.positions[2].index, 19u);
    EXPECT_EQ(idsOf(p), (Ids{"K29", "K28", "K27", "K26", "K25"}));

    // A row the filters do not show has no place.
    q.text = "k2";
    p = page(q);
    ASSERT_EQ(p.positions.size(), 1u);
    EXPECT_EQ(p.positions[0].uniqueId, "K29");
    EXPECT_EQ(p.positions[0].index, 0u);

    q = TableQuery{};
    q.locate = {"K15"};
    p = page(q);
    ASSERT_EQ(p.positions.size(), 1u);
    EXPECT_EQ(p.positions[0].index, 5u);  // unsorted: the map's order
}

TEST_F(TablePages, KeptRowsFollowEveryChangeOfTheirObject) {
    add("A", "ONE", 1000.0, "plane", "alpha");
    add("B", "TWO", 2000.0, "plane", "beta");
    TableQuery byAltitude;
    byAltitude.sortBy = TableColumn::Altitude;
    ASSERT_EQ(idsOf(page(byAltitude)), (Ids{"A", "B"}));

    // A merge changes the figures and the order.
    clock.advance(1.0);
    add("A", "UNO", 3000.0, "plane", "alpha");
    TablePage p = page(byAltitude);
    ASSERT_EQ(idsOf(p), (Ids{"B", "A"}));
    EXPECT_EQ(p.rows[1].name, "UNO");
    EXPECT_NEAR(*p.rows[1].altitude, 3000.0 * kMetresPerFoot, 1e-9);

    // A second station: its name joins the sources; under a source filter the rows are its view.
    clock.advance(1.0);
    add("B", std::nullopt, 500.0, "plane", "gamma");
    TableQuery gamma = byAltitude;
    gamma.source = "gamma";
    p = page(gamma);
    ASSERT_EQ(idsOf(p), (Ids{"B"}));
    EXPECT_NEAR(*p.rows[0].altitude, 500.0 * kMetresPerFoot, 1e-9);
    p = page(byAltitude);
    ASSERT_EQ(idsOf(p), (Ids{"B", "A"}));
    EXPECT_EQ(p.rows[0].sources, (Ids{"beta", "gamma"}));

    // The first station falls silent: its view runs out, and with it the name and the filter's row.
    TableQuery beta = byAltitude;
    beta.source = "beta";
    clock.advance(kExpiry - 3.0);  // beta last heard 44 s ago
    add("A", "UNO", 3000.0, "plane", "alpha");
    add("B", std::nullopt, 500.0, "plane", "gamma");
    ASSERT_EQ(page(byAltitude).rows[0].sources, (Ids{"beta", "gamma"}));
    ASSERT_EQ(idsOf(page(beta)), (Ids{"B"}));
    clock.advance(2.0);
    store.expire();
    p = page(byAltitude);
    ASSERT_EQ(idsOf(p), (Ids{"B", "A"}));
    EXPECT_EQ(p.rows[0].sources, (Ids{"gamma"}));
    EXPECT_TRUE(page(beta).rows.empty());

    // Seen follows the clock without any merge.
    clock.advance(4.0);
    p = page(byAltitude);
    EXPECT_DOUBLE_EQ(p.rows[0].seen, 6.0);
}

// The unfiltered list of sources is read again only when a view comes or goes; every other
// merge keeps it. Each step checks the row and that the text filter finds it by its sources.
TEST_F(TablePages, SourcesFollowViewsThatComeAndGoBetweenMerges) {
    TableQuery all;
    all.sortBy = TableColumn::Sources;
    auto sourcesOfA = [&] {
        TablePage p = page(all);
        for (const auto& r : p.rows)
            if (r.uniqueId == "A") return r.sources;
        return Ids{"(no row)"};
    };
    auto found = [&](const std::string& text) {
        TableQuery q = all;
        q.text = text;
        return idsOf(page(q));
    };
    add("A", "ONE", 1000.0, "plane", "alpha");
    add("A", "ONE", 1000.0, "plane", "beta");
    add("B", "TWO", 2000.0, "plane", "zulu");
    ASSERT_EQ(sourcesOfA(), (Ids{"alpha", "beta"}));

    // Merges through the stations it has: new figures, the same sources.
    for (int i = 0; i < 3; ++i) {
        clock.advance(1.0);
        add("A", "ONE", 1100.0 + i, "plane", i % 2 ? "alpha" : "beta");
        TablePage p = page(all);
        ASSERT_EQ(idsOf(p), (Ids{"A", "B"}));
        EXPECT_NEAR(*p.rows[0].altitude, (1100.0 + i) * kMetresPerFoot, 1e-9);
        EXPECT_EQ(p.rows[0].sources, (Ids{"alpha", "beta"}));
    }
    EXPECT_EQ(found("BETA"), (Ids{"A"}));

    // A third station, then the first two fall silent while it goes on.
    clock.advance(1.0);
    add("A", "ONE", 1200.0, "plane", "gamma");
    EXPECT_EQ(sourcesOfA(), (Ids{"alpha", "beta", "gamma"}));
    clock.advance(kExpiry - 1.0);
    add("A", "ONE", 1300.0, "plane", "gamma");
    add("B", "TWO", 2000.0, "plane", "zulu");
    clock.advance(2.0);
    store.expire();
    EXPECT_EQ(sourcesOfA(), (Ids{"gamma"}));
    EXPECT_TRUE(found("beta").empty());
    EXPECT_EQ(found("gamma"), (Ids{"A"}));

    // Every view runs out while the object is still heard without a station: the source is the
    // one its record names; a station heard again brings its view back.
    clock.advance(kExpiry - 1.0);
    add("A", "ONE", 1400.0);
    add("B", "TWO", 2000.0, "plane", "zulu");
    clock.advance(2.0);
    store.expire();
    EXPECT_EQ(sourcesOfA(), (Ids{"gamma"}));
    add("A", "ONE", 1500.0, "plane", "delta");
    EXPECT_EQ(sourcesOfA(), (Ids{"delta"}));
    EXPECT_EQ(found("delta"), (Ids{"A"}));
    EXPECT_TRUE(found("gamma").empty());
}

TEST_F(TablePages, RowsStayRightWhenSlotsAreReusedAndFiltersTakeTurns) {
    // Enough objects run out for the store to close the gaps they leave; the newcomers then sit
    // where old rows were kept.
    for (int i = 0; i < 200; ++i)
        add("OLD" + std::to_string(i), "OLD", 1000.0, "plane", "st" + std::to_string(i % 6));
    TableQuery all;
    all.sortBy = TableColumn::UniqueId;
    all.count = 1000;
    ASSERT_EQ(page(all).shown, 200u);
    for (int f = 0; f < 6; ++f) {
        TableQuery q = all;
        q.source = "st" + std::to_string(f);
        ASSERT_EQ(page(q).shown, f < 2 ? 34u : 33u) << f;
    }
    clock.advance(kExpiry + 2.0);
    for (int i = 0; i < 150; ++i)
        add("NEW" + std::to_string(i), "NEW", 2000.0, "plane", "st" + std::to_string(i % 6));
    store.expire();
    TablePage p = page(all);
    ASSERT_EQ(p.shown, 150u);
    for (const auto& r : p.rows) {
        EXPECT_EQ(r.uniqueId.substr(0, 3), "NEW");
        EXPECT_EQ(r.name, "NEW");
    }
    // Six filters in turn, more than the store keeps rows for.
    for (int round = 0; round < 2; ++round)
        for (int f = 0; f < 6; ++f) {
            TableQuery q = all;
            q.source = "st" + std::to_string(f);
            p = page(q);
            ASSERT_EQ(p.shown, 25u) << f;
            for (const auto& r : p.rows) EXPECT_EQ(r.sources, (Ids{"st" + std::to_string(f)})) << r.uniqueId;
        }
}

// A page may locate many ids at once: each place must be the row's index in the whole order, for
// every column and both directions, with ties, unknown values and ids that are not shown.
TEST_F(TablePages, ManyLocatedRowsEachGetTheirPlaceInTheWholeOrder) {
    constexpr int kRows = 1500;
    for (int i = 0; i < kRows; ++i) {
        std::optional<double> feet;
        if (i % 7 != 0) feet = 100.0 * (i % 40);  // many ties, some unknown
        std::optional<std::string> callsign;
        if (i % 5 != 0) callsign = "C" + std::to_string(i % 90);
        add("R" + std::to_string(i), callsign, feet);
    }
    const std::optional<TableColumn> columns[] = {std::nullopt, TableColumn::Altitude, TableColumn::Name};
    for (const auto& column : columns)
        for (bool descending : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << (column ? static_cast<int>(*column) : -1) << " " << descending);
            TableQuery q;
            q.sortBy = column;
            q.descending = descending;
            q.count = kMaxTableRows;
            Ids whole;
            for (q.offset = 0; q.offset < kRows; q.offset += kMaxTableRows)
                for (auto& id : idsOf(page(q))) whole.push_back(id);
            ASSERT_EQ(whole.size(), static_cast<std::size_t>(kRows));

            q.offset = 0;
            q.count = 10;
            for (int i = 0; i < kRows; i += 3) q.locate.push_back("R" + std::to_string(i));
            q.locate.push_back("MISSING");
            q.locate.push_back("R3");  // asked twice, answered twice
            const TablePage p = page(q);
            ASSERT_EQ(p.positions.size(), q.locate.size() - 1);
            for (std::size_t k = 0; k < p.positions.size(); ++k) {
                const std::string& id = p.positions[k].uniqueId;
                EXPECT_EQ(id, k + 1 == p.positions.size() ? "R3" : q.locate[k]);
                ASSERT_LT(p.positions[k].index, whole.size());
                EXPECT_EQ(whole[p.positions[k].index], id);
            }
        }
}

TEST_F(TablePages, TheWholeListAgreesWithThePages) {
    add("B", "X", 1.0, "plane", "north");
    add("A", "Y", 2.0, "plane", "south");
    auto rows = store.objects();
    TableQuery q;
    q.count = kMaxTableRows;
    const TablePage p = page(q);
    ASSERT_EQ(rows.size(), p.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].uniqueId, p.rows[i].uniqueId);
        EXPECT_EQ(rows[i].sources, p.rows[i].sources);
        EXPECT_EQ(rows[i].altitude, p.rows[i].altitude);
    }
}

}  // namespace
}  // namespace tarvelo
