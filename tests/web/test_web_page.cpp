// The map page: both variants, the order of its parts, the values it is handed as data, the cache,
// and the page's modules served beside it.
#include <nlohmann/json.hpp>

#include "tests/support/log_capture.h"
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

std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

// The text of the page's JSON block, as it stands in the page.
std::string configText(const std::string& page) {
    const std::string open = "<script type=\"application/json\" id=\"page-config\">";
    auto b = page.find(open);
    if (b == std::string::npos) return {};
    b += open.size();
    auto e = page.find("</script>", b);
    return e == std::string::npos ? std::string() : page.substr(b, e - b);
}

TEST_F(MapPage, LocalPageHasEveryPartInOrder) {
    auto r = httpGet(port, "/");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
    const std::string page = r.text();
    const std::vector<std::string> order = {
        "/static/vendor/leaflet/leaflet.css",
        "<script src=\"/static/vendor/leaflet/leaflet.js\"></script>",
        "#map { position: absolute; top: 0; bottom: 0; left: 0; right: 0; }",
        "</head>",
        "<body>",
        "<link rel=\"icon\" href=\"/static/icon1.ico?v=1.2 &lt;b&gt;&quot;x&quot;&lt;/b&gt;\">",
        "<script src=\"/static/vendor/leaflet-rotatedmarker/leaflet.rotatedMarker.js\"></script>",
        "<script type=\"application/json\" id=\"page-config\">",
        "<script type=\"module\" src=\"/page/main.js\"></script>",
        "<div id=\"map\"></div>",
        "</body>",
        "</html>",
    };
    std::size_t last = 0;
    for (const auto& part : order) {
        std::size_t p = posOf(page, part);
        EXPECT_GE(p, last) << part << " is out of order";
        last = p;
    }
    // The two vendor scripts, the values and the entry module: no code of the page's own is
    // pasted in (the modules import the rest), and nothing of the page's files is inlined.
    EXPECT_EQ(countOf(page, "<script"), 4u);
    EXPECT_EQ(page.find("/*MAIN*/"), std::string::npos);
    EXPECT_EQ(page.find("{{"), std::string::npos);
}

TEST_F(MapPage, ServerValuesReachThePageAsData) {
    const std::string local = configText(httpGet(port, "/").text());
    const std::string remote = configText(httpGet(port, "/", "127.0.0.2").text());
    ASSERT_FALSE(local.empty());
    ASSERT_FALSE(remote.empty());
    // No markup can close or confuse the element: '<' only as \u003c.
    EXPECT_EQ(local.find('<'), std::string::npos);
    EXPECT_NE(local.find("\\u003c/b>"), std::string::npos);
    const auto l = nlohmann::json::parse(local);
    EXPECT_EQ(l, (nlohmann::json{{"pollInterval", 500},
                                 {"appVersion", "1.2 <b>\"x\"</b>"},
                                 {"contributors", "Ann, Bo"},
                                 {"local", true}}));
    const auto r = nlohmann::json::parse(remote);
    EXPECT_EQ(r.at("local"), false);
    EXPECT_EQ(r.at("appVersion"), l.at("appVersion"));
}

TEST_F(MapPage, RemotePageDiffersOnlyInTheLocalFlag) {
    const std::string local = httpGet(port, "/").text();
    std::string remote = httpGet(port, "/", "127.0.0.2").text();
    const std::string flag = "\"local\":false";
    auto p = remote.find(flag);
    ASSERT_NE(p, std::string::npos);
    EXPECT_EQ(countOf(remote, flag), 1u);
    remote.replace(p, flag.size(), "\"local\":true");
    EXPECT_EQ(remote, local);
}

TEST_F(MapPage, EachVariantIsBuiltOnceAndCached) {
    const std::string local = httpGet(port, "/").text();
    const std::string remote = httpGet(port, "/", "127.0.0.2").text();
    EXPECT_NE(local, remote);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(httpGet(port, "/").text(), local);
        EXPECT_EQ(httpGet(port, "/", "127.0.0.2").text(), remote);
    }
}

