// The alert routes: rules listed for every page, changed only from this machine with a JSON
// request, a bad rules file reported and ignored, and the alerts the pages poll.
#include <nlohmann/json.hpp>

#include "alerts/alert_engine.h"
#include "support/clock.h"
#include "web_fixture.h"

namespace tarvelo::test {
namespace {

using nlohmann::json;

// Each test drives the alert routes and then compares up to three places that must agree: the HTTP
// answer, the rules file on disk and the engine behind app->alerts(). Tests that need rules post
// kAirfield first, so that a refused edit has something to leave unchanged. Requests go to the
// running server, except where a new WebApp is built over the same directory to see how it starts
// with a given file.
const char* const kAirfield = R"({"rules": [{"name": "Airfield",
  "zone": {"type": "circle", "lat": 52.0, "lon": 4.0, "radius": 1000},
  "condition": {"type": "systems", "systems": ["drone", "operator"]}}]})";
// Differs from kAirfield in name, zone and condition, so an edit that got through would show in
// the file, the list and the engine.
const char* const kOther = R"({"rules": [{"name": "Other",
  "zone": {"type": "polygon", "points": [[1, 1], [1, 2], [2, 2]]}, "condition": {"type": "emergency"}}]})";

class AlertRoutesTest : public WebServerTest {
  protected:
    fs::path rulesFile() const { return appDir / "logs" / "alert_rules.json"; }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a wrong
    // status it still parses the body, which throws if that is not JSON.
    json listed(const std::string& from = "127.0.0.1") {
        auto r = httpGet(port, "/api/alert-rules", from);
        EXPECT_EQ(r.status, 200);
        return json::parse(r.text());
    }
    // Binary mode keeps the bytes as they are on disk, so before and after can be compared
    // exactly. A missing file reads as an empty string.
    std::string fileText() const {
        std::ifstream in(rulesFile(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(AlertRoutesTest, LocalPageReplacesTheRulesAndEveryPageListsThem) {
    EXPECT_EQ(listed(), json::parse(R"({"rules": []})"));
    auto r = post("/api/alert-rules", kAirfield);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body), json::parse(kAirfield));
    EXPECT_EQ(json::parse(fileText()), json::parse(kAirfield)) << "kept beside the log files";
    EXPECT_EQ(listed("127.0.0.2"), json::parse(kAirfield)) << "listed for a remote page too";
    EXPECT_EQ(app->alerts()->rules().size(), 1u);
}

TEST_F(AlertRoutesTest, RemoteForeignHostAndNonJsonEditsAreRefused) {
    ASSERT_EQ(post("/api/alert-rules", kAirfield).status, 200);
    const std::string before = fileText();

    EXPECT_EQ(post("/api/alert-rules", kOther, "127.0.0.2").status, 403);
    // The peer address and content type are acceptable here, which leaves the Host name as the one
    // reason for the 403.
    RequestSpec foreignHost;
    foreignHost.method = "POST";
    foreignHost.target = "/api/alert-rules";
    foreignHost.body = kOther;
    foreignHost.headers = {{"Host", "rebound.example:8001"}, {"Content-Type", "application/json"}};
    EXPECT_EQ(httpRequest(port, foreignHost).status, 403);
    for (const char* type : {"text/plain", "application/x-www-form-urlencoded", ""})
        EXPECT_EQ(post("/api/alert-rules", kOther, "127.0.0.1", type).status, 415) << type;

    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(listed(), json::parse(kAirfield));
    EXPECT_EQ(app->alerts()->rules().at(0).name, "Airfield");
}

TEST_F(AlertRoutesTest, BadRulesAreRefusedWithTheReasonAndChangeNothing) {
    ASSERT_EQ(post("/api/alert-rules", kAirfield).status, 200);
    const std::string before = fileText();
    // Each body is paired with a piece of text the "detail" message must contain; the wording
    // around it may change.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", "not JSON"},
        {R"({"rules": [{"name": "A", "zone": {"type": "circle", "lat": 1, "lon": 1, "radius": -1},
             "condition": {"type": "emergency"}}]})",
         "\"radius\""},
        {R"({"rules": [{"name": "A", "zone": {"type": "circle", "lat": 1, "lon": 1, "radius": 5},
             "condition": {"type": "systems", "systems": ["ships"]}}]})",
         "unknown system"},
    };
    for (const auto& [body, reason] : cases) {
        auto r = post("/api/alert-rules", body);
        EXPECT_EQ(r.status, 422) << body;
        EXPECT_NE(json::parse(r.body)["detail"].get<std::string>().find(reason), std::string::npos) << r.body;
    }
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(listed(), json::parse(kAirfield));
    EXPECT_EQ(httpRequest(port, RequestSpec{"PUT", "/api/alert-rules", {}, kAirfield, "127.0.0.1"}).status,
              405);
}

