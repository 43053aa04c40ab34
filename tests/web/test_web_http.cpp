// The HTTP routes against the real server, from this machine and from a "remote" address.
#include <nlohmann/json.hpp>

#include "web_fixture.h"

namespace tarvelo::test {
namespace {

using nlohmann::json;

// The three entries mix what the JSON must tell apart: whole and fractional numbers, a very small
// number, a negative zero, an unknown track and an unknown source. Tests that need more rows or
// entries set them on the store themselves.
class HttpRoutes : public WebServerTest {
  protected:
    void SetUp() override {
        WebServerTest::SetUp();
        store->entries = {
            entry("abc", Value{std::int64_t{52}}, Value{13.0}, Value{90.5}, "plane", "gs1"),
            entry("def", Value{48.25}, Value{2.125}, Value{}, "drone"),
            entry("ghi", Value{1e-5}, Value{-0.0}, Value{std::int64_t{270}}, "flarm_glider", "gs2")};
    }
};

TEST_F(HttpRoutes, AircraftKeepsNumberKindsAndOrder) {
    auto r = httpGet(port, "/api/aircraft");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    // The raw text is searched because comparing parsed values would treat 13 and 13.0 as equal.
    // An integer must stay 52, a double must keep its .0, and -0.0 must keep its sign.
    EXPECT_NE(r.body.find(R"("lat":52,"lon":13.0,"track":90.5)"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(R"("lat":1e-05,"lon":-0.0,"track":270)"), std::string::npos) << r.body;
    auto j = json::parse(r.body);
    // The answer has one member, the list itself.
    ASSERT_EQ(j.size(), 1u);
    ASSERT_EQ(j["aircraft"].size(), 3u);
    EXPECT_EQ(j["aircraft"][0]["unique_id"], "abc");
    EXPECT_TRUE(j["aircraft"][0]["lat"].is_number_integer());
    EXPECT_TRUE(j["aircraft"][0]["lon"].is_number_float());
    EXPECT_TRUE(j["aircraft"][1]["track"].is_null());
    EXPECT_TRUE(j["aircraft"][1]["source"].is_null());
    EXPECT_EQ(j["aircraft"][2]["source"], "gs2");
    for (const auto& e : j["aircraft"]) EXPECT_FALSE(e.contains("popup"));
}

TEST_F(HttpRoutes, AircraftPopupsOnlyForTheNamedIds) {
    // The popups parameter may be repeated, and its values add up. The list still holds the three
    // objects; def merely has no popup member.
    auto j = json::parse(httpGet(port, "/api/aircraft?popups=abc&popups=ghi").text());
    ASSERT_EQ(j["aircraft"].size(), 3u);
    EXPECT_EQ(j["aircraft"][0]["popup"], "<b>abc</b> popup");
    EXPECT_FALSE(j["aircraft"][1].contains("popup"));
    EXPECT_EQ(j["aircraft"][2]["popup"], "<b>ghi</b> popup");
}

TEST_F(HttpRoutes, QueryParametersAreDecodedAndPassedOnAsReceived) {
    // Both %20 and + decode to a space, so the store receives " GS1 " with its capitals and
    // blanks.
    auto j = json::parse(httpGet(port, "/api/aircraft?source=%20GS1+").text());
    ASSERT_EQ(j["aircraft"].size(), 1u);
    EXPECT_EQ(j["aircraft"][0]["unique_id"], "abc");
    ASSERT_FALSE(store->callsFor(" GS1 ").empty());  // the store trims and lower-cases, not the route

    // The query has to be split at & before it is decoded. Decoded first, x%26y would break into
    // source=x and a stray parameter y.
    auto s = json::parse(httpGet(port, "/api/search?q=%62c&source=x%26y").text());
    EXPECT_EQ(s, json::parse(R"({"ids":["abc"]})"));
    EXPECT_EQ(store->lastSearch, (std::pair<std::string, std::string>{"bc", "x&y"}));
}

TEST_F(HttpRoutes, ObjectsCarryEveryMemberAndNullForWhatIsUnknown) {
    ObjectRow full;
    full.uniqueId = "abc";
    full.system = "ADS-B";
    full.icon = "plane";
    full.name = "DLH\"4";
    full.altitude = 36000 * 0.3048;  // 10972.800000000001 as a double
    full.speed = 231.5;
    full.verticalRate = -5.20192;  // -1024 ft/min: sent to the millimetre per second
    full.track = 270.0;
    full.squawk = "0400";
    full.sources = {"gs1", "gs2"};
    full.seen = 1.5;
    // A row with little known: the optional figures stay unset and must come out as null, the
    // empty source list as [], and seen as its default 0.0.
    ObjectRow bare;
    bare.uniqueId = "gsX";
    bare.system = "Station";
    bare.icon = "groundstation";
    store->rows = {full, bare};

    auto r = httpGet(port, "/api/objects");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    // Checked in the text, where the leftover digits of the double would show: 10972.800000000001
    // is sent as 10972.8.
    EXPECT_NE(r.body.find(R"("altitude":10972.8,)"), std::string::npos) << r.body;
    EXPECT_EQ(json::parse(r.body), json::parse(R"({"objects": [
        {"unique_id": "abc", "system": "ADS-B", "icon": "plane", "name": "DLH\"4", "altitude": 10972.8,
         "speed": 231.5, "vertical_rate": -5.202, "track": 270.0, "squawk": "0400", "sources": ["gs1", "gs2"],
         "seen": 1.5},
        {"unique_id": "gsX", "system": "Station", "icon": "groundstation", "name": null, "altitude": null,
         "speed": null, "vertical_rate": null, "track": null, "squawk": null, "sources": [], "seen": 0.0}]})"));

    // The list is open to other addresses, and the filter " GS2" finds gs2 in spite of the blank
    // and the capitals.
    auto filtered = json::parse(httpGet(port, "/api/objects?source=%20GS2", "127.0.0.2").text());
    ASSERT_EQ(filtered["objects"].size(), 1u);
    EXPECT_EQ(filtered["objects"][0]["unique_id"], "abc");
    RequestSpec post;
    post.method = "POST";
    post.target = "/api/objects";
    EXPECT_EQ(httpRequest(port, post).status, 405);
}

TEST_F(HttpRoutes, ObjectsAskedForATablePageAnswerTheRowsInViewAndTheCounts) {
    ObjectRow high;
    high.uniqueId = "abc";
    high.system = "ADS-B";
    high.icon = "plane";
    high.name = "DLH4";
    high.altitude = 9000.0;
    high.sources = {"gs1", "gs2"};
    ObjectRow station;
    station.uniqueId = "gsX";
    station.system = "Station";
    station.icon = "groundstation";
    station.sources = {"gs2"};
    ObjectRow low = high;
    low.uniqueId = "def";
    low.name = "Élan";
    low.altitude = 300.0;
    // The store's order is abc, gsX, def, which matches neither the order by altitude nor the
    // order by id, so a sort that did nothing would be noticed.
    store->rows = {high, station, low};

    // shown counts the rows that pass hide and filter, before offset and count cut out the page;
    // total counts the rows of the chosen source. The difference is answered as not_shown.
    struct Case {
        const char* query;
        std::vector<std::string> ids;
        std::size_t shown;
        std::size_t total;
    };
    // The count=2 cases still show 3, since paging does not change the counts. Values of hide add
    // up, whether separated by commas or given in a repeated parameter. An offset past the end
    // gives an empty page, not an error. Both filter=GS1 and source=GS1 find abc and def, but
    // source also lowers the total, from 3 to 2. An empty sort leaves the store's order.
    const Case cases[] = {
        {"sort=altitude&order=desc&count=2", {"abc", "def"}, 3, 3},
        {"sort=altitude&order=asc&count=2", {"def", "abc"}, 3, 3},
        {"sort=altitude&offset=2&count=2", {"gsX"}, 3, 3},  // unknown altitude last
        {"sort=name&offset=3", {}, 3, 3},
        {"sort=name&offset=4000000000", {}, 3, 3},
        {"count=0", {}, 3, 3},
        {"hide=plane", {"gsX"}, 1, 3},
        {"hide=groundstation,plane_large&hide=plane", {}, 0, 3},
        {"filter=%C3%89LAN", {"def"}, 1, 3},
        {"filter=GS1&sort=unique_id", {"abc", "def"}, 2, 3},
        {"source=%20GS1&count=10", {"abc", "def"}, 2, 2},
        {"sort=", {"abc", "gsX", "def"}, 3, 3},
    };
    for (const auto& c : cases) {
        // From another machine, like the map's list.
        auto r = httpGet(port, std::string("/api/objects?") + c.query, "127.0.0.2");
        ASSERT_EQ(r.status, 200) << c.query << ": " << r.body;
        auto j = json::parse(r.body);
        std::vector<std::string> ids;
        for (const auto& o : j["objects"]) ids.push_back(o["unique_id"]);
        EXPECT_EQ(ids, c.ids) << c.query;
        EXPECT_EQ(j["shown"], c.shown) << c.query;
        EXPECT_EQ(j["not_shown"], c.total - c.shown) << c.query;
        EXPECT_EQ(j["total"], c.total) << c.query;
        EXPECT_TRUE(j["positions"].is_array()) << c.query;
    }
    // The page holds one row, yet locate tells where gsX stands in the whole sorted list: after
    // 9000 and 300 m comes the unknown altitude, at index 2. The id nope is in no row and gets no
    // position.
    auto j = json::parse(
        httpGet(port, "/api/objects?sort=altitude&order=desc&count=1&locate=gsX&locate=nope").text());
    EXPECT_EQ(j["offset"], 0);
    EXPECT_EQ(j["positions"], json::parse(R"([{"unique_id":"gsX","index":2}])"));
    ASSERT_EQ(j["objects"].size(), 1u);
    EXPECT_EQ(j["objects"][0]["sources"], json::parse(R"(["gs1","gs2"])"));
}

TEST_F(HttpRoutes, ObjectsRefuseATablePageTheyCannotAnswer) {
    store->rows = {ObjectRow{}};
    struct Case {
        const char* query;
        const char* names;  // the parameter the message names
    };
    // Numbers must be plain digits within range: a sign, a blank, a fraction, an empty text and a
    // value too large to hold are refused, and so is -0. The order is matched with its case, so
    // DESC is unknown. A count of 1001 is one above the largest page; the request after the loop
    // shows that 1000 still works.
    const Case cases[] = {
        {"sort=altitud", "sort"},  {"sort=%FF%FE", "sort"},
        {"order=up", "order"},     {"order=DESC", "order"},
        {"offset=-1", "offset"},   {"offset=%2B1", "offset"},
        {"offset=1.5", "offset"},  {"offset=", "offset"},
        {"offset=%201", "offset"}, {"offset=99999999999999999999999", "offset"},
        {"count=1001", "count"},   {"count=abc", "count"},
        {"count=-0", "count"},
    };
    for (const auto& c : cases) {
        auto r = httpGet(port, std::string("/api/objects?") + c.query, "127.0.0.2");
        EXPECT_EQ(r.status, 400) << c.query;
        EXPECT_EQ(r.header("content-type"), "application/json") << c.query;
        auto j = json::parse(r.body);  // valid JSON even when what was sent is not UTF-8
        // rfind with position 0 can match at the start alone, so this asks whether the message
        // begins with the parameter's name and a colon.
        EXPECT_EQ(j["detail"].get<std::string>().rfind(std::string(c.names) + ":", 0), 0u)
            << c.query << ": " << r.body;
    }
    // The server goes on answering.
    EXPECT_EQ(httpGet(port, "/api/objects?count=1000").status, 200);
}

TEST_F(HttpRoutes, TrackAnswersTheStoresObject) {
    auto j = json::parse(httpGet(port, "/api/track?id=abc").text());
    EXPECT_EQ(j, json::parse(R"({"points":[[52.5,13.25,1200.0],[52.6,13.5,null]],"last":101.5,"max":6000,
                                "unit":"ft","scale":"aircraft"})"));
    // For an id without a track, last repeats the since that was sent, so a client can go on
    // asking from the same time. Without since it is 0.0.
    auto unknown = json::parse(httpGet(port, "/api/track?id=zzz&source=gs1&since=12.5").text());
    EXPECT_EQ(unknown, json::parse(R"({"points":[],"last":12.5,"max":1000,"unit":null,"scale":"aircraft"})"));
    // The text is searched because parsed JSON would not tell 0.0 from 0.
    auto noSince = httpGet(port, "/api/track?id=zzz");
    EXPECT_NE(noSince.body.find(R"("last":0.0)"), std::string::npos) << noSince.body;
}

TEST_F(HttpRoutes, UnreadableParametersAre422BeforeAnyHandler) {
    // A required parameter that is absent and a since that is no finite number end the same way.
    // Number parsers commonly accept nan and inf, so those two need a check of their own.
    struct Case {
        const char* target;
        const char* field;
    } cases[] = {{"/api/search", "q"},
                 {"/api/search?source=x", "q"},
                 {"/api/track", "id"},
                 {"/api/track?id=abc&since=abc", "since"},
                 {"/api/track?id=abc&since=", "since"},
                 {"/api/track?id=abc&since=nan", "since"},
                 {"/api/track?id=abc&since=inf", "since"}};
    for (const auto& c : cases) {
        // The answer is the same for a remote address, as these routes are open to both.
        for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
            auto r = httpGet(port, c.target, from);
            EXPECT_EQ(r.status, 422) << c.target;
            auto j = json::parse(r.body);
            // The second element of loc names the parameter at fault.
            EXPECT_EQ(j["detail"][0]["loc"][1], c.field) << c.target;
        }
    }
    // The track of the good cases still works afterwards.
    EXPECT_EQ(httpGet(port, "/api/track?id=abc&since=1e1").status, 200);
    // A body that is not a JSON object is 422 even for a remote client on a local-only route.
    for (const char* body : {"not json", "[1,2]", "\"text\"", ""}) {
        // Besides text that is not JSON, an array, a string and an empty body are refused, since
        // the handlers look up members by name.
        EXPECT_EQ(post("/api/log-settings", body, "127.0.0.2").status, 422) << body;
        EXPECT_EQ(post("/api/save-log", body, "127.0.0.1").status, 422) << body;
    }
}

TEST_F(HttpRoutes, HandlerFailuresAre500AndTheServerGoesOn) {
    store->fail = true;
    auto r = httpGet(port, "/api/aircraft");
    EXPECT_EQ(r.status, 500);
    // The client gets a fixed text, while the cause goes to the event log, where the next check
    // finds it.
    EXPECT_EQ(r.body, "Internal Server Error");
    EXPECT_TRUE(events->contains("store broke"));
    // A value JSON cannot carry fails the request rather than sending invalid JSON.
    EXPECT_EQ(httpGet(port, "/api/track?id=broken").status, 500);
    // A log file that exists but cannot be read.
    fs::create_directories(appDir / "logs" / "debug.log");
    // A directory now stands where the log file belongs, so the path exists but gives no text.
    // That must not pass for the answer about a missing file, which is 200.
    EXPECT_EQ(httpGet(port, "/api/debug-log").status, 500);
    store->fail = false;
    EXPECT_EQ(httpGet(port, "/api/aircraft").status, 200);
}

TEST_F(HttpRoutes, LocalOnlyRoutesRefuseRemoteClients) {
    struct Case {
        const char* method;
        const char* target;
    } cases[] = {{"GET", "/api/connections"},  {"POST", "/api/show-gui"},     {"POST", "/api/save-log"},
                 {"GET", "/api/log-settings"}, {"POST", "/api/log-settings"}, {"GET", "/api/debug-log"},
                 {"GET", "/api/traffic-log"}};
    int showCalls = 0;
    // The callback counts window requests, so the check after the loop notices one that was
    // carried out although its answer was 403.
    window->connect([&] { ++showCalls; });
    writeFile(appDir / "logs" / "debug.log", "secret debug line\n");
    for (const auto& c : cases) {
        RequestSpec s;
        s.method = c.method;
        s.target = c.target;
        s.from = "127.0.0.2";
        // The POST requests carry a valid JSON body and the right type. Otherwise they would be
        // turned away with 422 or 415 and the address check would go untested.
        if (std::string(c.method) == "POST") {
            s.body = R"({"enabledLog": true, "saveDebugLog": true})";
            s.headers.push_back({"Content-Type", "application/json"});
        }
        auto r = httpRequest(port, s);
        EXPECT_EQ(r.status, 403) << c.target;
        EXPECT_EQ(json::parse(r.body),
                  json::parse(R"({"detail":"Only available from the machine running the app."})"));
        // A local peer that names a host other than a loopback one (a rebound DNS name) is refused too.
        s.from = "127.0.0.1";
        // The peer address is local again here, so the refusal can rest on the Host header alone.
        s.headers.push_back({"Host", "evil.example:8001"});
        EXPECT_EQ(httpRequest(port, s).status, 403) << c.target;
    }
    // The callback refers to the local showCalls, so it is taken off before that variable goes out
    // of scope.
    window->disconnect();
    EXPECT_EQ(showCalls, 0);
    // The bodies above asked for saveDebugLog to be switched on; it is still off, so none of the
    // refused requests took effect.
    EXPECT_FALSE(logSettings().at("saveDebugLog"));
    // Open routes answer remote clients normally.
    for (const char* target : {"/", "/static/plane.png", "/favicon.ico", "/api/aircraft", "/api/search?q=a",
                               "/api/track?id=abc", "/api/objects"})
        EXPECT_EQ(httpGet(port, target, "127.0.0.2").status, 200) << target;
}

TEST_F(HttpRoutes, LoopbackHostNamesAreAccepted) {
    // The port may be missing or any number, letters may be capitals, and an IPv6 address stands
    // in brackets.
    for (const char* host :
         {"127.0.0.1", "127.0.0.1:8001", "localhost", "LOCALHOST:1", "[::1]", "[::1]:8001"}) {
        RequestSpec s;
        s.target = "/api/connections";
        s.headers.push_back({"Host", host});
        EXPECT_EQ(httpRequest(port, s).status, 200) << host;
    }
    for (const char* host :
         {"127.0.0.2", "localhost.evil.example", "127.0.0.1.nip.io", "[::2]", "localhost:x"}) {
        RequestSpec s;
        s.target = "/api/connections";
        s.headers.push_back({"Host", host});
        EXPECT_EQ(httpRequest(port, s).status, 403) << host;
    }
}

TEST_F(HttpRoutes, ConnectionsListTheStatus) {
    const std::string text = httpGet(port, "/api/connections").text();
    auto j = json::parse(text);
    // This comparison looks at names and values but not at their order, because json sorts its
    // members. The text searches below check the order. The drop count 12345678901 does not fit in
    // 32 bits and must arrive whole.
    EXPECT_EQ(j, json::parse(R"({"connections":[
        {"kind":"TCP","label":"10.0.0.1:2000","connected":true,"last_error":null,"seconds_since_data":0.25,"dropped":0},
        {"kind":"Serial","label":"COM3 @ 115200","connected":false,"last_error":"port busy","seconds_since_data":null,"dropped":12345678901}],
        "refused_objects":0})"));
    // The drop count comes after the members clients already read, in their order.
    EXPECT_NE(text.find(R"("last_error":"port busy","seconds_since_data":null,"dropped":12345678901})"),
              std::string::npos)
        << text;
    // The objects a full store refused follow the list, the list's own members unchanged.
    store->refused = 1234567;
    const std::string refusedText = httpGet(port, "/api/connections").text();
    EXPECT_EQ(json::parse(refusedText)["refused_objects"], 1234567);
    // Checks the end of the raw text, so that refused_objects is the last member and comes after
    // the closed list.
    EXPECT_TRUE(refusedText.ends_with("],\"refused_objects\":1234567}")) << refusedText;
}

