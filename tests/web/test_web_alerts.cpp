// The alert routes: rules listed for every page, changed only from this machine with a JSON
// request, a bad rules file reported and ignored, and the alerts the pages poll.
#include <sys/stat.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "alerts/alert_engine.h"
#include "support/clock.h"
#include "web_fixture.h"

namespace tarvelo::test {
namespace {

using nlohmann::json;

// Drives the alert rules and the alert list through the web routes and compares what comes back
// with the rules file and the engine in memory. Edits go in by POST, and a refused one must leave
// the file, and the list served from it, as they were. How a rules file is read at startup is
// tested by writing the file directly and building a second WebApp over the same directory. Alerts
// are raised by feeding moves straight to the engine, with no source or store in between, and are
// then read back as a polling page would.
const char* const kAirfield = R"({"rules": [{"name": "Airfield",
  "zone": {"type": "circle", "lat": 52.0, "lon": 4.0, "radius": 1000},
  "condition": {"type": "systems", "systems": ["drone", "operator"]}}]})";
// Sent only in requests that must be refused. Its rule has another name and zone than kAirfield,
// so an edit that slipped through would show in the file, the list and the engine.
const char* const kOther = R"({"rules": [{"name": "Other",
  "zone": {"type": "polygon", "points": [[1, 1], [1, 2], [2, 2]]}, "condition": {"type": "emergency"}}]})";

class AlertRoutesTest : public WebServerTest {
  protected:
    fs::path rulesFile() const { return appDir / "logs" / "alert_rules.json"; }
    json listed(const std::string& from = "127.0.0.1") {
        auto r = httpGet(port, "/api/alert-rules", from);
        EXPECT_EQ(r.status, 200);
        return json::parse(r.text());
    }
    // Read as bytes, so that before and after can be compared exactly. A file that cannot be
    // opened gives an empty string, not an error.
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
    // Compared as parsed JSON, because spacing and member order in the answer need not match the
    // text that was posted.
    EXPECT_EQ(json::parse(r.body), json::parse(kAirfield));
    EXPECT_EQ(json::parse(fileText()), json::parse(kAirfield)) << "kept beside the log files";
    EXPECT_EQ(listed("127.0.0.2"), json::parse(kAirfield)) << "listed for a remote page too";
    EXPECT_EQ(app->alerts()->rules().size(), 1u);
}

TEST_F(AlertRoutesTest, RemoteForeignHostAndNonJsonEditsAreRefused) {
    // Valid rules go in first; with an empty list, a refused edit that wiped the rules would go
    // unnoticed.
    ASSERT_EQ(post("/api/alert-rules", kAirfield).status, 200);
    const std::string before = fileText();

    // Same route and same default content type as the accepted edit; only the sender's address
    // differs, so that alone earns the 403.
    EXPECT_EQ(post("/api/alert-rules", kOther, "127.0.0.2").status, 403);
    // Built by hand to set the Host header. The content type is JSON, so the refusal comes from
    // the foreign host name, which is what a browser sends when a site's name has been re-pointed
    // at this machine.
    RequestSpec foreignHost;
    foreignHost.method = "POST";
    foreignHost.target = "/api/alert-rules";
    foreignHost.body = kOther;
    foreignHost.headers = {{"Host", "rebound.example:8001"}, {"Content-Type", "application/json"}};
    EXPECT_EQ(httpRequest(port, foreignHost).status, 403);
    // Browsers may send the first two types across sites without asking first, so accepting them
    // would let a foreign page post rules. Here the address is local, which leaves the type as the
    // only reason to refuse.
    for (const char* type : {"text/plain", "application/x-www-form-urlencoded", ""})
        EXPECT_EQ(post("/api/alert-rules", kOther, "127.0.0.1", type).status, 415) << type;

    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(listed(), json::parse(kAirfield));
    EXPECT_EQ(app->alerts()->rules().at(0).name, "Airfield");
}

