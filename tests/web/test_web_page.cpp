// The map page: both variants, the order of its parts, the version text and the cache.
#include "web_fixture.h"

namespace tarvelo::test {
namespace {

class MapPage : public WebServerTest {};

std::size_t posOf(const std::string& page, const std::string& text) {
    auto p = page.find(text);
    // A missing text does not stop the test. It returns npos, the largest position, so in the
    // order check the parts after it are reported as out of order too.
    EXPECT_NE(p, std::string::npos) << "missing: " << text;
    return p;
}

TEST_F(MapPage, LocalPageHasEveryPartInOrder) {
    auto r = httpGet(port, "/");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
    const std::string page = r.text();
    // Each text is looked up by its first occurrence in the page, so an entry added here must not
    // also appear earlier, for instance inside another script.
    std::vector<std::string> order = {
        "/static/vendor/leaflet/leaflet.css",
        "/static/vendor/leaflet/leaflet.js",
        "/*MAIN-CSS*/",
        "<body>",
        "<link rel=\"icon\" href=\"/static/icon1.ico?v=1.2 &lt;b&gt;&quot;x&quot;&lt;/b&gt;\">",
        "/static/vendor/leaflet-rotatedmarker/leaflet.rotatedMarker.js",
        "/*MARKER-LAYOUT*/",
        "/*MARKER-PAINTERS*/",
        "/*MARKER-LAYER*/",
        "/*MAIN*/ const POLL_INTERVAL = 500; var m = 'map';",
        "<div id=\"map\"></div>",
        "</body>",
        "var map = L.map(\"map\", {center: [20, 0], zoom: 2, minZoom: 3",
        "var grayLayer = L.tileLayer(",
        ").addTo(map);",
        "var osmLayer = L.tileLayer(",
    };
    // The controls must follow in the order pageControls() gives them. TrafficTypeFilters is
    // skipped because its script file is missing from the test's page directory, as
    // MissingPageFileIsLoggedOnceAndLeftOut shows.
    for (const auto& c : pageControls())
        if (c.name != "TrafficTypeFilters") order.push_back("/*CONTROL:" + c.name + "*/");
    std::size_t last = 0;
    for (const auto& part : order) {
        std::size_t p = posOf(page, part);
        EXPECT_GE(p, last) << part << " is out of order";
        last = p;
    }
    EXPECT_NE(page.find("World_Light_Gray_Base"), std::string::npos);
    EXPECT_NE(page.find("tile.openstreetmap.org"), std::string::npos);
    // The OSM layer is not put on the map.
    auto osm = page.find("var osmLayer");
    // Looks from the declaration to the end of its line only, so the check holds as long as the
    // layer is declared on a single line.
    EXPECT_EQ(page.substr(osm, page.find('\n', osm) - osm).find("addTo"), std::string::npos);
    // Control styles in the head, in the same order.
    EXPECT_LT(posOf(page, "/*CSS:HamburgerMenuShell*/"), posOf(page, "/*CSS:SearchPopupControl*/"));
    EXPECT_LT(posOf(page, "/*CSS:SearchPopupControl*/"), posOf(page, "</head>"));
}

TEST_F(MapPage, VersionAndContributorsStayPlainText) {
    const std::string page = httpGet(port, "/").text();
    // JavaScript string literals that cannot close the script element.
    EXPECT_NE(page.find(R"(var v = "1.2 \u003cb>\"x\"\u003c/b>";)"), std::string::npos);
    EXPECT_NE(page.find(R"(var who = "Ann, Bo";)"), std::string::npos);
    // The version text contains markup. Found raw anywhere in the page, it would mean that one of
    // the places that print it skipped the escaping.
    EXPECT_EQ(page.find("<b>\"x\""), std::string::npos);
    // A script that mentions its closing tag cannot end its element early.
    EXPECT_NE(page.find("var layers = [grayLayer, osmLayer]; // <\\/script>"), std::string::npos);
}

TEST_F(MapPage, RemotePageLeavesOutTheThreeLocalControlsOnly) {
    const std::string local = httpGet(port, "/").text();
    const std::string remote = httpGet(port, "/", "127.0.0.2").text();
    for (const auto& c : pageControls()) {
        if (c.name == "TrafficTypeFilters") continue;
        bool inRemote = remote.find("/*CONTROL:" + c.name + "*/") != std::string::npos;
        bool cssInRemote = remote.find("/*CSS:" + c.name + "*/") != std::string::npos;
        EXPECT_TRUE(local.find("/*CONTROL:" + c.name + "*/") != std::string::npos) << c.name;
        // The localOnly flag decides over script and style together; a control with one but not
        // the other is an error.
        EXPECT_EQ(inRemote, !c.localOnly) << c.name;
        EXPECT_EQ(cssInRemote, !c.localOnly) << c.name;
    }
    // The bare names are searched, not the control markers, so a leftover call or mention in the
    // remote page fails as well.
    for (const char* name : {"SaveLogCheckbox", "LogViewerButtons", "ConnectionSection"})
        EXPECT_EQ(remote.find(name), std::string::npos) << name;
    for (const char* name : {"QuitAppButton", "AppInfoControl"})
        EXPECT_NE(remote.find(name), std::string::npos);
}

TEST_F(MapPage, EachVariantIsBuiltOnceAndCached) {
    const std::string local = httpGet(port, "/").text();
    // The local page is already built at this point and the remote one is not, so the change may
    // show in the remote page alone.
    writeFile(appDir / "page" / "QuitAppButton.js", "/*CHANGED*/");
    EXPECT_EQ(httpGet(port, "/").text(), local);  // from the cache
    const std::string remote = httpGet(port, "/", "127.0.0.2").text();
    EXPECT_NE(remote.find("/*CHANGED*/"), std::string::npos);  // built on its first request
    // Now both variants are cached, and a second change must reach neither.
    writeFile(appDir / "page" / "QuitAppButton.js", "/*CHANGED AGAIN*/");
    EXPECT_EQ(httpGet(port, "/", "127.0.0.2").text(), remote);
    EXPECT_EQ(httpGet(port, "/").text(), local);
}

TEST_F(MapPage, MissingPageFileIsLoggedOnceAndLeftOut) {
    // Both variants are requested, so the missing file is met by two builds, yet a single log
    // entry is expected.
    httpGet(port, "/");
    httpGet(port, "/", "127.0.0.2");
    EXPECT_EQ(events->count("TrafficTypeFilters.js"), 1u);
    EXPECT_EQ(httpGet(port, "/").status, 200);
}

TEST(AppVersion, ReadOnceTrimmedOrUnknown) {
    // The process id in the name keeps test runs in parallel out of each other's directory.
    auto dir = fs::temp_directory_path() / ("tarvelo-version-" + std::to_string(::getpid()));
    // The static directory is needed for the WebApp objects below, whose constructor throws
    // without it.
    fs::create_directories(dir / "static");
    // No version file exists yet, which reads as "unknown" rather than as an error.
    EXPECT_EQ(readAppVersion(dir / "version.txt"), "unknown");
    writeFile(dir / "version.txt", "  2.1.0\r\n");
    EXPECT_EQ(readAppVersion(dir / "version.txt"), "2.1.0");
    // The version is taken while the file says 2.1.0; the rewrite on the next line must leave this
    // object unchanged.
    WebApp app(WebAppOptions{dir, {}, "x"});
    writeFile(dir / "version.txt", "9.9.9\n");
    EXPECT_EQ(app.appVersion(), "2.1.0");  // never read again
    fs::remove(dir / "version.txt");
    WebApp noVersion(WebAppOptions{dir, {}, "x"});
    // The closing quote is part of the search, so nothing may follow the fallback version in the
    // icon's address.
    EXPECT_NE(noVersion.indexPage(true).find("/static/icon1.ico?v=unknown\""), std::string::npos);
    fs::remove_all(dir);
}

TEST(AppVersion, ServiceNeedsItsStaticDirectory) {
    auto dir = fs::temp_directory_path() / ("tarvelo-nostatic-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The directory exists but has no static subdirectory, so the constructor itself must refuse
    // it, before any server is started.
    EXPECT_THROW(WebApp(WebAppOptions{dir, {}, "x"}), std::runtime_error);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvelo::test
