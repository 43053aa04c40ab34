// GET /metrics: the text format itself, and the figures of a real store fed by a real TCP peer.
#include <map>
#include <regex>
#include <sstream>

#include "../sources/tcp_receiver.h"
#include "web/metrics_text.h"
#include "web_fixture.h"

namespace tarvelo::test {
namespace {

using namespace std::chrono_literals;

// Every sample of a metrics text, by its name with labels as written.
std::map<std::string, std::string> samples(const std::string& text) {
    // The result is keyed by name plus label block, so a test can look up one series exactly as
    // the text writes it. The parsing relies on each sample keeping to one line, which holds for a
    // source name with a line break only because the break is escaped.
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto space = line.rfind(' ');
        // A repeated name overwrites the earlier entry, so a series written twice makes the map
        // smaller than the number of sample lines.
        out[line.substr(0, space)] = line.substr(space + 1);
    }
    return out;
}

// Fills both structures by hand, so the expected text depends on neither a store nor a server.
TEST(MetricsText, FamiliesCarryHelpAndTypeAndEscapedLabels) {
    StoreMetrics store;
    // The three numbers after the name come out as lines received, dropped and failed, in that
    // order.
    store.sources.push_back({"TCP 127.0.0.1:2000", 12, 3, 1});
    // This name holds a backslash, double quotes and a line break, the three characters the text
    // format escapes in a label value. The raw string literals below show them in escaped form.
    store.sources.push_back({"Pipe C:\\feed \"a\"\nb", 5, 0, 0});
    // The per-system arrays are indexed by the enum value. Systems left untouched stay at zero and
    // are still written out, as the adsb and ground_station entries below expect.
    store.decoded[static_cast<std::size_t>(TrafficSystem::Flarm)] = 7;
    store.objects[static_cast<std::size_t>(TrafficSystem::RemoteId)] = 2;
    store.refusedObjects = 42;
    store.heldBytes = 200'000'000;
    store.budgetBytes = 268'435'456;
    store.trimmedTrackPoints = 9876;
    StreamCounters stream;
    stream.clients = 4;
    stream.connectionsRefused = 7;
    // Two builds of 1500 ms and 500 ms add up to 2000 ms, which the summary reports in seconds:
    // sum 2, count 2.
    stream.addSnapshotBuild(1500ms);
    stream.addSnapshotBuild(500ms);
    stream.snapshotsSkipped = 17;
    stream.snapshotBytes = 2048;
    stream.heavyRequestsQueued = 23;
    stream.heavyRequestsWaiting = 3;
    const std::string text = metricsText(store, stream, 123456789);

    const std::vector<std::pair<std::string, std::string>> families{
        {"tarvelo_lines_received_total", "counter"},
        {"tarvelo_lines_dropped_total", "counter"},
        {"tarvelo_lines_failed_total", "counter"},
        {"tarvelo_records_decoded_total", "counter"},
        {"tarvelo_objects", "gauge"},
        {"tarvelo_objects_refused_total", "counter"},
        {"tarvelo_store_bytes", "gauge"},
        {"tarvelo_store_budget_bytes", "gauge"},
        {"tarvelo_track_points_trimmed_total", "counter"},
        {"tarvelo_websocket_clients", "gauge"},
        {"tarvelo_stream_snapshots_skipped_total", "counter"},
        {"tarvelo_stream_snapshot_bytes", "gauge"},
        {"tarvelo_snapshot_build_seconds", "summary"},
        {"tarvelo_connections_refused_total", "counter"},
        {"tarvelo_heavy_requests_queued_total", "counter"},
        {"tarvelo_heavy_requests_waiting", "gauge"},
        {"process_resident_memory_bytes", "gauge"},
    };
    for (const auto& [name, type] : families) {
        // The pattern ties the TYPE line directly to the HELP line of the same family and wants a
        // help text that starts with a capital. The leading group anchors the match to the start
        // of a line.
        EXPECT_TRUE(std::regex_search(
            text, std::regex("(^|\n)# HELP " + name + " [A-Z][^\n]+\n# TYPE " + name + " " + type + "\n")))
            << name << "\n"
            << text;
    }
    const auto s = samples(text);
    const std::map<std::string, std::string> expected{
        {R"(tarvelo_lines_received_total{source="TCP 127.0.0.1:2000"})", "12"},
        {R"(tarvelo_lines_dropped_total{source="TCP 127.0.0.1:2000"})", "3"},
        {R"(tarvelo_lines_failed_total{source="TCP 127.0.0.1:2000"})", "1"},
        {R"(tarvelo_lines_received_total{source="Pipe C:\\feed \"a\"\nb"})", "5"},
        {R"(tarvelo_records_decoded_total{system="flarm"})", "7"},
        {R"(tarvelo_records_decoded_total{system="adsb"})", "0"},
        {R"(tarvelo_objects{system="remote_id"})", "2"},
        {R"(tarvelo_objects{system="ground_station"})", "0"},
        {"tarvelo_objects_refused_total", "42"},
        {"tarvelo_store_bytes", "200000000"},
        {"tarvelo_store_budget_bytes", "268435456"},
        {"tarvelo_track_points_trimmed_total", "9876"},
        {"tarvelo_websocket_clients", "4"},
        {"tarvelo_stream_snapshots_skipped_total", "17"},
        {"tarvelo_stream_snapshot_bytes", "2048"},
        {"tarvelo_snapshot_build_seconds_sum", "2"},
        {"tarvelo_snapshot_build_seconds_count", "2"},
        {"tarvelo_connections_refused_total", "7"},
        {"tarvelo_heavy_requests_queued_total", "23"},
        {"tarvelo_heavy_requests_waiting", "3"},
        {"process_resident_memory_bytes", "123456789"},
    };
    for (const auto& [name, value] : expected) {
        auto it = s.find(name);
        // Stops the test on a missing name, because the next line would otherwise dereference the
        // end iterator.
        ASSERT_NE(it, s.end()) << name << "\n" << text;
        EXPECT_EQ(it->second, value) << name;
    }
    // Six systems in each per-system family, three families of two sources, thirteen single samples.
    EXPECT_EQ(s.size(), 6u + 6u + 3u * 2u + 13u) << text;
    // With no resident size to report, the whole family is left out, its HELP and TYPE lines
    // included, instead of showing a zero.
    EXPECT_EQ(metricsText(StoreMetrics{}, StreamCounters{}, std::nullopt).find("process_resident"),
              std::string::npos);
}

