// What the launcher needs of the server object, and the traffic service built on first use.
#include <nlohmann/json.hpp>

#include "web_fixture.h"

namespace tarvelo::test {
namespace {

using namespace std::chrono_literals;

class ServerObject : public WebServerTest {};

TEST_F(ServerObject, RunEndsWithAStatusCodeWhenThePortIsTaken) {
    ServerOptions o;
    o.bindAddress = "127.0.0.1";
    o.port = port;  // held by the fixture's server
    o.app = app.get();
    WebServer second(o);
    // run() is called on the test's own thread: it has to return a code when it cannot bind, not
    // throw or go on waiting.
    EXPECT_NE(second.run(), 0);
    EXPECT_FALSE(second.started());
    EXPECT_EQ(httpGet(port, "/api/aircraft").status, 200);  // the first one is unharmed
}

TEST_F(ServerObject, ExitRequestBeforeRunEndsItAtOnce) {
    ServerOptions o;
    o.bindAddress = "127.0.0.1";
    o.port = 0;
    o.app = app.get();
    WebServer s(o);
    // The request comes before there is anything to stop, so the server must remember it. If it
    // were lost, run() would block this thread and hang the test.
    s.requestExit();
    EXPECT_EQ(s.run(), 0);
}

TEST_F(ServerObject, ExitRequestWithAnIdleKeepAliveConnection) {
    // A browser keeps its connection open between requests; Stop must not wait for it.
    std::string bytes = "GET /api/aircraft HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The client waits up to 20 s, longer than the 10 s allowed for the stop below, so a server
    // that waited for it to leave would be caught. It borrows bytes by reference, which is why the
    // join comes before the end of the test.
    std::thread client([&] { rawExchange(port, bytes, 20s); });
    // Leaves time for the request to be answered, so that the connection is idle when the stop
    // comes.
    std::this_thread::sleep_for(300ms);
    auto t0 = std::chrono::steady_clock::now();
    stopServer();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    client.join();
}

// The build puts Leaflet, its rotation plug-in and the version beside the executable.
TEST(RuntimeFiles, VendorScriptsAreServedFromTheApplicationDirectory) {
    WebApp runtimeApp(WebAppOptions{TARVELO_TEST_RUNTIME_DIR, {}, "x"});
    ServerOptions o;
    o.bindAddress = "127.0.0.1";
    o.port = 0;
    o.app = &runtimeApp;
    o.accessLog = [](const std::string&) {};
    WebServer s(o);
    std::thread t([&] { s.run(); });
    while (!s.started()) std::this_thread::sleep_for(5ms);
    // Port 0 lets the system choose, so the real port is read from boundPort(), and only after
    // started() turned true.
    auto page = httpGet(s.boundPort(), "/").text();
    for (const char* target : {"/static/vendor/leaflet/leaflet.js", "/static/vendor/leaflet/leaflet.css",
                               "/static/vendor/leaflet-rotatedmarker/leaflet.rotatedMarker.js"}) {
        EXPECT_NE(page.find(target), std::string::npos) << target;
        auto r = httpGet(s.boundPort(), target);
        EXPECT_EQ(r.status, 200) << target;
        // The size tells a full library from an empty or stub file.
        EXPECT_GT(r.text().size(), 1000u) << target;
    }
    // rotationAngle is the marker option this plug-in adds to Leaflet, so finding it shows that
    // the right script is served under the name.
    EXPECT_NE(httpGet(s.boundPort(), "/static/vendor/leaflet-rotatedmarker/leaflet.rotatedMarker.js")
                  .text()
                  .find("rotationAngle"),
              std::string::npos);
    EXPECT_NE(runtimeApp.appVersion(), "unknown");
    // The exit request has to precede the join, because run() returns in the other thread only
    // after it.
    s.requestExit();
    t.join();
}

TEST(LazyTraffic, ExactlyOneStoreUnderConcurrentFirstUse) {
    std::atomic<int> built{0};
    LazyTrafficService traffic({TcpConfiguration{"127.0.0.1", 1}},
                               [&](const std::vector<SourceConfiguration>& configs) {
                                   EXPECT_EQ(configs.size(), 1u);
                                   ++built;
                                   // Keeps the first construction open long enough for the other
                                   // threads to call get() in the middle of it.
                                   std::this_thread::sleep_for(50ms);
                                   return std::make_shared<FakeStore>();
                               });
    EXPECT_EQ(traffic.current(), nullptr);
    std::vector<std::thread> threads;
    // Sized in advance, so that each thread writes its own element and no lock is needed.
    std::vector<std::shared_ptr<TrafficQueries>> got(8);
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { got[i] = traffic.get(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(built.load(), 1);
    for (const auto& p : got) EXPECT_EQ(p, got[0]);
    EXPECT_EQ(traffic.current(), got[0]);

    // Another run's traffic builds a fresh store of its own.
    LazyTrafficService next({}, [&](const std::vector<SourceConfiguration>& configs) {
        EXPECT_TRUE(configs.empty());
        ++built;
        return std::make_shared<FakeStore>();
    });
    EXPECT_EQ(next.current(), nullptr);
    // got[0] still holds the first store, so the new one cannot share its address by chance. The
    // counter covers both services and therefore ends at 2.
    EXPECT_NE(next.get(), got[0]);
    EXPECT_EQ(built.load(), 2);
}

TEST(LazyTraffic, FailedConstructionLeavesItEmpty) {
    int attempts = 0;
    LazyTrafficService traffic(
        {}, [&](const std::vector<SourceConfiguration>&) -> std::shared_ptr<TrafficQueries> {
            // The attempt is counted before the throw, so the failed one is included: the first
            // get() throws, the second succeeds, and the count is 2.
            if (++attempts == 1) throw std::runtime_error("unknown source kind");
            return std::make_shared<FakeStore>();
        });
    EXPECT_THROW(traffic.get(), std::runtime_error);
    // A failed construction must leave no trace, or the next get() could not try again.
    EXPECT_EQ(traffic.current(), nullptr);
    EXPECT_NE(traffic.get(), nullptr);
    EXPECT_EQ(attempts, 2);
}

TEST(LazyTraffic, CurrentWaitsForAConstructionUnderWay) {
    std::atomic<bool> building{false};
    LazyTrafficService traffic({}, [&](const std::vector<SourceConfiguration>&) {
        // Set from inside the construction, so the main thread calls current() while the store is
        // being built, with most of the 300 ms still ahead.
        building = true;
        std::this_thread::sleep_for(300ms);
        return std::make_shared<FakeStore>();
    });
    std::thread first([&] { traffic.get(); });
    while (!building) std::this_thread::yield();
    // A stop that reads the store meanwhile must find the one being built, not miss it.
    EXPECT_NE(traffic.current(), nullptr);
    first.join();
}

}  // namespace
}  // namespace tarvelo::test
