// The history route over a real recording: the period's tracks, its box and step, and what it
// refuses.
#include <nlohmann/json.hpp>

#include "sources/line_recorder.h"
#include "web_fixture.h"

namespace tarvelo::test {
namespace {

using nlohmann::json;

// The recording and the queries count from this time. It is a whole number, so at() prints it
// without loss.
constexpr double kStart = 1'767'000'000.0;

class HistoryRoute : public WebServerTest {
  protected:
    void SetUp() override {
        WebServerTest::SetUp();
        recording = appDir / "lines.txt";
        {
            // The inner block ends the recorder's life before the server opens the same file.
            LineRecorder r(recording);
            for (int i = 0; i < 120; ++i) {
                // This object moves north by 0.01 degrees a second: 47.1 at second 10, 47.5 at
                // second 50.
                r.record(kStart + i, "TCP 127.0.0.1:2000",
                         fmt::format("#A:4B1805,0,SWR1,1000,{:.3f},8.5,10000,0,300,0,,,,,10000,3,00",
                                     47.0 + i * 0.01));
                // This one stands still, well outside the box that the first test asks for.
                r.record(kStart + i, "TCP 127.0.0.1:2000",
                         "#A:3C6586,0,DLH4XY,1000,52.1,13.4,30000,270,450,0,,,,,30000,3,00");
            }
        }
        serveWith(recording);
    }
    // The recording and the limits are given when the WebApp is built, so changing them needs a
    // new one. The server is stopped first because it must not run on while app is replaced.
    void serveWith(std::optional<fs::path> rec, HistoryLimits limits = {}) {
        stopServer();
        WebAppOptions o{appDir, {}, "Ann, Bo"};
        o.recording = std::move(rec);
        o.historyLimits = limits;
        app = std::make_unique<WebApp>(o, window);
        startServer();
    }
    std::string at(double t) { return fmt::format("{:.0f}", kStart + t); }
    fs::path recording;
};

TEST_F(HistoryRoute, AnswersThePeriodsTracksToEveryComputer) {
    const auto r = httpGet(port, "/api/history?from=" + at(10) + "&to=" + at(19), "127.0.0.2");
    ASSERT_EQ(r.status, 200) << r.text();
    const json j = json::parse(r.text());
    EXPECT_EQ(j["from"], kStart + 10);
    ASSERT_EQ(j["tracks"].size(), 2u);
    // Tracks come in order of id, although 4B1805 is recorded first in each second.
    EXPECT_EQ(j["tracks"][0]["unique_id"], "3C6586");
    EXPECT_EQ(j["tracks"][1]["unique_id"], "4B1805");
    const auto& points = j["tracks"][1]["points"];
    // Both ends of the period count: seconds 10 to 19 give ten points.
    ASSERT_EQ(points.size(), 10u);
    // A point is time, latitude, longitude and altitude in metres; 10000 ft is 3048.0.
    EXPECT_EQ(points[0], json::parse(fmt::format("[{:.1f},47.1,8.5,3048.0]", kStart + 10)));
    EXPECT_TRUE(j["tracks"][0]["points"][0][3].get<double>() > 9000.0);

    const json boxed = json::parse(
        httpGet(port, "/api/history?from=" + at(0) + "&to=" + at(200) + "&bbox=8,46.9,9,47.5&step=10")
            .text());
    ASSERT_EQ(boxed["tracks"].size(), 1u);
    EXPECT_EQ(boxed["tracks"][0]["unique_id"], "4B1805");
    EXPECT_EQ(boxed["tracks"][0]["points"].size(), 6u);  // 47.0 to 47.5 at one point in ten seconds
}

TEST_F(HistoryRoute, RefusesWhatItCannotAnswer) {
    struct Case {
        std::string query;
        int status;
    };
    // What is missing or no number is 422. What can be read but makes no sense is 400: an end
    // before the start, a box of three numbers, a south edge above the north edge, a negative
    // step.
    for (const Case& c : {Case{"", 422}, Case{"from=" + at(0), 422}, Case{"from=x&to=" + at(1), 422},
                          Case{"from=" + at(10) + "&to=" + at(0), 400},
                          Case{"from=" + at(0) + "&to=" + at(10) + "&bbox=1,2,3", 400},
                          Case{"from=" + at(0) + "&to=" + at(10) + "&bbox=0,50,10,40", 400},
                          Case{"from=" + at(0) + "&to=" + at(10) + "&step=-1", 400}})
        EXPECT_EQ(httpGet(port, "/api/history?" + c.query).status, c.status) << c.query;
    HistoryLimits small;
    // Two objects with 120 positions each make 240, over the limit of 100. With step=5 there are
    // 24 each, 48 in all, which fits.
    small.maxPoints = 100;
    serveWith(recording, small);
    const auto tooMuch = httpGet(port, "/api/history?from=" + at(0) + "&to=" + at(200));
    EXPECT_EQ(tooMuch.status, 413);
    const json j = json::parse(tooMuch.text());
    EXPECT_EQ(j["max_points"], 100);
    EXPECT_NE(j["detail"].get<std::string>().find("more than 100 positions"), std::string::npos) << j;
    EXPECT_EQ(httpGet(port, "/api/history?from=" + at(0) + "&to=" + at(200) + "&step=5").status, 200);

    serveWith(std::nullopt);
    const auto none = httpGet(port, "/api/history?from=" + at(0) + "&to=" + at(10));
    EXPECT_EQ(none.status, 404);
    EXPECT_NE(json::parse(none.text())["detail"].get<std::string>().find("--record"), std::string::npos);
}

}  // namespace
}  // namespace tarvelo::test
