// The routes and the stream against the real traffic store, fed by a real pipe source from a file.
#include <nlohmann/json.hpp>

#include "web_fixture.h"

namespace tarvelo::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Feeds the real store from a file with two aircraft. The store is built on the first request that
// needs it, so a test may still replace the file before that.
class RealStore : public RealStoreTest {
  protected:
    void SetUp() override {
        RealStoreTest::SetUp();
        feed = appDir / "feed.txt";
        writeFile(feed,
                  "#A:3c6586,0,DLH4XY,1000,52.1,13.4,36000,270,450,0,,,,,36100,3,00\n"
                  "#A:3c6587,0,BAW12,2000,51.5,-0.25,12000,90,300,0,,,,,12100,3,00\n");
        useSources({PipeConfiguration{feed.string()}});
    }
    json aircraftWhenBoth() {
        json j;
        // Reading the feed takes a moment, so this asks up to 400 times, 50 ms apart, about 20 s
        // in all. It returns the last answer even if an aircraft is missing, so callers check the
        // size before they index.
        for (int i = 0; i < 400; ++i) {
            // Asks for the popup of the first aircraft alone, which lets a test check that the
            // second comes without one.
            j = json::parse(httpGet(port, "/api/aircraft?popups=3C6586").text());
            if (j["aircraft"].size() == 2) break;
            std::this_thread::sleep_for(50ms);
        }
        return j;
    }
    fs::path feed;
};

TEST_F(RealStore, RoutesCarryTheStoresAnswers) {
    auto j = aircraftWhenBoth();
    ASSERT_EQ(j["aircraft"].size(), 2u) << j.dump();
    EXPECT_EQ(j["aircraft"][0]["unique_id"], "3C6586");
    EXPECT_EQ(j["aircraft"][1]["unique_id"], "3C6587");
    EXPECT_DOUBLE_EQ(j["aircraft"][0]["lat"].get<double>(), 52.1);
    EXPECT_EQ(j["aircraft"][0]["icon"].get<std::string>().empty(), false);
    ASSERT_TRUE(j["aircraft"][0].contains("popup"));
    EXPECT_NE(j["aircraft"][0]["popup"].get<std::string>().find("DLH4XY"), std::string::npos);
    EXPECT_FALSE(j["aircraft"][1].contains("popup"));

    // The query is in lower case while the feed has DLH4XY, so the search must ignore case.
    EXPECT_EQ(json::parse(httpGet(port, "/api/search?q=dlh4xy").text())["ids"], json::parse(R"(["3C6586"])"));

    auto track = json::parse(httpGet(port, "/api/track?id=3C6586").text());
    // The feed holds a single line for this aircraft, hence a single point.
    ASSERT_EQ(track["points"].size(), 1u) << track.dump();
    EXPECT_DOUBLE_EQ(track["points"][0][0].get<double>(), 52.1);
    EXPECT_EQ(track["max"], 6000);
    // Asking again from the last point on must bring nothing new and give back the same marker, so
    // a page can go on polling with it.
    auto none = json::parse(httpGet(port, "/api/track?id=3C6586&since=" + track["last"].dump()).text());
    EXPECT_TRUE(none["points"].empty());
    EXPECT_EQ(none["last"], track["last"]);

    auto conns = json::parse(httpGet(port, "/api/connections").text());
    ASSERT_EQ(conns["connections"].size(), 1u);
    EXPECT_EQ(conns["connections"][0]["kind"], "Pipe");
    // The same route that just answered the local client is closed to another machine.
    EXPECT_EQ(httpGet(port, "/api/connections", "127.0.0.2").status, 403);
}