TEST(MetricsText, ResidentSizeIsThisProcesssOwn) {
    const auto before = residentBytes();
    ASSERT_TRUE(before.has_value());
    // Touching 64 MiB makes it resident; the reading must follow.
    std::vector<char> block(64 << 20, 1);
    const auto after = residentBytes();
    ASSERT_TRUE(after.has_value());
    // The bound is 48 MiB for a 64 MiB block, which leaves 16 MiB of slack for other pages that
    // stop being resident between the two readings.
    EXPECT_GE(*after, *before + (48u << 20)) << block[12345];
}

class MetricsRoute : public RealStoreTest {
  protected:
    void SetUp() override {
        // The base fixture is set up first. The receiver is a member, so it already exists here
        // and its port can go into the source configuration.
        RealStoreTest::SetUp();
        useSources({TcpConfiguration{"127.0.0.1", receiver.port()}});
    }
    std::map<std::string, std::string> scrape() {
        auto r = httpGet(port, "/metrics", "127.0.0.2");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
        return samples(r.text());
    }
    // Scrapes until `name` reads `value`; gives the last scrape.
    std::map<std::string, std::string> scrapeUntil(const std::string& name, const std::string& value) {
        // Gives up after 400 rounds with 50 ms pauses, about 20 seconds plus the requests, without
        // failing the test. Callers have to check the returned value themselves.
        std::map<std::string, std::string> s;
        for (int i = 0; i < 400; ++i) {
            s = scrape();
            // Indexing inserts an empty value when the name is absent, so a later count() of the
            // polled name proves nothing.
            if (s[name] == value) break;
            std::this_thread::sleep_for(50ms);
        }
        return s;
    }
    testing::Receiver receiver;
};

