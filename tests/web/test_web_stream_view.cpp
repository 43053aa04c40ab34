// The live stream's views over real WebSocket connections: pages that send their map's bounds get
// the objects inside them (and the ones they keep in sight), pages that ask for the compact
// encoding get binary frames that read back to the same objects, and a page that asks for
// neither gets the very bytes it always got.
#include <nlohmann/json.hpp>

#include <set>

#include "compact_decoder.h"
#include "web/stream_bounds.h"
#include "web_fixture.h"

namespace tarvelo::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class StreamViews : public WebServerTest {
  protected:
    void SetUp() override {
        WebServerTest::SetUp();
        store->entries = {entry("zurich", Value{47.37}, Value{8.54}, Value{90.0}, "plane", "gs1"),
                          entry("bern", Value{46.95}, Value{7.45}, Value{}, "drone"),
                          entry("sydney", Value{-33.87}, Value{151.21}, Value{12.5}, "plane", "gs2"),
                          entry("lima", Value{-12.05}, Value{-77.04}, Value{std::int64_t{3}}, "uat", "gs1"),
                          entry("quito", Value{-0.18}, Value{-78.47}, Value{1.0}, "plane")};
    }
    static std::set<std::string> ids(const std::string& text) {
        std::set<std::string> out;
        const json snapshot = json::parse(text);
        for (const auto& e : snapshot.at("aircraft")) out.insert(e.at("unique_id").get<std::string>());
        return out;
    }
    // Reads snapshots until one shows `want` (snapshots of the view before may come first).
    static bool showsSoon(WsClient& ws, const std::set<std::string>& want) {
        for (int i = 0; i < 20; ++i) {
            auto m = ws.receive(10s);
            if (!m) return false;
            if (ids(*m) == want) return true;
        }
        return false;
    }
    void moveZurich(double lat) {
        std::lock_guard lk(store->m);
        store->entries[0].lat = Value{lat};
    }
};

TEST_F(StreamViews, APageThatAsksNothingNewGetsTheSameBytes) {
    const std::string all =
        R"({"aircraft":[{"unique_id":"zurich","lat":47.37,"lon":8.54,"track":90.0,"icon":"plane","source":"gs1"},)"
        R"({"unique_id":"bern","lat":46.95,"lon":7.45,"track":null,"icon":"drone","source":null},)"
        R"({"unique_id":"sydney","lat":-33.87,"lon":151.21,"track":12.5,"icon":"plane","source":"gs2"},)"
        R"({"unique_id":"lima","lat":-12.05,"lon":-77.04,"track":3,"icon":"uat","source":"gs1"},)"
        R"({"unique_id":"quito","lat":-0.18,"lon":-78.47,"track":1.0,"icon":"plane","source":null}]})";
    WsClient ws(port, "/ws/aircraft");
    EXPECT_EQ(ws.receive(10s), all);
    EXPECT_EQ(ws.receive(10s), all);  // a tick's snapshot too
    // The view message of pages that send no bounds.
    ws.sendText(R"({"source":"","popups":[]})");
    EXPECT_EQ(ws.receive(10s), all);
    // Bounds that are not a box leave the view as it was.
    for (const char* bad : {R"({"bounds":[47,8,48]})", R"({"bounds":[48,8,47,9]})",
                            R"({"bounds":"47,8,48,9"})", R"({"bounds":[47,8,48,null]})"}) {
        ws.sendText(bad);
        EXPECT_EQ(ws.receive(10s), all) << bad;
    }
}

TEST_F(StreamViews, BoundsKeepTheObjectsInsideAndThoseThePageKeepsInSight) {
    WsClient ws(port, "/ws/aircraft");
    ASSERT_EQ(ids(*ws.receive(10s)).size(), 5u);
    ws.sendText(R"({"source":"","popups":[],"bounds":[46.5,7.0,47.5,9.0]})");
    EXPECT_TRUE(showsSoon(ws, {"zurich", "bern"}));
    // An open popup and a kept object stay in the stream wherever they are.
    ws.sendText(R"({"source":"","popups":["sydney"],"bounds":[46.5,7.0,47.5,9.0],"kept":["lima"]})");
    EXPECT_TRUE(showsSoon(ws, {"zurich", "bern", "sydney", "lima"}));
    // A box across the 180th meridian, as a map panned past it gives.
    ws.sendText(R"({"source":"","popups":[],"bounds":[-40,140,-30,200]})");
    EXPECT_TRUE(showsSoon(ws, {"sydney"}));
    ws.sendText(R"({"source":"","popups":[],"bounds":[-20,-200,5,-170]})");
    EXPECT_TRUE(showsSoon(ws, std::set<std::string>{}));
    ws.sendText(R"({"source":"","popups":[],"bounds":[-20,-80,5,-70]})");
    EXPECT_TRUE(showsSoon(ws, {"lima", "quito"}));
    // The source filter still applies inside the bounds.
    ws.sendText(R"({"source":"gs1","popups":[],"bounds":[-20,-80,5,-70]})");
    EXPECT_TRUE(showsSoon(ws, {"lima"}));
    // A view message without bounds: the whole world again.
    ws.sendText(R"({"source":"","popups":[]})");
    EXPECT_TRUE(showsSoon(ws, {"zurich", "bern", "sydney", "lima", "quito"}));
}