TEST_F(AlertRoutesTest, BadRulesAreRefusedWithTheReasonAndChangeNothing) {
    ASSERT_EQ(post("/api/alert-rules", kAirfield).status, 200);
    const std::string before = fileText();
    // Each body is paired with a fragment its refusal must contain: text that does not parse, a
    // circle without its radius, and a system name that is not known.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json", "not JSON"},
        {R"({"rules": [{"name": "A", "zone": {"type": "circle", "lat": 1, "lon": 5},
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
    // The path exists but does not take PUT, hence 405 even though the body holds valid rules.
    EXPECT_EQ(httpRequest(port, RequestSpec{"PUT", "/api/alert-rules", {}, kAirfield, "127.0.0.1"}).status,
              405);
}

// A number outside its range is a bad request: 400, with the field named (a radius of -1 was
// answered 422 like every other refusal before).
TEST_F(AlertRoutesTest, NumbersOutOfTheirRangeAreABadRequestNamingTheField) {
    ASSERT_EQ(post("/api/alert-rules", kAirfield).status, 200);
    const std::string before = fileText();
    // The numbers are passed as text, so that a value such as 1e308 reaches the server exactly as
    // written.
    auto circle = [](const std::string& lat, const std::string& lon, const std::string& radius) {
        return R"({"rules": [{"name": "A", "zone": {"type": "circle", "lat": )" + lat + R"(, "lon": )" + lon +
               R"(, "radius": )" + radius + R"(}, "condition": {"type": "emergency"}}]})";
    };
    // The circle itself is within range, so the only thing to refuse is the altitude limit; the
    // reason must name both the outer and the inner member.
    const std::string banded = R"({"rules": [{"name": "A", "zone": {"type": "circle", "lat": 1, "lon": 1,
        "radius": 9}, "condition": {"type": "emergency"}, "altitude": {"max": 250000}}]})";
    // Points are latitude first, and the reason counts them from one: the latitude of -95 is in
    // the third pair, hence "item 3".
    const std::string polygon = R"({"rules": [{"name": "A", "zone": {"type": "polygon",
        "points": [[1, 1], [1, 2], [-95, 2]]}, "condition": {"type": "emergency"}}]})";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {circle("91", "4", "10"), "\"lat\""},
        {circle("52", "1e308", "10"), "\"lon\""},
        {circle("52", "-400", "10"), "\"lon\""},
        {circle("52", "4", "-1"), "\"radius\""},
        {circle("52", "4", "30000000"), "\"radius\""},
        {banded, "\"altitude\" \"max\""},
        {polygon, "\"points\" item 3"},
    };
    for (const auto& [body, field] : cases) {
        auto r = post("/api/alert-rules", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_NE(json::parse(r.body)["detail"].get<std::string>().find(field), std::string::npos) << r.body;
    }
    EXPECT_EQ(fileText(), before);
    EXPECT_EQ(listed(), json::parse(kAirfield));

    // The same in the rules file: the file is ignored with one warning that names the field.
    for (const auto& [body, field] : cases) {
        // Written past the route, which would have refused it; the WebApp built below then meets
        // it at startup.
        writeFile(rulesFile(), body);
        {
            // The fixture's server is still running and may log from another thread, hence the
            // lock. Clearing the lines makes the counts below cover this pass alone.
            std::lock_guard lk(events->m);
            events->lines.clear();
        }
        WebApp fresh(WebAppOptions{appDir, {}, "Ann, Bo"});
        // The two counts belong together: one warning in all, and one line that names the field.
        EXPECT_EQ(events->count("Alert rules file"), 1u) << body;
        EXPECT_EQ(events->count(field), 1u) << body;
        EXPECT_TRUE(fresh.alerts()->rules().empty());
    }
}

// Nested 100,000 deep, the text once ended the program on a stack overflow.
TEST_F(AlertRoutesTest, DeeplyNestedRulesAreRefusedAndTheServerCarriesOn) {
    ASSERT_EQ(post("/api/alert-rules", kAirfield).status, 200);
    // The brackets balance, so the text is well-formed JSON and its depth is the only ground for
    // the first refusal.
    const std::string deep = R"({"rules": [{"name": "A", "zone": {"type": "circle", "lat": 1, "lon": 1,
        "radius": 9}, "condition": {"type": "systems", "systems": )" +
                             std::string(100000, '[') + std::string(100000, ']') + "}}]}";
    // Repeated because a single answer would not show that the server is still fit to take the
    // next request.
    for (int i = 0; i < 3; ++i) {
        auto r = post("/api/alert-rules", deep);
        EXPECT_EQ(r.status, 422);
        EXPECT_EQ(json::parse(r.body)["detail"], "nested more than 64 levels deep");
    }
    EXPECT_EQ(listed(), json::parse(kAirfield));
    EXPECT_EQ(httpGet(port, "/api/aircraft").status, 200);

    writeFile(rulesFile(), deep);
    WebApp fresh(WebAppOptions{appDir, {}, "Ann, Bo"});
    EXPECT_TRUE(events->contains(rulesFile().string() + " ignored: nested more than 64 levels deep"));
    EXPECT_TRUE(fresh.alerts()->rules().empty());
}