// The page and other clients read members by name, but people and scripts that read the answers
// meet them in this order; an alphabetically sorted object reorders them.
TEST_F(HttpRoutes, EveryJsonAnswerKeepsItsMembersInOrder) {
    using Names = std::vector<std::string>;
    // An empty member is the JSON pointer to the whole answer; the others lead to one object
    // inside it.
    struct Case {
        const char* method;
        const char* target;
        const char* member;  // JSON pointer to the object whose member order is checked
        Names names;
    } cases[] = {
        {"GET",
         "/api/aircraft?popups=abc",
         "/aircraft/0",
         {"unique_id", "lat", "lon", "track", "icon", "source", "popup"}},
        {"GET", "/api/aircraft", "/aircraft/1", {"unique_id", "lat", "lon", "track", "icon", "source"}},
        {"GET", "/api/track?id=abc", "", {"points", "last", "max", "unit", "scale"}},
        {"GET",
         "/api/connections",
         "/connections/1",
         {"kind", "label", "connected", "last_error", "seconds_since_data", "dropped"}},
        {"GET", "/api/log-settings", "", {"saveDebugLog", "saveTrafficLog", "consoleTraffic"}},
        {"POST", "/api/log-settings", "", {"saveDebugLog", "saveTrafficLog", "consoleTraffic"}},
        {"GET", "/api/track?id=abc&since=x", "/detail/0", {"loc", "msg", "type"}},
    };
    for (const auto& c : cases) {
        // The body names a single switch, yet the answer must list the three of them in their
        // fixed order.
        ClientResponse r = std::string(c.method) == "POST" ? post(c.target, R"({"consoleTraffic": false})")
                                                           : httpGet(port, c.target);
        // The last case asks with an unreadable since on purpose, because the members of an error
        // answer have an order too.
        ASSERT_TRUE(r.status == 200 || r.status == 422) << c.target << ": " << r.status;
        // ordered_json keeps the members as they stand in the text. The plain json type would sort
        // them by name and hide a wrong order.
        auto whole = nlohmann::ordered_json::parse(r.text());
        const auto& object = whole.at(nlohmann::ordered_json::json_pointer(c.member));
        Names names;
        for (const auto& [name, value] : object.items()) names.push_back(name);
        EXPECT_EQ(names, c.names) << c.method << " " << c.target;
    }
}