TEST_F(MetricsRoute, AScrapeBuildsNoStoreAndAnswersOnlyGet) {
    const auto s = scrape();
    // Checked after the scrape: asking for metrics must leave the store uncreated. The stream
    // figures are there regardless, while no per-source series can exist yet.
    EXPECT_EQ(traffic->current(), nullptr);
    EXPECT_EQ(s.count("tarvelo_websocket_clients"), 1u);
    for (const auto& [name, value] : s) EXPECT_EQ(name.find("source="), std::string::npos) << name;
    EXPECT_EQ(post("/metrics", "{}").status, 405);
}

TEST_F(MetricsRoute, CountsFollowTheLinesOfATcpReceiver) {
    // Getting the store creates it, and its source then connects to the receiver; accept() on the
    // next line depends on that.
    ASSERT_NE(traffic->get(), nullptr);
    ASSERT_TRUE(receiver.accept());
    const std::string source = "{source=\"TCP 127.0.0.1:" + std::to_string(receiver.port()) + "\"}";
    // Three lines decode as adsb but name two aircraft, 3c6586 twice and 3c6587 once, hence 3
    // records and 2 objects. The fourth is well-formed JSON that fails to decode. The fifth counts
    // as received, but neither as failed nor as dropped.
    receiver.send(
        "#A:3c6586,0,DLH4XY,1000,52.1,13.4,36000,270,450,0,,,,,36100,3,00\n"
        "#A:3c6587,0,BAW12,2000,51.5,-0.25,12000,90,300,0,,,,,12100,3,00\n"
        "#A:3c6586,0,DLH4XY,1000,52.2,13.5,36000,270,450,0,,,,,36100,3,00\n"
        "{\"ver\": 1, \"src\": \"S\", \"flarm\": {\"id\": \"A\"}}\n"
        "not a traffic line\n");
    // The parse thread takes the lines in order: once the fourth has failed, the three before it count.
    scrapeUntil("tarvelo_lines_failed_total" + source, "1");
    auto s = scrapeUntil("tarvelo_lines_received_total" + source, "5");
    EXPECT_EQ(s["tarvelo_lines_received_total" + source], "5");
    EXPECT_EQ(s["tarvelo_lines_failed_total" + source], "1");
    EXPECT_EQ(s["tarvelo_lines_dropped_total" + source], "0");
    EXPECT_EQ(s["tarvelo_records_decoded_total{system=\"adsb\"}"], "3");
    EXPECT_EQ(s["tarvelo_records_decoded_total{system=\"flarm\"}"], "0");
    EXPECT_EQ(s["tarvelo_objects{system=\"adsb\"}"], "2");
    EXPECT_EQ(s["tarvelo_objects{system=\"flarm\"}"], "0");
    // Guards the conversion below, as std::stoull throws on the empty string that indexing gives
    // for a missing sample.
    ASSERT_TRUE(s.count("process_resident_memory_bytes"));
    EXPECT_GT(std::stoull(s["process_resident_memory_bytes"]), 1u << 20);
    // Two aircraft hold a few kilobytes of the default budget and give up no point.
    EXPECT_EQ(s["tarvelo_store_budget_bytes"], "268435456");
    EXPECT_GT(std::stoull(s["tarvelo_store_bytes"]), 1000u);
    EXPECT_LT(std::stoull(s["tarvelo_store_bytes"]), 100'000u);
    EXPECT_EQ(s["tarvelo_track_points_trimmed_total"], "0");

    // A page on the live stream is counted while it is connected, with the snapshots built for it.
    const auto builds = std::stoull(s["tarvelo_snapshot_build_seconds_count"]);
    {
        WsClient ws(port, "/ws/aircraft");
        // Waiting for the first message ensures that the client is connected and a snapshot has
        // been built before the scrape. The count is compared with the one taken before
        // connecting.
        ASSERT_TRUE(ws.receive(10s).has_value());
        s = scrape();
        EXPECT_EQ(s["tarvelo_websocket_clients"], "1");
        EXPECT_GT(std::stoull(s["tarvelo_snapshot_build_seconds_count"]), builds);
        EXPECT_GT(std::stod(s["tarvelo_snapshot_build_seconds_sum"]), 0.0);
        ws.close();
    }
    // The server may notice the closed connection a little later, so the gauge is polled down to 0
    // instead of being read once.
    EXPECT_EQ(scrapeUntil("tarvelo_websocket_clients", "0")["tarvelo_websocket_clients"], "0");
}

}  // namespace
}  // namespace tarvelo::test
