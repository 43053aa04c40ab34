// The live stream's one tick over real WebSocket connections: every page gets the same tick's
// snapshot, and a page that stops reading only misses ticks, counted, without holding up the
// others or keeping old snapshots in memory.
#include <nlohmann/json.hpp>

#include <map>
#include <sstream>

#include "web_fixture.h"

namespace tarvelo::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class StreamTick : public WebServerTest {
  protected:
    // The query a snapshot came from (the store numbers its answers), or 0 for no snapshot.
    static int answerOf(const std::optional<std::string>& message) {
        if (!message) return 0;
        const auto j = json::parse(*message);
        const std::string id = j.at("aircraft").at(0).at("unique_id");
        return id.rfind("answer-", 0) == 0 ? std::stoi(id.substr(7)) : 0;
    }
    // A sample of /metrics without labels.
    std::uint64_t metric(const std::string& name) {
        auto r = httpGet(port, "/metrics");
        EXPECT_EQ(r.status, 200);
        std::istringstream in(r.text());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(name + " ", 0) == 0) return std::stoull(line.substr(name.size() + 1));
        ADD_FAILURE() << "no " << name << " in\n" << r.text();
        return 0;
    }
    std::uint64_t skippedSnapshots() { return metric("tarvelo_stream_snapshots_skipped_total"); }
    // Scrapes until the counter reaches `atLeast`; gives the last reading.
    std::uint64_t skippedAtLeast(std::uint64_t atLeast) {
        std::uint64_t n = 0;
        for (int i = 0; i < 600 && (n = skippedSnapshots()) < atLeast; ++i) std::this_thread::sleep_for(50ms);
        return n;
    }
};

TEST_F(StreamTick, EveryPageGetsTheSnapshotOfTheSameTick) {
    stopServer();
    startServer(300ms);
    store->numberAnswers = true;
    constexpr int kPages = 6;
    std::vector<std::unique_ptr<WsClient>> pages;
    std::vector<std::vector<int>> answers(kPages);
    // The pages open at different moments of the cadence; each would keep its own rhythm if
    // it were timed from its own writes.
    for (int i = 0; i < kPages; ++i) {
        pages.push_back(std::make_unique<WsClient>(port, "/ws/aircraft"));
        answers[i].push_back(answerOf(pages[i]->receive(10s)));
        ASSERT_GT(answers[i][0], 0);
        std::this_thread::sleep_for(110ms);
    }
    auto& last = answers[kPages - 1];
    for (int n = 0; n < 4; ++n) {
        last.push_back(answerOf(pages[kPages - 1]->receive(10s)));
        ASSERT_GT(last.back(), last[last.size() - 2]);
    }
    // The other pages read on until they have had the last page's newest snapshot or a later one.
    for (int i = 0; i < kPages - 1; ++i)
        while (answers[i].back() < last.back() && answers[i].size() < 60) {
            answers[i].push_back(answerOf(pages[i]->receive(10s)));
            ASSERT_GT(answers[i].back(), 0) << "page " << i;
        }
    // Past its first snapshot (sent at once when it opened), the last page got tick snapshots
    // only, and every other page got the very same ones.
    for (int i = 0; i < kPages - 1; ++i)
        for (std::size_t k = 1; k < last.size(); ++k)
            EXPECT_TRUE(std::find(answers[i].begin(), answers[i].end(), last[k]) != answers[i].end())
                << "page " << i << " missed answer " << last[k];
    // One query per tick for all six pages, besides the one each page had at once.
    const int ticks = static_cast<int>(answers[0].size()) - 1;
    std::lock_guard lk(store->m);
    EXPECT_LE(store->calls.size(), static_cast<std::size_t>(kPages + ticks + 2));
}

TEST_F(StreamTick, APageThatStopsReadingMissesTicksAndThenGetsTheNewest) {
    stopServer();
    startServer(200ms);
    // Snapshots of about 3 MB: the first one to the silent page fills the socket buffers on both
    // sides with room to spare, so its write stays in flight.
    {
        std::lock_guard lk(store->m);
        store->entries.clear();
        for (int i = 0; i < 30000; ++i)
            store->entries.push_back(entry("object-with-a-long-identifier-" + std::to_string(i), Value{52.5},
                                           Value{13.25}, Value{90.0}, "plane", "gs1"));
    }
    std::atomic<bool> readerStop{false};
    std::atomic<int> readerSnapshots{0};
    std::atomic<bool> readerSawNewest{false};
    std::atomic<std::size_t> snapshotSize{0};
    WsClient silent(port, "/ws/aircraft");
    std::thread reader([&] {
        WsClient page(port, "/ws/aircraft");
        while (!readerStop) {
            auto m = page.receive(200ms);
            if (!m) continue;
            ++readerSnapshots;
            snapshotSize = m->size();
            if (m->find("\"newest\"") != std::string::npos) readerSawNewest = true;
        }
    });

    const std::uint64_t early = skippedAtLeast(5);
    ASSERT_GE(early, 5u);
    const int readerEarly = readerSnapshots;
    const std::uint64_t late = skippedAtLeast(early + 20);
    ASSERT_GE(late, early + 20);
    const std::uint64_t held = metric("tarvelo_stream_snapshot_bytes");
    // The page that reads went on getting snapshots meanwhile.
    EXPECT_GE(readerSnapshots - readerEarly, 5);
    // Held: the one in flight to the silent page, the newest, perhaps the one before it and one
    // still on its way to the reading page. Had
    // the missed snapshots been kept for the silent page, twenty more.
    EXPECT_GE(held, snapshotSize.load());
    EXPECT_LE(held, 4 * snapshotSize.load()) << "snapshots of " << snapshotSize << " bytes";

    {
        std::lock_guard lk(store->m);
        store->entries.insert(store->entries.begin(),
                              entry("newest", Value{48.0}, Value{2.0}, Value{}, "drone", "gs2"));
    }
    for (int i = 0; i < 600 && !readerSawNewest; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(readerSawNewest);
    // Two more ticks reach the silent page, both carrying the newest objects.
    skippedAtLeast(skippedSnapshots() + 4);

    // Reading again, the page gets the rest of the one that was in flight, then the newest:
    // not the dozens of snapshots it missed.
    int before = 0;
    bool gotNewest = false;
    while (!gotNewest && before < 5) {
        auto m = silent.receive(10s);
        ASSERT_TRUE(m) << "after " << before << " snapshots";
        gotNewest = m->find("\"newest\"") != std::string::npos;
        if (!gotNewest) ++before;
    }
    EXPECT_TRUE(gotNewest);
    EXPECT_LE(before, 2);
    // And it is back on the tick.
    EXPECT_TRUE(silent.receive(10s).has_value());
    readerStop = true;
    reader.join();
}

}  // namespace
}  // namespace tarvelo::test