TEST_F(HttpRoutes, ShowGuiAsksTheLauncherWhenThereIsOne) {
    // Without a connected launcher the request still succeeds with 200, and ok tells that nobody
    // was asked. An empty body is accepted on this route, unlike on the log routes.
    auto r = post("/api/show-gui", "");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body), json::parse(R"({"ok":false})"));
    // Atomic because the callback need not run on the thread of the test.
    std::atomic<int> calls{0};
    window->connect([&] { ++calls; });
    EXPECT_EQ(json::parse(post("/api/show-gui", "{}").body), json::parse(R"({"ok":true})"));
    // A page of another site can send a simple request without the browser asking anyone: it
    // must not raise the window.
    for (const char* type : {"text/plain", "application/x-www-form-urlencoded", "multipart/form-data", ""}) {
        RequestSpec s;
        s.method = "POST";
        s.target = "/api/show-gui";
        s.body = "x";
        s.headers.push_back({"Origin", "http://elsewhere.example"});
        // The empty type stands for a request that sends no Content-Type at all.
        if (*type) s.headers.push_back({"Content-Type", type});
        EXPECT_EQ(httpRequest(port, s).status, 415) << type;
    }
    window->disconnect();
    // The one call comes from the JSON request; the four refused ones added none.
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(HttpRoutes, LogSwitchRoutesNeedJsonBodies) {
    auto settings = json::parse(httpGet(port, "/api/log-settings").body);
    ASSERT_TRUE(settings.is_object());
    for (const char* name : {"saveDebugLog", "saveTrafficLog", "consoleTraffic"})
        EXPECT_TRUE(settings[name].is_boolean()) << name;
    // Nothing named: nothing changes, the current settings come back.
    EXPECT_EQ(json::parse(post("/api/log-settings", "{}").body), settings);
    // Values are judged by truthiness, not by type: 0 counts as false here, and the answer gives a
    // real boolean.
    auto off = post("/api/save-log", R"({"enabledLog": 0})");
    EXPECT_EQ(off.status, 200);
    EXPECT_EQ(json::parse(off.body), json::parse(R"({"enabledLog":false})"));
    // A body without enabledLog is no error and answers false.
    EXPECT_EQ(json::parse(post("/api/save-log", R"({})").body), json::parse(R"({"enabledLog":false})"));
    // A cross-site form can send text/plain without the browser asking anyone: refused.
    for (const char* type : {"text/plain", "application/x-www-form-urlencoded", ""}) {
        EXPECT_EQ(post("/api/save-log", R"({"enabledLog": false})", "127.0.0.1", type).status, 415) << type;
        EXPECT_EQ(post("/api/log-settings", R"({})", "127.0.0.1", type).status, 415) << type;
    }
    // The media type is compared without regard to case, and parameters such as charset may follow
    // it.
    EXPECT_EQ(post("/api/log-settings", R"({})", "127.0.0.1", "Application/JSON; charset=utf-8").status, 200);
}