TEST_F(AlertRoutesTest, BadRulesFileIsReportedOnceAndIgnoredWhileAllElseWorks) {
    for (const char* text : {"{ this is not json", R"({"rules": [{"name": 5}]})"}) {
        writeFile(rulesFile(), text);
        {
            // Cleared in each round so that the count of 1 below covers just the WebApp built
            // next. The block gives the lock back before that WebApp logs.
            std::lock_guard lk(events->m);
            events->lines.clear();
        }
        // The rules file is read while a WebApp is built, so a new one is needed for each bad
        // text.
        WebApp fresh(WebAppOptions{appDir, {}, "Ann, Bo"});
        EXPECT_EQ(events->count("Alert rules file"), 1u) << text;
        EXPECT_TRUE(events->contains(rulesFile().string() + " ignored: ")) << text;
        EXPECT_TRUE(fresh.alerts()->rules().empty());
        // This WebApp has no port of its own, so the request goes straight to handle() with peer
        // and host filled in by hand.
        HttpRequest get;
        get.method = "GET";
        get.path = "/api/alert-rules";
        get.peer = "127.0.0.1";
        get.host = "127.0.0.1";
        EXPECT_EQ(json::parse(fresh.handle(get, *traffic).body), json::parse(R"({"rules": []})"));
        get.path = "/api/aircraft";
        EXPECT_EQ(fresh.handle(get, *traffic).status, 200);
    }
}

TEST_F(AlertRoutesTest, PagesSeeTheAlertsRaised) {
    ASSERT_EQ(post("/api/alert-rules", kAirfield).status, 200);
    auto alerts = [&] { return json::parse(httpGet(port, "/api/alerts", "127.0.0.2").text())["alerts"]; };
    EXPECT_TRUE(alerts().empty());
    const Record drone(TrafficSystem::RemoteId, {{"icon", std::string("drone")}});
    // 0.0005 degrees north of the zone's centre is about 56 m, well inside the 1000 m radius, and
    // "drone" is one of the rule's systems.
    app->alerts()->moved(ObjectMove{"serial:ABC", drone, 52.0005, 4.0, 42.0, 1'800'000'000.0});
    app->alerts()->settle(ManualClock(1'800'000'000.0));
    const json list = alerts();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["rule"], "Airfield");
    EXPECT_EQ(list[0]["object"], "serial:ABC");
    EXPECT_EQ(list[0]["system"], "drone");
    EXPECT_EQ(list[0]["lat"], 52.0005);
    EXPECT_EQ(list[0]["alt"], 42.0);
    EXPECT_EQ(list[0]["started"], 1'800'000'000.0);
    EXPECT_TRUE(list[0]["ended"].is_null());
    EXPECT_EQ(list[0]["active"], true);
    // The log line has fixed decimals: 52.0005 is written as 52.00050 and 42.0 as 42 m.
    EXPECT_TRUE(
        events->contains("Alert: Airfield: serial:ABC entered the zone (drone at 52.00050, 4.00000, 42 m)"));

    // The object goes ten seconds later. Its alert stays in the list, now inactive, with the time
    // passed to gone() as its end.
    app->alerts()->gone("serial:ABC", 1'800'000'010.0);
    app->alerts()->settle(ManualClock(1'800'000'010.0));
    EXPECT_EQ(alerts()[0]["active"], false);
    EXPECT_EQ(alerts()[0]["ended"], 1'800'000'010.0);
}

}  // namespace
}  // namespace tarvelo::test