// A named pipe as the rules file once kept the program from starting, silently and for ever; a
// link to /dev/zero was read until memory ran out; a file of any size was read whole.
TEST_F(AlertRoutesTest, RulesFileThatIsNotASmallRegularFileIsIgnoredWithOneWarning) {
    // Each step puts one unsuitable thing at the file's path. The last is valid rules followed by
    // 5 << 20 = 5,242,880 line breaks, which JSON permits, so size is the only reason to ignore
    // it.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { ASSERT_EQ(::mkfifo(rulesFile().c_str(), 0600), 0); }, "it is not a regular file"},
        {[&] { fs::create_symlink("/dev/zero", rulesFile()); }, "it is not a regular file"},
        {[&] { writeFile(rulesFile(), std::string(kAirfield) + std::string(5 << 20, '\n')); },
         "it is larger than 4 MB"},
    };
    for (const auto& [make, reason] : cases) {
        // mkfifo and create_symlink both fail if the path is taken. Removing a symlink removes the
        // link and not /dev/zero, and a missing file is no error.
        fs::remove(rulesFile());
        make();
        {
            std::lock_guard lk(events->m);
            events->lines.clear();
        }
        WebApp fresh(WebAppOptions{appDir, {}, "Ann, Bo"});
        EXPECT_EQ(events->count("Alert rules file"), 1u) << reason;
        EXPECT_EQ(events->count(rulesFile().string() + " ignored: " + reason), 1u) << reason;
        EXPECT_TRUE(fresh.alerts()->rules().empty());
        // The second app has no port of its own, so the request is made by hand and given to
        // handle directly, with the local address and host filled in.
        HttpRequest get;
        get.method = "GET";
        get.path = "/api/alert-rules";
        get.peer = "127.0.0.1";
        get.host = "127.0.0.1";
        EXPECT_EQ(json::parse(fresh.handle(get, *traffic).body), json::parse(R"({"rules": []})"));
    }
    // A page's rules replace whatever lay there.
    ASSERT_EQ(post("/api/alert-rules", kAirfield).status, 200);
    // What lay there was the oversized file from the last case, so the post had to replace it
    // without being stopped by it.
    EXPECT_EQ(json::parse(fileText()), json::parse(kAirfield));
}

TEST_F(AlertRoutesTest, BadRulesFileIsReportedOnceAndIgnoredWhileAllElseWorks) {
    // The first text does not parse; the second is sound JSON whose rule name is a number. Both
    // must end in the same way, with one warning and no rules.
    for (const char* text : {"{ this is not json", R"({"rules": [{"name": 5}]})"}) {
        writeFile(rulesFile(), text);
        {
            std::lock_guard lk(events->m);
            events->lines.clear();
        }
        WebApp fresh(WebAppOptions{appDir, {}, "Ann, Bo"});
        EXPECT_EQ(events->count("Alert rules file"), 1u) << text;
        EXPECT_TRUE(events->contains(rulesFile().string() + " ignored: ")) << text;
        EXPECT_TRUE(fresh.alerts()->rules().empty());
        HttpRequest get;
        get.method = "GET";
        get.path = "/api/alert-rules";
        get.peer = "127.0.0.1";
        get.host = "127.0.0.1";
        EXPECT_EQ(json::parse(fresh.handle(get, *traffic).body), json::parse(R"({"rules": []})"));
        // Ignoring the rules must not take the rest of the app down, so an unrelated route is
        // asked of the same instance.
        get.path = "/api/aircraft";
        EXPECT_EQ(fresh.handle(get, *traffic).status, 200);
    }
}