TEST_F(HttpRoutes, LogSwitchesReachTheLoggingPipeline) {
    auto on = post("/api/save-log", R"({"enabledLog": "false"})");  // a non-empty text is true
    ASSERT_EQ(on.status, 200);
    EXPECT_EQ(json::parse(on.body), json::parse(R"({"enabledLog":true})"));
    EXPECT_TRUE(logSettings().at("saveDebugLog"));
    eventLog().info("a line for the viewer");
    flushConsoleLog();
    // The file is written by the log writer; wait for the line rather than for a fixed time.
    std::string text;
    // Asks up to 200 times with 25 ms between, about five seconds, and stops at the first answer
    // that holds the line.
    for (int i = 0; i < 200 && text.find("a line for the viewer") == std::string::npos; ++i) {
        text = httpGet(port, "/api/debug-log").text();
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_NE(text.find("INFO - a line for the viewer"), std::string::npos) << text;
    // null counts as false, so this switches the debug log off again. The settings compared below
    // rely on that.
    EXPECT_EQ(json::parse(post("/api/save-log", R"({"enabledLog": null})").body),
              json::parse(R"({"enabledLog":false})"));
    EXPECT_FALSE(logSettings().at("saveDebugLog"));

    // The named switch changes, again by truthiness, so the text "false" turns it on. The unknown
    // member other is ignored, and the switches not named keep their values.
    auto settings =
        json::parse(post("/api/log-settings", R"({"saveTrafficLog": "false", "other": true})").body);
    EXPECT_EQ(settings,
              json::parse(R"({"saveDebugLog":false,"saveTrafficLog":true,"consoleTraffic":false})"));
    EXPECT_EQ(json::parse(httpGet(port, "/api/log-settings").body), settings);
    // An empty list counts as false, unlike a non-empty text.
    settings = json::parse(post("/api/log-settings", R"({"saveTrafficLog": []})").body);
    EXPECT_FALSE(settings["saveTrafficLog"].get<bool>());
}

TEST_F(HttpRoutes, LogViewersReadTheFilesAsText) {
    auto missing = httpGet(port, "/api/debug-log");
    // A log that does not exist yet is a normal state: the viewer answers 200 with a hint instead
    // of 404.
    EXPECT_EQ(missing.status, 200);
    EXPECT_EQ(missing.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(missing.body, "No debug.log file yet - enable \"Save Log\" first, then reload.");
    EXPECT_EQ(httpGet(port, "/api/traffic-log").body,
              "No traffic.log file yet - enable \"Save Log\" first, then reload.");

    writeFile(appDir / "logs" / "debug.log", "line one\nbad \xff byte\n");
    // The byte ff can't occur in UTF-8, so it is replaced by U+FFFD, the three bytes EF BF BD. The
    // answer then matches the charset it declares.
    EXPECT_EQ(httpGet(port, "/api/debug-log").text(), "line one\nbad \xEF\xBF\xBD byte\n");

    // 300 * 1024 bytes, the most a viewer sends of a file.
    const std::size_t limit = 307200;
    std::string exact(limit, 'a');
    // The line break at index 100 gives the first line a known end, which the longer file below
    // depends on.
    exact[100] = '\n';
    writeFile(appDir / "logs" / "traffic.log", exact);
    // A file of just the limit is sent whole, without the line about the cut.
    EXPECT_EQ(httpGet(port, "/api/traffic-log").text(), exact);

    std::string longer = "X" + exact;  // 307,201 bytes: read from byte 1, less its first partial line
    writeFile(appDir / "logs" / "traffic.log", longer);
    // The last 307,200 bytes begin after the X, in the middle of a line. That partial line ends
    // with the break at index 100, so the text starts at 101. The size is rounded down to whole
    // KB: 307,201 / 1024 gives 300.
    EXPECT_EQ(httpGet(port, "/api/traffic-log").text(), "... (last 300 KB of 300 KB)\n" + exact.substr(101));

    // With no line break there is no partial line to drop, so the whole last 307,200 bytes are
    // sent and not an empty text. 312,200 / 1024 is 304.9, written as 304.
    std::string noNewline(limit + 5000, 'b');
    writeFile(appDir / "logs" / "traffic.log", noNewline);
    EXPECT_EQ(httpGet(port, "/api/traffic-log").text(),
              "... (last 300 KB of 304 KB)\n" + std::string(limit, 'b'));
}

TEST_F(HttpRoutes, StaticFilesByExtension) {
    // Several targets lead to the same file: the favicon is icon1.ico, link-in.png gives the bytes
    // of plane.png, and %78 decodes to x.
    struct Case {
        const char* target;
        const char* type;
        const char* file;
    } cases[] = {{"/static/icon1.ico", "image/x-icon", "static/icon1.ico"},
                 {"/favicon.ico", "image/x-icon", "static/icon1.ico"},
                 {"/static/plane.png", "image/png", "static/plane.png"},
                 {"/static/link-in.png", "image/png", "static/plane.png"},
                 {"/static/sub/x.js", "text/javascript; charset=utf-8", "static/sub/x.js"},
                 {"/static/sub/%78.js", "text/javascript; charset=utf-8", "static/sub/x.js"}};
    for (const auto& c : cases) {
        auto r = httpGet(port, c.target);
        EXPECT_EQ(r.status, 200) << c.target;
        EXPECT_EQ(r.header("content-type"), c.type) << c.target;
        // Read in binary mode, so that the comparison covers the bytes as they are on disk.
        std::ifstream in(appDir / c.file, std::ios::binary);
        std::string want((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(r.text(), want) << c.target;
    }
    EXPECT_EQ(httpGet(port, "/static/none.png").status, 404);
}

TEST_F(HttpRoutes, StaticNeverLeavesItsDirectory) {
    // The ways out tried here are parent segments, plain and percent-encoded, an encoded slash or
    // backslash, and an absolute path after the prefix. Directories are not served either. The
    // last target holds a zero byte: an interface that takes C strings would stop there and open
    // x.js under a name ending in .png.
    const char* attempts[] = {"/static/../secret.txt",
                              "/static/%2e%2e/secret.txt",
                              "/static/%2E%2E%2Fsecret.txt",
                              "/static/sub/../../secret.txt",
                              "/static/sub/%2e%2e/%2e%2e/secret.txt",
                              "/static/..%5csecret.txt",
                              "/static//etc/passwd",
                              "/static/%2Fetc%2Fpasswd",
                              "/static/link-out",
                              "/static/.",
                              "/static/",
                              "/static/sub",
                              "/static/sub/x.js%00.png"};
    for (const char* target : attempts) {
        auto r = httpGet(port, target);
        EXPECT_EQ(r.status, 404) << target;
        // The body is searched as well as the status, since a 404 that carried the file's text
        // would still give it away.
        EXPECT_EQ(r.text().find("TOP-SECRET"), std::string::npos) << target;
        EXPECT_EQ(r.text().find("root:"), std::string::npos) << target;
    }
}

TEST_F(HttpRoutes, GzipForLargeAnswersWhenAccepted) {
    // Passing nullptr sends no Accept-Encoding header, which differs from sending one that names
    // other encodings.
    auto get = [&](const std::string& target, const char* acceptEncoding) {
        RequestSpec s;
        s.target = target;
        if (acceptEncoding) s.headers.push_back({"Accept-Encoding", acceptEncoding});
        return httpRequest(port, s);
    };
    // Three objects: well under 1000 bytes.
    auto small = get("/api/aircraft", "gzip, deflate");
    // Pins the premise of the next check: the answer stays uncompressed because it is below 1000
    // bytes, not because gzip was not accepted.
    EXPECT_LT(small.body.size(), 1000u);
    EXPECT_EQ(small.header("content-encoding"), "");
    // Fifty more objects lift the answer over the threshold, which the ASSERT_GE below confirms
    // before compression is tested.
    for (int i = 0; i < 50; ++i)
        store->entries.push_back(entry("id" + std::to_string(i), Value{1.5}, Value{2.5}, Value{}, "plane"));
    auto plain = get("/api/aircraft", nullptr);
    ASSERT_GE(plain.body.size(), 1000u);
    EXPECT_EQ(plain.header("content-encoding"), "");
    auto zipped = get("/api/aircraft", "gzip, deflate, br");
    EXPECT_EQ(zipped.header("content-encoding"), "gzip");
    EXPECT_LT(zipped.body.size(), plain.body.size());
    EXPECT_EQ(gunzip(zipped.body), plain.body);
    // A weight of q=0 means that the client does not accept gzip, although the word is there. A
    // client that takes br alone gets plain bytes, and * accepts gzip.
    EXPECT_EQ(get("/api/aircraft", "gzip;q=0, deflate").header("content-encoding"), "");
    EXPECT_EQ(get("/api/aircraft", "br").header("content-encoding"), "");
    EXPECT_EQ(get("/api/aircraft", "*").header("content-encoding"), "gzip");
    // The page's modules are large and compressed too.
    writeFile(appDir / "page" / "Large.js", "export const text = '" + std::string(4000, 'x') + "';");
    auto module = get("/page/Large.js", "gzip");
    // The header shows that the answer came compressed; text() then gives the content to compare.
    EXPECT_EQ(module.header("content-encoding"), "gzip");
    EXPECT_EQ(module.text(), "export const text = '" + std::string(4000, 'x') + "';");
}

TEST_F(HttpRoutes, AccessLogLeavesOutTracePolling) {
    httpGet(port, "/api/aircraft?source=x");
    // Pages poll this route, and logging it would drown the other lines. The path is matched by
    // how it begins, so the failed request and the longer path below are left out too, whatever
    // their status.
    httpGet(port, "/api/track?id=abc");
    httpGet(port, "/api/track");             // 422, still trace polling
    httpGet(port, "/api/trackXYZ");          // 404, a longer path that begins the same way
    httpGet(port, "/api/aircraft?track=1");  // mentions track only in the query
    // The line is written before the answer, so all of them are in by now.
    auto lines = access();
    // Five requests leave two lines. The last one stays in because the word track in a query does
    // not count.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("127.0.0.1:"), std::string::npos);
    EXPECT_NE(lines[0].find("\"GET /api/aircraft?source=x HTTP/1.1\" 200"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"GET /api/aircraft?track=1 HTTP/1.1\" 200"), std::string::npos) << lines[1];
    for (const auto& l : lines) EXPECT_EQ(l.find("/api/track"), std::string::npos) << l;
}

TEST_F(HttpRoutes, UnknownRoutesAndMethods) {
    // A path nobody serves is 404, while a known path asked with the wrong method is 405.
    EXPECT_EQ(httpGet(port, "/nothing").status, 404);
    EXPECT_EQ(httpGet(port, "/ws/aircraft").status, 404);  // not an upgrade
    EXPECT_EQ(post("/api/aircraft", "{}").status, 405);
    EXPECT_EQ(httpGet(port, "/api/show-gui").status, 405);
}

TEST_F(HttpRoutes, RequestSizeLimits) {
    // One header of 20,000 bytes exceeds what the server reads before a body, and the answer is
    // 431.
    std::string bigHeader =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n";
    auto r1 = rawExchange(port, bigHeader, std::chrono::seconds(20));
    EXPECT_EQ(r1.rfind("HTTP/1.1 431", 0), 0u) << r1.substr(0, 60);
    // Announces 5,000,000 bytes but sends one. The 413 must come from the announced length, since
    // a server that waited for the rest would not answer within the exchange.
    std::string bigBody =
        "POST /api/log-settings HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 5000000\r\n\r\n{";
    auto r2 = rawExchange(port, bigBody, std::chrono::seconds(20));
    EXPECT_EQ(r2.rfind("HTTP/1.1 413", 0), 0u) << r2.substr(0, 60);
    // A request line without a target and a version can't be read as HTTP and gives 400.
    auto r3 = rawExchange(port, "NONSENSE\r\n\r\n", std::chrono::seconds(20));
    EXPECT_EQ(r3.rfind("HTTP/1.1 400", 0), 0u) << r3.substr(0, 60);
    // After three bad connections an ordinary request is still answered.
    EXPECT_EQ(httpGet(port, "/api/aircraft").status, 200);
}

TEST_F(HttpRoutes, KeepAliveServesSeveralRequestsOnOneConnection) {
    // Both requests go out in one piece, so the server must keep the bytes that follow the first
    // and read them as the next request. The second asks to close, which ends the exchange without
    // waiting for the time limit.
    std::string two =
        "GET /api/aircraft HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        "GET /api/search?q=def HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    auto r = rawExchange(port, two, std::chrono::seconds(20));
    // The id ghi can come from the first answer alone, as the search for def does not return it.
    // The two checks together show that both requests were answered.
    EXPECT_NE(r.find("\"unique_id\":\"ghi\""), std::string::npos);
    EXPECT_NE(r.find("{\"ids\":[\"def\"]}"), std::string::npos);
}

}  // namespace
}  // namespace tarvelo::test