TEST_F(MapPage, MissingEntryModuleIsLoggedOnce) {
    fs::remove(appDir / "page" / "main.js");
    EXPECT_EQ(httpGet(port, "/").status, 200);
    EXPECT_EQ(httpGet(port, "/", "127.0.0.2").status, 200);
    EXPECT_EQ(httpGet(port, "/").status, 200);
    EXPECT_EQ(events->count("main.js"), 1u);
    EXPECT_EQ(httpGet(port, "/page/main.js").status, 404);
}

TEST_F(MapPage, ModulesAreServedAsTheyAre) {
    for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
        auto r = httpGet(port, "/page/main.js", from);
        ASSERT_EQ(r.status, 200) << from;
        EXPECT_EQ(r.header("content-type"), "text/javascript; charset=utf-8");
        EXPECT_EQ(r.text(), "/*MAIN*/ import './sub/Nested.js';");
    }
    EXPECT_EQ(httpGet(port, "/page/sub/Nested.js").text(), "/*NESTED*/ export const n = 1;");
    // Scripts only, and nothing from outside the page's directory.
    for (const char* target : {"/page/README.md", "/page/link-out.js", "/page/../secret.txt",
                               "/page/%2e%2e/secret.txt", "/page/", "/page/missing.js"}) {
        auto r = httpGet(port, target);
        EXPECT_EQ(r.status, 404) << target;
        EXPECT_EQ(r.text().find("TOP-SECRET"), std::string::npos) << target;
    }
}

TEST(AppVersion, ReadOnceTrimmedOrUnknown) {
    auto dir = fs::temp_directory_path() / ("tarvelo-version-" + std::to_string(::getpid()));
    fs::create_directories(dir / "static");
    EXPECT_EQ(readAppVersion(dir / "version.txt"), "unknown");
    writeFile(dir / "version.txt", "  2.1.0\r\n");
    EXPECT_EQ(readAppVersion(dir / "version.txt"), "2.1.0");
    WebApp app(WebAppOptions{dir, {}, "x"});
    writeFile(dir / "version.txt", "9.9.9\n");
    EXPECT_EQ(app.appVersion(), "2.1.0");  // never read again
    fs::remove(dir / "version.txt");
    WebApp noVersion(WebAppOptions{dir, {}, "x"});
    const std::string page = noVersion.indexPage(true);
    EXPECT_NE(page.find("/static/icon1.ico?v=unknown\""), std::string::npos);
    EXPECT_NE(page.find("\"appVersion\":\"unknown\""), std::string::npos);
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

// A page directory without its entry module still answers the page; the fault is logged on the
// application's first page build only, whichever of the two pages that is.
TEST(AppVersion, MissingEntryModuleIsLoggedOnce) {
    auto dir = fs::temp_directory_path() / ("tarvelo-noentry-" + std::to_string(::getpid()));
    fs::create_directories(dir / "static");
    fs::create_directories(dir / "page");
    testing::ScopedCapture capture;
    WebApp app(WebAppOptions{dir, {}, "x"});
    const std::string warning = "Map page entry module missing, the page has no scripts of its own: " +
                                (dir / "page" / "main.js").string();
    EXPECT_EQ(capture->count(warning), 0u);
    EXPECT_FALSE(app.indexPage(true).empty());
    EXPECT_FALSE(app.indexPage(false).empty());
    app.indexPage(true);
    EXPECT_EQ(capture->count(warning), 1u) << capture->dump();
    EXPECT_EQ(capture->levelOf(warning), LogLevel::Warning);
    fs::remove_all(dir);
}

// The launcher's Start fails while the static directory is missing and succeeds once it is back;
// every later start serves the same application, its alert rules included.
TEST(AppVersion, OnDemandAppIsMadeOnTheFirstUseThatCan) {
    auto dir = fs::temp_directory_path() / ("tarvelo-ondemand-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    writeFile(dir / "version.txt", "3.0\n");
    OnDemandWebApp onDemand(WebAppOptions{dir, {}, "x"});
    try {
        onDemand.get();
        ADD_FAILURE() << "made without a static directory";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "Directory '" + (dir / "static").string() + "' does not exist");
    }
    EXPECT_EQ(onDemand.alertObserver(), nullptr);
    fs::create_directories(dir / "static");
    WebApp& app = onDemand.get();
    EXPECT_EQ(app.appVersion(), "3.0");
    EXPECT_EQ(&onDemand.get(), &app);
    EXPECT_EQ(onDemand.alertObserver(), app.alerts());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvelo::test