TEST_F(StreamViews, BoundsInTheAddressApplyFromTheFirstSnapshot) {
    WsClient ws(port, "/ws/aircraft?bounds=46.5,7,47.5,9");
    auto first = ws.receive(10s);
    ASSERT_TRUE(first);
    EXPECT_EQ(ids(*first), (std::set<std::string>{"zurich", "bern"}));
    WsClient unreadable(port, "/ws/aircraft?bounds=46.5,7,47.5");
    auto all = unreadable.receive(10s);
    ASSERT_TRUE(all);
    EXPECT_EQ(ids(*all).size(), 5u);
}

TEST_F(StreamViews, PagesLookingAtNearlyTheSamePlaceShareOneQueryPerTick) {
    stopServer();
    startServer(300ms);
    // Two maps a few hundred metres apart, their boxes on one grid; a third far off.
    WsClient a(port, "/ws/aircraft?bounds=46.50,7.00,47.50,9.00");
    WsClient b(port, "/ws/aircraft?bounds=46.51,7.01,47.49,8.99");
    WsClient far(port, "/ws/aircraft?bounds=-40,140,-30,160");
    for (auto* ws : {&a, &b, &far}) ASSERT_TRUE(ws->receive(10s));
    {
        std::lock_guard lk(store->m);
        store->calls.clear();
    }
    for (int i = 0; i < 6; ++i)
        for (auto* ws : {&a, &b, &far}) ASSERT_TRUE(ws->receive(10s));
    std::lock_guard lk(store->m);
    // Two views, one query each per tick (at most a tick more while the pages read on).
    EXPECT_GE(store->calls.size(), 10u);
    EXPECT_LE(store->calls.size(), 16u);
}

TEST_F(StreamViews, ACompactPageReadsTheSameObjectsFromKeyframesAndChangeFrames) {
    stopServer();
    startServer(200ms);
    WsClient ws(port, "/ws/aircraft?encoding=compact&bounds=46.5,7,47.5,9");
    CompactDecoder page;
    auto first = ws.receive(10s);
    ASSERT_TRUE(first);
    ASSERT_EQ((*first)[0], '\1') << "a keyframe first";
    page.apply(*first);
    EXPECT_EQ(page.listed(), 5u);  // all the store lists, before the bounds
    using O = CompactDecoder::Object;
    EXPECT_EQ(page.objects(), (std::map<std::string, O>{{"zurich", O{47.37, 8.54, 90.0, "plane", "gs1", {}}},
                                                        {"bern", O{46.95, 7.45, 0.0, "drone", {}, {}}}}));
    // The object moves (by a figure that no whole number of steps gives) and the page follows
    // it on change frames.
    const double lat = 47.37 + 1.0 / 30;
    moveZurich(lat);
    int changeFrames = 0;
    for (int i = 0; i < 30 && page.objects().at("zurich").lat != lat; ++i) {
        auto m = ws.receive(10s);
        ASSERT_TRUE(m);
        changeFrames += (*m)[0] == '\2';
        page.apply(*m);
    }
    EXPECT_EQ(page.objects().at("zurich").lat, lat);
    EXPECT_GE(changeFrames, 1);
    // Into another view: the page gets that view's keyframe, then its change frames.
    ws.sendText(R"({"source":"","popups":["sydney"],"bounds":[-20,-80,5,-70]})");
    bool keyframe = false;
    for (int i = 0; i < 30 && !keyframe; ++i) {
        auto m = ws.receive(10s);
        ASSERT_TRUE(m);
        page.apply(*m);
        keyframe = (*m)[0] == '\1' && page.objects().count("sydney");
    }
    ASSERT_TRUE(keyframe);
    EXPECT_EQ(page.objects(), (std::map<std::string, O>{
                                  {"sydney", O{-33.87, 151.21, 12.5, "plane", "gs2", "<b>sydney</b> popup"}},
                                  {"lima", O{-12.05, -77.04, 3.0, "uat", "gs1", {}}},
                                  {"quito", O{-0.18, -78.47, 1.0, "plane", {}, {}}}}));
    for (int i = 0; i < 3; ++i) {
        auto m = ws.receive(10s);
        ASSERT_TRUE(m);
        page.apply(*m);
    }
    EXPECT_EQ(page.objects().at("sydney").popup, "<b>sydney</b> popup");
}