TEST_F(RealStore, ObjectsRouteAnswersTheDecodedFiguresInMetres) {
    ASSERT_EQ(aircraftWhenBoth()["aircraft"].size(), 2u);
    // From another machine: the table is as open as the map.
    auto r = httpGet(port, "/api/objects", "127.0.0.2");
    ASSERT_EQ(r.status, 200);
    auto j = json::parse(r.body);
    ASSERT_EQ(j["objects"].size(), 2u) << r.body;
    const auto& o = j["objects"][0];
    EXPECT_EQ(o["unique_id"], "3C6586");
    EXPECT_EQ(o["system"], "ADS-B");
    EXPECT_EQ(o["name"], "DLH4XY");
    EXPECT_EQ(o["squawk"], "1000");
    // 36000 ft are 10972.8 m. The feed line also carries 36100, which would give 11003.28 m, so
    // the check tells the two figures apart.
    EXPECT_NEAR(o["altitude"].get<double>(), 36000 * 0.3048, 1e-6);  // barometric, in metres
    // The feed gives knots: 450 * 1852 / 3600 = 231.5 metres per second.
    EXPECT_NEAR(o["speed"].get<double>(), 450 * 1852.0 / 3600, 1e-6);
    EXPECT_EQ(o["vertical_rate"].get<double>(), 0.0);
    EXPECT_EQ(o["track"].get<double>(), 270.0);
    EXPECT_TRUE(o["sources"].empty());
    EXPECT_GE(o["seen"].get<double>(), 0.0);
    EXPECT_LT(o["seen"].get<double>(), 45.0);
    EXPECT_EQ(j["objects"][1]["name"], "BAW12");
    // A CSV object has no station, so any source filter leaves it out, as on the map.
    EXPECT_TRUE(json::parse(httpGet(port, "/api/objects?source=gs").text())["objects"].empty());
}

TEST_F(RealStore, StreamCarriesTheStoresSnapshots) {
    ASSERT_EQ(aircraftWhenBoth()["aircraft"].size(), 2u);
    WsClient ws(port, "/ws/aircraft");
    // Takes the first snapshot, sent for the view the page opened with, before the view is
    // changed.
    ASSERT_TRUE(ws.receive(10s).has_value());
    ws.sendText(R"({"source": "", "popups": ["3C6587"]})");
    json withPopup;
    // Snapshots already on their way when the view message arrives carry no popup, so up to five
    // messages are read until one does.
    for (int i = 0; i < 5 && !withPopup.is_object(); ++i) {
        auto m = ws.receive(10s);
        ASSERT_TRUE(m.has_value());
        auto j = json::parse(*m);
        if (j["aircraft"].size() == 2 && j["aircraft"][1].contains("popup")) withPopup = j;
    }
    ASSERT_TRUE(withPopup.is_object());
    EXPECT_NE(withPopup["aircraft"][1]["popup"].get<std::string>().find("BAW12"), std::string::npos);
    EXPECT_FALSE(withPopup["aircraft"][0].contains("popup"));
}

TEST_F(RealStore, ConnectionsCountTheLinesASourceDropped) {
    // Two lines longer than any receiver sends, between the two good ones: both are dropped and
    // counted, the good ones still arrive.
    const std::string overlong(2 * 1024 * 1024, 'x');
    // Replaces the file from SetUp. This works because no request has been made yet, so the store
    // and its pipe source do not exist until the next line.
    writeFile(feed, "#A:3c6586,0,DLH4XY,1000,52.1,13.4,36000,270,450,0,,,,,36100,3,00\n" + overlong + "\n" +
                        overlong + "\n#A:3c6587,0,BAW12,2000,51.5,-0.25,12000,90,300,0,,,,,12100,3,00\n");
    // The second aircraft stands after both overlong lines, so once it shows up the two drops have
    // been counted.
    ASSERT_EQ(aircraftWhenBoth()["aircraft"].size(), 2u);
    const std::string text = httpGet(port, "/api/connections").text();
    auto conns = json::parse(text);
    ASSERT_EQ(conns["connections"].size(), 1u);
    EXPECT_EQ(conns["connections"][0]["dropped"], 2) << text;
    // The raw text is searched as well, because the parsed value does not show that "dropped" is
    // the last member of its object and written as a plain integer.
    EXPECT_NE(text.find(R"(,"dropped":2})"), std::string::npos) << text;
}

TEST_F(RealStore, ServingThePageStartsNoStore) {
    EXPECT_EQ(httpGet(port, "/").status, 200);
    EXPECT_EQ(httpGet(port, "/static/icon1.ico").status, 200);
    EXPECT_EQ(httpGet(port, "/api/log-settings").status, 200);
    // current() does not build a store itself, so null proves that none of the three requests did.
    EXPECT_EQ(traffic->current(), nullptr);
}

}  // namespace
}  // namespace tarvelo::test
