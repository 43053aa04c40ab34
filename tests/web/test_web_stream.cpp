// The live aircraft stream over a real WebSocket connection.
#include <nlohmann/json.hpp>

#include "web_fixture.h"

namespace tarvelo::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class LiveStream : public WebServerTest {
  protected:
    void SetUp() override {
        WebServerTest::SetUp();
        store->entries = {entry("abc", Value{52.5}, Value{13.25}, Value{90.0}, "plane", "gs1"),
                          entry("def", Value{48.0}, Value{2.0}, Value{}, "drone", "gs2")};
    }
    // A slow cadence, so that "at once" stands out from the regular snapshots on a loaded machine.
    void useSlowCadence() {
        stopServer();
        startServer(std::chrono::milliseconds(8000));
    }
    static json next(WsClient& ws, std::chrono::milliseconds timeout = 10s) {
        auto m = ws.receive(timeout);
        if (!m) return json();
        return json::parse(*m);
    }
    static std::vector<std::string> ids(const json& snapshot) {
        std::vector<std::string> out;
        for (const auto& e : snapshot["aircraft"]) out.push_back(e["unique_id"]);
        return out;
    }
    static std::vector<std::string> popupIds(const json& snapshot) {
        std::vector<std::string> out;
        for (const auto& e : snapshot["aircraft"])
            if (e.contains("popup")) out.push_back(e["unique_id"]);
        return out;
    }
};

TEST_F(LiveStream, SnapshotsEveryPollIntervalWithoutViewMessages) {
    WsClient ws(port, "/ws/aircraft?source=GS1");
    auto first = next(ws);
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(ids(first), std::vector<std::string>{"abc"});
    EXPECT_TRUE(popupIds(first).empty());
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(next(ws).is_object());
    auto elapsed = std::chrono::steady_clock::now() - t0;
    // Three waits of 500 ms each: never sooner (the upper bound is the machine's business).
    EXPECT_GE(elapsed, 1400ms);
    EXPECT_LT(elapsed, 15s);
    EXPECT_EQ(store->callsFor("GS1").size() >= 4, true);
}

TEST_F(LiveStream, ViewMessageBringsASnapshotAtOnce) {
    useSlowCadence();
    WsClient ws(port, "/ws/aircraft");
    ASSERT_EQ(ids(next(ws)), (std::vector<std::string>{"abc", "def"}));
    ws.sendText(R"({"source": "", "popups": ["def"]})");
    auto t0 = std::chrono::steady_clock::now();
    auto withPopup = next(ws, 6s);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 6s);  // long before the 8 s cadence
    EXPECT_EQ(popupIds(withPopup), std::vector<std::string>{"def"});
    EXPECT_EQ(withPopup["aircraft"][1]["popup"], "<b>def</b> popup");

    ws.sendText(R"({"source": "gs1", "popups": ["def", "abc"]})");
    auto filtered = next(ws, 6s);
    EXPECT_EQ(ids(filtered), std::vector<std::string>{"abc"});
    EXPECT_EQ(popupIds(filtered), std::vector<std::string>{"abc"});

    // A message without source clears the source text: all objects again.
    ws.sendText(R"({"popups": []})");
    auto all = next(ws, 6s);
    EXPECT_EQ(ids(all), (std::vector<std::string>{"abc", "def"}));
    EXPECT_TRUE(popupIds(all).empty());
}

TEST_F(LiveStream, SnapshotEntriesKeepTheirMembersInOrder) {
    WsClient ws(port, "/ws/aircraft");
    ASSERT_TRUE(next(ws).is_object());
    ws.sendText(R"({"source": "", "popups": ["abc"]})");
    std::optional<nlohmann::ordered_json> snapshot;
    // Snapshots sent before the view message arrived carry no popup; wait for the one after it.
    for (int i = 0; i < 20 && !snapshot; ++i) {
        auto m = ws.receive(10s);
        ASSERT_TRUE(m);
        auto j = nlohmann::ordered_json::parse(*m);
        if (j.at("aircraft").at(0).contains("popup")) snapshot = std::move(j);
    }
    ASSERT_TRUE(snapshot);
    std::vector<std::string> top, entry;
    for (const auto& [name, value] : snapshot->items()) top.push_back(name);
    for (const auto& [name, value] : snapshot->at("aircraft").at(0).items()) entry.push_back(name);
    EXPECT_EQ(top, std::vector<std::string>{"aircraft"});
    EXPECT_EQ(entry,
              (std::vector<std::string>{"unique_id", "lat", "lon", "track", "icon", "source", "popup"}));
}