TEST_F(StreamViews, CompactAndJsonPagesOfOneViewEachGetTheirOwnForm) {
    stopServer();
    startServer(200ms);
    WsClient plain(port, "/ws/aircraft?bounds=46.5,7,47.5,9");
    WsClient compact(port, "/ws/aircraft?bounds=46.5,7,47.5,9&encoding=compact");
    CompactDecoder page;
    for (int i = 0; i < 5; ++i) {
        auto text = plain.receive(10s);
        auto frame = compact.receive(10s);
        ASSERT_TRUE(text && frame);
        EXPECT_EQ(ids(*text), (std::set<std::string>{"zurich", "bern"}));
        page.apply(*frame);
        EXPECT_EQ(page.objects().size(), 2u);
    }
}

struct BoundsCase {
    const char* text;
    std::optional<MapBounds> want;
};

TEST(MapBoundsText, ReadsFourFiniteNumbersInOrder) {
    const BoundsCase cases[] = {
        {"46.5,7,47.5,9", MapBounds{46.5, 7, 47.5, 9}},
        {"-95,-10,95,10", MapBounds{-90, -10, 90, 10}},      // latitudes clamped
        {"-10,-300,10,300", MapBounds{-10, -180, 10, 180}},  // the world more than once
        {"-10,170,10,190", MapBounds{-10, 170, 10, 190}},    // across the 180th meridian
        {"46.5,7,47.5", std::nullopt},
        {"46.5,7,47.5,9,1", std::nullopt},
        {"47.5,7,46.5,9", std::nullopt},
        {"46.5,9,47.5,7", std::nullopt},
        {"46.5,nan,47.5,9", std::nullopt},
        {"46.5;7;47.5;9", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(readBounds(std::string(c.text)), c.want) << c.text;
}

TEST(MapBoundsGrid, SnapsOutwardsToCellsOfTheBoxesSize) {
    const MapBounds boxes[] = {{46.5, 7, 47.5, 9},
                               {46.51, 7.01, 47.49, 8.99},
                               {52.37, 9.71, 52.38, 9.73},
                               {-89.9, -179.9, 89.9, 179.9},
                               {-10, 175, 10, 185}};
    for (const auto& b : boxes) {
        const MapBounds g = snapToGrid(b);
        EXPECT_LE(g.south, b.south);
        EXPECT_LE(g.west, b.west);
        EXPECT_GE(g.north, b.north);
        EXPECT_GE(g.east, b.east);
        // Never more than half the larger side, or a cell of 1/64 degree, more on any edge.
        const double slack = std::max(std::max(b.north - b.south, b.east - b.west) / 2, 1.0 / 64);
        EXPECT_LE(b.south - g.south, slack);
        EXPECT_LE(g.north - b.north, slack);
        if (g.east - g.west < 360) {
            EXPECT_LE(b.west - g.west, slack);
            EXPECT_LE(g.east - b.east, slack);
        }
    }
    EXPECT_EQ(snapToGrid(boxes[0]), snapToGrid(boxes[1]));
    EXPECT_EQ(snapToGrid(boxes[3]), (MapBounds{-90, -180, 90, 180}));
}

TEST(MapBoundsFilter, KeepsWhatIsInsideAndWhatIsKept) {
    const MapBounds across{-10, 170, 10, 190};
    EXPECT_TRUE(contains(across, 0, 175));
    EXPECT_TRUE(contains(across, 0, -175));
    EXPECT_TRUE(contains(across, 10, 180));
    EXPECT_FALSE(contains(across, 0, 165));
    EXPECT_FALSE(contains(across, 0, -165));
    EXPECT_FALSE(contains(across, 11, 175));
    const std::vector<AircraftEntry> sky{entry("in", 0.0, -175.0, Value{}, "plane"),
                                         entry("int", std::int64_t{1}, std::int64_t{179}, Value{}, "plane"),
                                         entry("out", 0.0, 0.0, Value{}, "plane"),
                                         entry("no-fix", Value{}, Value{}, Value{}, "plane"),
                                         entry("kept", 50.0, 0.0, Value{}, "plane")};
    std::vector<std::string> left;
    for (const auto& e : entriesWithin(sky, across, {"kept"})) left.push_back(e.uniqueId);
    EXPECT_EQ(left, (std::vector<std::string>{"in", "int", "kept"}));
}

}  // namespace
}  // namespace tarvelo::test
