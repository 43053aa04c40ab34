// The routes and the stream against the real traffic store, fed by a real pipe source from a file.
#include <nlohmann/json.hpp>

#include "web_fixture.h"

namespace tarvelo::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class RealStore : public WebServerTest {
  protected:
    void SetUp() override {
        WebServerTest::SetUp();
        feed = appDir / "feed.txt";
        writeFile(feed,
                  "#A:3c6586,0,DLH4XY,1000,52.1,13.4,36000,270,450,0,,,,,36100,3,00\n"
                  "#A:3c6587,0,BAW12,2000,51.5,-0.25,12000,90,300,0,,,,,12100,3,00\n");
        setProviderFactory({});  // the real QuorvaneProvider
        setSourceList({PipeConfiguration{feed.string()}});
        clearProvider();
    }
    void TearDown() override {
        if (auto p = currentProvider()) p->stop();
        stopServer();
        clearProvider();
        setSourceList({});
        WebServerTest::TearDown();
    }
    json aircraftWhenBoth() {
        json j;
        for (int i = 0; i < 400; ++i) {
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

    EXPECT_EQ(json::parse(httpGet(port, "/api/search?q=dlh4xy").text())["ids"], json::parse(R"(["3C6586"])"));

    auto track = json::parse(httpGet(port, "/api/track?id=3C6586").text());
    ASSERT_EQ(track["points"].size(), 1u) << track.dump();
    EXPECT_DOUBLE_EQ(track["points"][0][0].get<double>(), 52.1);
    EXPECT_EQ(track["max"], 6000);
    auto none = json::parse(httpGet(port, "/api/track?id=3C6586&since=" + track["last"].dump()).text());
    EXPECT_TRUE(none["points"].empty());
    EXPECT_EQ(none["last"], track["last"]);

    auto conns = json::parse(httpGet(port, "/api/connections").text());
    ASSERT_EQ(conns["connections"].size(), 1u);
    EXPECT_EQ(conns["connections"][0]["kind"], "Pipe");
    EXPECT_EQ(httpGet(port, "/api/connections", "127.0.0.2").status, 403);
}

TEST_F(RealStore, StreamCarriesTheStoresSnapshots) {
    ASSERT_EQ(aircraftWhenBoth()["aircraft"].size(), 2u);
    WsClient ws(port, "/ws/aircraft");
    ASSERT_TRUE(ws.receive(10s).has_value());
    ws.sendText(R"({"source": "", "popups": ["3C6587"]})");
    json withPopup;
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
    writeFile(feed, "#A:3c6586,0,DLH4XY,1000,52.1,13.4,36000,270,450,0,,,,,36100,3,00\n" + overlong + "\n" +
                        overlong + "\n#A:3c6587,0,BAW12,2000,51.5,-0.25,12000,90,300,0,,,,,12100,3,00\n");
    ASSERT_EQ(aircraftWhenBoth()["aircraft"].size(), 2u);
    const std::string text = httpGet(port, "/api/connections").text();
    auto conns = json::parse(text);
    ASSERT_EQ(conns["connections"].size(), 1u);
    EXPECT_EQ(conns["connections"][0]["dropped"], 2) << text;
    EXPECT_NE(text.find(R"(,"dropped":2})"), std::string::npos) << text;
}

TEST_F(RealStore, ServingThePageStartsNoStore) {
    EXPECT_EQ(httpGet(port, "/").status, 200);
    EXPECT_EQ(httpGet(port, "/static/icon1.ico").status, 200);
    EXPECT_EQ(httpGet(port, "/api/log-settings").status, 200);
    EXPECT_EQ(currentProvider(), nullptr);
}

}  // namespace
}  // namespace tarvelo::test