TEST_F(LiveStream, PagesWithTheSameViewShareASnapshotBeingBuilt) {
    useSlowCadence();
    store->delay = 2000ms;
    std::vector<std::unique_ptr<WsClient>> pages;
    for (int i = 0; i < 8; ++i) pages.push_back(std::make_unique<WsClient>(port, "/ws/aircraft?source=gs1"));
    for (auto& page : pages) EXPECT_EQ(ids(next(*page, 30s)), std::vector<std::string>{"abc"});
    // Each page building its own would take eight queries, two at a time on the workers.
    EXPECT_LE(store->callsFor("gs1").size(), 3u);

    // Another view is never served a snapshot of this one.
    WsClient other(port, "/ws/aircraft?source=gs2");
    EXPECT_EQ(ids(next(other, 30s)), std::vector<std::string>{"def"});
}

TEST_F(LiveStream, ASharedSnapshotIsNeverServedLongAfterItWasBuilt) {
    useSlowCadence();
    WsClient first(port, "/ws/aircraft");
    ASSERT_EQ(ids(next(first)), (std::vector<std::string>{"abc", "def"}));
    {
        std::lock_guard lk(store->m);
        store->entries.push_back(entry("ghi", Value{47.0}, Value{8.0}, Value{}, "glider"));
    }
    std::this_thread::sleep_for(300ms);
    WsClient second(port, "/ws/aircraft");
    EXPECT_EQ(ids(next(second)), (std::vector<std::string>{"abc", "def", "ghi"}));
}

TEST_F(LiveStream, UnreadableViewMessagesAreIgnored) {
    useSlowCadence();
    WsClient ws(port, "/ws/aircraft");
    next(ws);
    ws.sendText(R"({"source": "gs2", "popups": ["def"]})");
    ASSERT_EQ(ids(next(ws, 6s)), std::vector<std::string>{"def"});
    ws.sendText("this is not json");
    ws.sendText(R"(["gs1"])");
    ws.sendText(R"("gs1")");
    // Falsy sources read as empty; a popups member that is not a list reads as no popups.
    ws.sendText(R"({"source": 0, "popups": "abc"})");
    auto after = next(ws, 6s);
    EXPECT_EQ(ids(after), (std::vector<std::string>{"abc", "def"}));
    EXPECT_TRUE(popupIds(after).empty());
    // Only the last message changed the view; the unreadable ones brought no snapshot.
    EXPECT_FALSE(ws.receive(1500ms).has_value());
}

TEST_F(LiveStream, ClosedPageStopsTheLoopPromptly) {
    WsClient ws(port, "/ws/aircraft?source=closing");
    ASSERT_TRUE(next(ws).is_object());
    ws.close();
    auto closedAt = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2000ms);
    auto calls = store->callsFor("closing");
    ASSERT_FALSE(calls.empty());
    // The end is noticed within 0.5 s; a loaded machine gets a generous margin, but a loop that
    // went on polling would have queried three more times by now.
    EXPECT_LT(calls.back().at - closedAt, 1000ms);
}

TEST_F(LiveStream, BinaryFrameEndsTheStream) {
    useSlowCadence();
    WsClient ws(port, "/ws/aircraft");
    next(ws);
    ws.sendBinary("\x01\x02");
    EXPECT_TRUE(ws.waitClosedByServer(6s));
}

TEST_F(LiveStream, StoreFailureIsLoggedAndEndsTheConnection) {
    store->fail = true;
    WsClient ws(port, "/ws/aircraft");
    EXPECT_TRUE(ws.waitClosedByServer(10s));
    EXPECT_TRUE(events->contains("WebSocket aircraft stream error: store broke"));
    store->fail = false;
    WsClient again(port, "/ws/aircraft");
    EXPECT_TRUE(next(again).is_object());
}

TEST_F(LiveStream, OpenToRemoteClients) {
    WsClient ws(port, "/ws/aircraft", "127.0.0.2");
    EXPECT_EQ(ids(next(ws)), (std::vector<std::string>{"abc", "def"}));
}

TEST_F(LiveStream, ExitRequestClosesStreamsAndEndsTheRun) {
    WsClient a(port, "/ws/aircraft");
    WsClient b(port, "/ws/aircraft", "127.0.0.2");
    next(a);
    next(b);
    auto t0 = std::chrono::steady_clock::now();
    stopServer();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_EQ(runResult.load(), 0);
    EXPECT_TRUE(a.waitClosedByServer(5s));
    EXPECT_TRUE(b.waitClosedByServer(5s));
}

}  // namespace
}  // namespace tarvelo::test