TEST_F(AlertRoutesTest, PagesSeeTheAlertsRaised) {
    ASSERT_EQ(post("/api/alert-rules", kAirfield).status, 200);
    // Fetches anew on each call, and from the remote address, since remote pages may poll alerts
    // though they may not edit rules.
    auto alerts = [&] { return json::parse(httpGet(port, "/api/alerts", "127.0.0.2").text())["alerts"]; };
    EXPECT_TRUE(alerts().empty());
    const Record drone(TrafficSystem::RemoteId, {{"icon", std::string("drone")}});
    // 0.0005 degrees of latitude is about 56 m north of the zone's centre, well within its radius
    // of 1000 m.
    app->alerts()->moved(ObjectMove{"serial:ABC", drone, 52.0005, 4.0, 42.0, 1'800'000'000.0});
    // The clock stands at the second of the move itself, so no time passes between the object's
    // entry and this call.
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
    EXPECT_TRUE(
        events->contains("Alert: Airfield: serial:ABC entered the zone (drone at 52.00050, 4.00000, 42 m)"));

    // An object that disappears closes its alert but does not remove it: the entry stays listed,
    // inactive, with the time given here as its end.
    app->alerts()->gone("serial:ABC", 1'800'000'010.0);
    app->alerts()->settle(ManualClock(1'800'000'010.0));
    EXPECT_EQ(alerts()[0]["active"], false);
    EXPECT_EQ(alerts()[0]["ended"], 1'800'000'010.0);
}

// Seven rules over the same place and 120 objects in it: each rule lists 100 alerts and counts 20,
// and an answer carries at most the newest `count` of the 700 listed.
TEST_F(AlertRoutesTest, TheAlertListIsBoundedAndPaged) {
    // Left open at the end; the closing brackets are added when it is posted. The radii run from
    // 5000 to 5006 m, so the seven zones differ while each covers all the objects.
    std::string rules = R"({"rules": [)";
    for (int i = 0; i < 7; ++i)
        rules += std::string(i ? "," : "") + R"({"name": "Zone )" + std::to_string(i) +
                 R"(", "zone": {"type": "circle", "lat": 52.0, "lon": 4.0, "radius": )" +
                 std::to_string(5000 + i) + R"(}, "condition": {"type": "systems", "systems": ["any"]}})";
    ASSERT_EQ(post("/api/alert-rules", rules + "]}").status, 200);
    const Record drone(TrafficSystem::RemoteId, {{"icon", std::string("drone")}});
    for (int i = 0; i < 120; ++i) {
        const std::string key = "serial:D" + std::to_string(i);
        // The last object is 119 * 0.0001 = 0.0119 degrees east, roughly 800 m at this latitude,
        // so each one is inside all seven zones. The times are one second apart, which gives the
        // list a clear order.
        app->alerts()->moved(ObjectMove{key, drone, 52.0, 4.0 + 0.0001 * i, 42.0, 1'800'000'000.0 + i});
    }
    auto get = [&](const std::string& query) {
        auto r = httpGet(port, "/api/alerts" + query, "127.0.0.2");
        EXPECT_EQ(r.status, 200) << query;
        EXPECT_LT(r.body.size(), 250'000u) << query;
        return json::parse(r.text());
    };
    const json page = get("");
    ASSERT_EQ(page["alerts"].size(), 500u);
    // The sums: 7 rules * 120 objects = 840 active; 7 * 100 = 700 listed; 7 * 20 = 140 only
    // counted; and a default page of 500 leaves 200 not shown.
    EXPECT_EQ(page["total"], 700);
    EXPECT_EQ(page["shown"], 500);
    EXPECT_EQ(page["not_shown"], 200);
    EXPECT_EQ(page["active"], 840);
    EXPECT_EQ(page["counted"], 140);
    ASSERT_EQ(page["rules"].size(), 7u);
    EXPECT_EQ(page["rules"][0], json::parse(R"({"rule": "Zone 0", "active": 120, "counted": 20})"));
    for (const char* member :
         {"id", "rule", "object", "system", "lat", "lon", "alt", "started", "ended", "active"})
        EXPECT_TRUE(page["alerts"][0].contains(member)) << member;

    const json newest = get("?count=10");
    ASSERT_EQ(newest["alerts"].size(), 10u);
    EXPECT_EQ(newest["alerts"][9], page["alerts"][499]) << "the newest, oldest first";
    EXPECT_LT(newest["alerts"][0]["id"], newest["alerts"][9]["id"]);
    // The id given as before is itself left out. The newest ten are entries 490 to 499 of the full
    // page, so this page holds 480 to 489.
    const json earlier = get("?count=10&before=" + newest["alerts"][0]["id"].dump());
    ASSERT_EQ(earlier["alerts"].size(), 10u);
    EXPECT_EQ(earlier["alerts"][9], page["alerts"][489]);
    // 1000 is the largest count accepted, and asking for more than there is gives the whole list,
    // not an error.
    EXPECT_EQ(get("?count=1000")["alerts"].size(), 700u);

    // 0 and 1001 lie just outside the accepted counts; the others are negative, not numbers, or an
    // id below the first possible one.
    for (const char* query :
         {"?count=0", "?count=1001", "?count=ten", "?count=-5", "?before=x", "?before=0"}) {
        auto r = httpGet(port, std::string("/api/alerts") + query);
        EXPECT_EQ(r.status, 400) << query;
        // Cuts the parameter's name out of the query: in "?count=0" the equals sign is at 6, so
        // five characters from position 1 give "count". The reason must start with that name,
        // which is what rfind at position 0 tests.
        const std::string name = std::string(query).substr(1, std::string(query).find('=') - 1);
        EXPECT_EQ(json::parse(r.body)["detail"].get<std::string>().rfind(name + ": ", 0), 0u) << r.body;
    }
}

}  // namespace
}  // namespace tarvelo::test
