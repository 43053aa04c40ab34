// One address's heavy requests (the table, the search, popups) wait behind each other, not in front
// of everyone: a few of them are worked on at once, the others queue and are all answered, while
// other addresses and that address's ordinary requests are served meanwhile.

#include <condition_variable>
#include <nlohmann/json.hpp>

#include "web_fixture.h"

namespace tarvelo::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The table under the station filter "held" is answered only once the test lets it; counts how
// many of those are being answered at once.
class HoldingStore : public FakeStore {
  public:
    std::vector<ObjectRow> objects(const std::string& source) override {
        if (source == "held") {
            std::unique_lock lk(holdMutex);
            ++entered;
            ++inside;
            mostInside = std::max(mostInside, inside);
            changed.notify_all();
            changed.wait(lk, [&] { return released; });
            --inside;
        }
        return FakeStore::objects(source);
    }
    // Whether `n` held queries have begun within a generous deadline.
    bool waitEntered(int n) {
        std::unique_lock lk(holdMutex);
        return changed.wait_for(lk, 60s, [&] { return entered >= n; });
    }
    void release() {
        std::lock_guard lk(holdMutex);
        released = true;
        changed.notify_all();
    }
    int enteredNow() {
        std::lock_guard lk(holdMutex);
        return entered;
    }

    std::mutex holdMutex;
    std::condition_variable changed;
    bool released = false;
    int entered = 0;
    int inside = 0;
    int mostInside = 0;
};

class HeavyRequests : public WebServerTest {
  protected:
    void SetUp() override {
        WebServerTest::SetUp();
        stopServer();
        holding = std::make_shared<HoldingStore>();
        store = holding;
        ObjectRow row;
        row.uniqueId = "abc";
        row.system = "ADS-B";
        row.icon = "plane";
        row.altitude = 1200.0;
        row.sources = {"held"};
        ObjectRow other = row;
        other.uniqueId = "def";
        other.sources = {"elsewhere"};
        holding->rows = {row, other};
        holding->entries = {entry("abc", Value{52.5}, Value{13.25}, Value{}, "plane")};
        traffic = std::make_shared<LazyTrafficService>(
            std::vector<SourceConfiguration>{},
            [s = holding](const std::vector<SourceConfiguration>&) { return s; });
        // Room on the workers for the held requests and the others beside them.
        workerThreads = 6;
        startServer();
    }
    void TearDown() override {
        holding->release();
        WebServerTest::TearDown();
    }
    // A sample of /metrics, or -1 when it is missing.
    long metric(const std::string& name) {
        const std::string text = httpGet(port, "/metrics").text();
        const auto at = text.find("\n" + name + " ");
        if (at == std::string::npos) return -1;
        return std::stol(text.substr(at + name.size() + 2));
    }
    bool waitMetric(const std::string& name, long value) {
        for (int i = 0; i < 1200; ++i) {
            if (metric(name) == value) return true;
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }

    std::shared_ptr<HoldingStore> holding;
};

TEST_F(HeavyRequests, APeersRequestsBeyondItsLimitQueueAndAreAllAnswered) {
    constexpr int kRequests = 5;
    const std::size_t limit = ServerOptions{}.maxHeavyRequestsPerPeer;
    ASSERT_EQ(limit, 2u);
    std::vector<ClientResponse> answers(kRequests);
    std::vector<std::thread> clients;
    // However the test ends, the held queries go on and the clients are joined.
    struct JoinAll {
        HoldingStore& store;
        std::vector<std::thread>& threads;
        ~JoinAll() {
            store.release();
            for (auto& t : threads)
                if (t.joinable()) t.join();
        }
    } joinAll{*holding, clients};
    for (int i = 0; i < kRequests; ++i)
        clients.emplace_back([&, i] {
            answers[i] = httpGet(
                port, "/api/objects?source=held&sort=altitude&order=desc&count=1000&locate=abc", "127.0.0.2");
        });
    ASSERT_TRUE(holding->waitEntered(2));
    ASSERT_TRUE(waitMetric("tarvelo_heavy_requests_waiting", kRequests - 2));
    // The queued ones have not reached the store.
    EXPECT_EQ(holding->enteredNow(), 2);

    // Another address's table, and this address's ordinary requests, are answered meanwhile.
    const auto elsewhere = httpGet(port, "/api/objects?source=elsewhere&sort=altitude", "127.0.0.1");
    ASSERT_EQ(elsewhere.status, 200);
    EXPECT_EQ(json::parse(elsewhere.text())["objects"][0]["unique_id"], "def");
    const auto listing = httpGet(port, "/api/aircraft", "127.0.0.2");
    ASSERT_EQ(listing.status, 200);
    EXPECT_EQ(json::parse(listing.text())["aircraft"][0]["unique_id"], "abc");
    EXPECT_EQ(holding->enteredNow(), 2);

    holding->release();
    for (auto& c : clients) c.join();
    for (const auto& a : answers) {
        ASSERT_EQ(a.status, 200);
        const json page = json::parse(a.text());
        ASSERT_EQ(page["objects"].size(), 1u);
        EXPECT_EQ(page["objects"][0]["unique_id"], "abc");
        EXPECT_EQ(page["positions"][0]["index"], 0);
    }
    EXPECT_EQ(holding->enteredNow(), kRequests);
    EXPECT_EQ(holding->mostInside, 2);
    EXPECT_EQ(metric("tarvelo_heavy_requests_queued_total"), kRequests - 2);
    EXPECT_EQ(metric("tarvelo_heavy_requests_waiting"), 0);
}

TEST_F(HeavyRequests, EveryRouteWhoseCostGrowsWithTheObjectsIsCounted) {
    struct Case {
        const char* target;
        bool heavy;
    };
    const Case cases[] = {
        {"/api/objects", true},
        {"/api/objects?sort=altitude&locate=abc", true},
        {"/api/search?q=abc", true},
        {"/api/aircraft?popups=abc", true},
        {"/api/export?format=csv", true},
        {"/api/history?from=1&to=2", true},
        {"/api/aircraft", false},
        {"/api/aircraft?source=gs1", false},
        {"/api/track?id=abc", false},
        {"/metrics", false},
        {"/", false},
    };
    for (const auto& c : cases) {
        HttpRequest r;
        r.method = "GET";
        const std::string target = c.target;
        const auto q = target.find('?');
        r.path = target.substr(0, q);
        if (q != std::string::npos) r.query = parseQuery(std::string_view(target).substr(q + 1));
        EXPECT_EQ(isHeavyRequest(r), c.heavy) << c.target;
    }
}

}  // namespace
}  // namespace tarvelo::test
