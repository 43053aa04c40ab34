// The whole store: a real TCP receiver on 127.0.0.1 feeding the TCP source, the store's parse and
// housekeeping threads, the real decoders and popup builders, and the queries on top.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "sources/tcp_receiver.h"
#include "store/store_inspection.h"
#include "store/traffic_service.h"
#include "store/traffic_store.h"
#include "support/log.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait.h"

namespace tarvelo {
namespace {

using namespace std::chrono_literals;

using testing::Receiver;
using testing::ScopedCapture;
using testing::waitUntil;

// Scans the list from the front and returns a pointer into it, or nullptr when no entry has the
// key. The pointer lives only as long as the vector, so callers that pass a fresh
// service.aircraft() just compare the result with nullptr within the same expression.
const AircraftEntry* findEntry(const std::vector<AircraftEntry>& entries, const std::string& key) {
    for (const auto& e : entries)
        if (e.uniqueId == key) return &e;
    return nullptr;
}

// Has no line end of its own, so each sender appends one. The address is in lower case here but
// comes back as the key 3C6586. It carries two altitudes, 36000 and 36100, so a test can tell
// which one the track took.
const char* kAdsbLine = "#A:3c6586,0,DLH4XY,1000,52.1,13.4,36000,270,450,0,,,,,36100,3,00";

TEST(TrafficService, TcpFeedReachesTheQueriesAndTheConnectionStatus) {
    ScopedCapture log;
    Receiver rx;
    TrafficService service({TcpConfiguration{"127.0.0.1", rx.port()}});
    ASSERT_TRUE(rx.accept());
    rx.send(std::string(kAdsbLine) + "\n");

    std::vector<AircraftEntry> entries;
    // Each poll refills entries, so the answer that ended the wait is the one examined below, and
    // the reference into it stays valid.
    ASSERT_TRUE(waitUntil([&] {
        entries = service.aircraft("", {"3C6586"});
        return findEntry(entries, "3C6586") != nullptr;
    }));
    const AircraftEntry& e = *findEntry(entries, "3C6586");
    EXPECT_EQ(std::get<double>(e.lat), 52.1);
    EXPECT_EQ(std::get<double>(e.lon), 13.4);
    EXPECT_FALSE(e.source.has_value());
    ASSERT_TRUE(e.popup.has_value());
    EXPECT_NE(e.popup->find("DLH4XY"), std::string::npos);

    // The call sign was sent in upper case, so a hit shows that the search ignores case.
    EXPECT_EQ(service.search("dlh4xy"), (std::vector<std::string>{"3C6586"}));
    TrackAnswer track = service.track("3C6586");
    ASSERT_EQ(track.points.size(), 1u);
    EXPECT_EQ(track.unit, "ft");
    EXPECT_EQ(track.points[0].alt, 36100.0);  // geometric altitude first

    auto status = service.connectionStatus();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].kind, "TCP");
    EXPECT_EQ(status[0].label, "127.0.0.1:" + std::to_string(rx.port()));
    EXPECT_TRUE(status[0].connected);
    EXPECT_FALSE(status[0].lastError.has_value());
    ASSERT_TRUE(status[0].secondsSinceData.has_value());
    EXPECT_GE(*status[0].secondsSinceData, 0.0);
}

// The good line goes last on the same connection. Once its aircraft shows up, the two lines before
// it have been dealt with, and the checks that something is absent mean something.
TEST(TrafficService, FailingLinesAreLoggedAndCostOnlyThemselves) {
    ScopedCapture log;
    Receiver rx;
    TrafficService service({TcpConfiguration{"127.0.0.1", rx.port()}});
    ASSERT_TRUE(rx.accept());
    // A decoder that gives up, a report without a position the map can place, then a good line.
    rx.send(std::string(R"({"ver": 1, "src": "S", "flarm": 1})") + "\n" +
            R"({"ver": 1, "src": "GS7", "flarm": [{"id": "A", "type": 1, "lat": "north", "lon": 2.5}]})" +
            "\n" + kAdsbLine + "\n");
    ASSERT_TRUE(waitUntil([&] { return findEntry(service.aircraft(), "3C6586") != nullptr; }));
    // Exactly one of the two bad lines is logged this way: "flarm" being a number fails the whole
    // line, while a latitude given as text only loses its own report.
    EXPECT_EQ(log->countStartingWith("Parser error on line, skipping: "), 1u);
    EXPECT_EQ(findEntry(service.aircraft(), "flarmA"), nullptr);
    auto first = log->first("Parser error on line, skipping: ");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->level, LogLevel::Error);
    EXPECT_EQ(log->countStartingWith("Parser error: "), 0u);
    EXPECT_TRUE(service.track("flarmA").points.empty());
}

// A flood of new identities used to grow the store without end.
TEST(TrafficService, FullStoreRefusesNewObjectsWithFewWarningsAndCountsThem) {
    // Six addresses from 3c6500 to 3c6505 meet room for two objects: the first two stay and 6 - 2
    // = 4 are refused. The clock moves only when the test moves it, so the spacing of the warnings
    // doesn't depend on how fast the machine runs.
    ScopedCapture log;
    Receiver rx;
    ManualClock clock;
    TrafficService service({TcpConfiguration{"127.0.0.1", rx.port()}}, clock, defaultStoreHooks(),
                           StoreLimits{2, 100});
    ASSERT_TRUE(rx.accept());
    std::string lines;
    for (int i = 0; i < 6; ++i)
        lines += fmt::format("#A:3c65{:02x},0,DLH4XY,1000,52.1,13.4,36000,270,450\n", i);
    rx.send(lines);
    ASSERT_TRUE(waitUntil([&] { return service.refusedObjects() == 4; })) << service.refusedObjects();
    // The count rises before the warning is written by another thread, so the log needs a wait of
    // its own.
    ASSERT_TRUE(waitUntil([&] { return log->countStartingWith("Store full") == 1; }));
    EXPECT_EQ(log->countStartingWith(
                  "Store full (2 objects at most): refused 4 new objects since the last warning, 4 in all"),
              1u);
    EXPECT_EQ(inspect(service.store()).keys(), (std::vector<std::string>{"3C6500", "3C6501"}));

    // A refusal soon after is counted, but warned of only once a few seconds have passed. The
    // expiry of the held objects shows that the housekeeping, which warns, has run since.
    rx.send("#A:3c6599,0,X,1000,52.1,13.4,1,2,3\n");
    ASSERT_TRUE(waitUntil([&] { return service.refusedObjects() == 5; }));
    clock.setWall(clock.wallNow() + 100);
    ASSERT_TRUE(waitUntil([&] { return inspect(service.store()).objectCount() == 0; }));
    EXPECT_EQ(log->countStartingWith("Store full"), 1u);
    // Moving the wall time by 100 seconds emptied the store but brought no second warning. Only
    // advance() moves the time that spaces the warnings.
    clock.advance(5);
    ASSERT_TRUE(waitUntil([&] { return log->countStartingWith("Store full") == 2; }));
    EXPECT_EQ(log->countStartingWith(
                  "Store full (2 objects at most): refused 1 new objects since the last warning, 5 in all"),
              1u);
}

// A store at its memory budget gives up points on nearly every line; the event log says so once a
// minute, with what was given up since, and the metrics count every point.
TEST(TrafficService, AStoreAtItsMemoryBudgetSaysSoOnceAMinute) {
    ScopedCapture log;
    Receiver rx;
    ManualClock clock;
    StoreLimits limits;
    limits.memoryBytes = 4 << 20;
    TrafficService service({TcpConfiguration{"127.0.0.1", rx.port()}}, clock, defaultStoreHooks(), limits);
    ASSERT_TRUE(rx.accept());
    // Lives outside the lambda so that a later flood goes on where the last one stopped: steps 0
    // to 999 first, then 1000 to 1099. Starting over would send old positions again.
    int step = 0;
    auto flood = [&](int steps) {
        for (const int end = step + steps; step < end; ++step) {
            std::string lines;
            // Each step sends one report for each of 2000 aircraft, so 1000 steps make two million
            // lines. Aircraft 250 at step 10 has address 5000fa, latitude 40 + 5.0 + 0.001 =
            // 45.0010 and longitude 5 + 0.2 = 5.2000. Four decimals are needed, as a step moves
            // the latitude by just 0.0001.
            for (int a = 0; a < 2000; ++a)
                lines +=
                    fmt::format("#A:{:06x},0,T{},,{:.4f},{:.4f},10000,90,300,0,,,,,,3,00\n", 0x500000 + a, a,
                                40.0 + (a % 100) * 0.1 + step * 0.0001, 5.0 + (a / 100) * 0.1);
            rx.send(lines);
        }
    };
    // Packed, the points of a straight flight take a few bytes each: it takes a long flood.
    flood(1000);
    ASSERT_TRUE(waitUntil([&] { return service.metrics().trimmedTrackPoints > 0; }));
    ASSERT_TRUE(waitUntil([&] { return log->countStartingWith("Store at its memory budget") == 1; }));
    // The groups are the points a track may keep, the points given up since the last warning, and
    // the points given up in all.
    const std::regex said(
        R"(Store at its memory budget \(4 MB\): tracks keep their newest (\d+) points at most; gave up (\d+) )"
        R"(older points since the last warning, (\d+) in all)");
    std::smatch m;
    // The match results point into the string they were made from, so the message needs a named
    // variable that outlives the uses of m.
    const std::string first = log->messages("Store at its memory budget").at(0);
    ASSERT_TRUE(std::regex_match(first, m, said)) << first;
    EXPECT_LT(std::stoul(m[1]), kTrackMaxPoints);
    // Nothing came before the first warning, so its two counts must agree.
    EXPECT_EQ(m[2], m[3]);
    const std::uint64_t warned = std::stoull(m[3]);

    // More points go, but the next warning waits for its minute.
    flood(100);
    ASSERT_TRUE(waitUntil([&] { return service.metrics().trimmedTrackPoints > warned; }));
    EXPECT_EQ(log->countStartingWith("Store at its memory budget"), 1u);
    const double wall = clock.wallNow();
    clock.advance(61);
    // Puts the wall time back after advance(), so that the minute passes for the warnings without
    // ageing the aircraft towards expiry.
    clock.setWall(wall);
    ASSERT_TRUE(waitUntil([&] { return log->countStartingWith("Store at its memory budget") == 2; }));
    const std::string second = log->messages("Store at its memory budget").at(1);
    ASSERT_TRUE(std::regex_match(second, m, said)) << second;
    // The total less the points given up since the last warning must be the total of the first
    // warning. With 500 at first, a second warning of 200 since and 700 in all would fit; a gap
    // would mean points left out of both messages.
    EXPECT_EQ(std::stoull(m[3]) - std::stoull(m[2]), warned);

    const StoreMetrics metrics = service.metrics();
    EXPECT_EQ(metrics.budgetBytes, 4u << 20);
    EXPECT_LE(metrics.heldBytes, 4u << 20);
    // At least, not equal: points may have been given up after the warning was written.
    EXPECT_GE(metrics.trimmedTrackPoints, std::stoull(m[3]));
    EXPECT_EQ(metrics.refusedObjects, 0u);
}

TEST(TrafficService, ConsoleHintOnlyWhileConsoleTrafficIsOff) {
    const std::string hint =
        "Decoded traffic is not printed here; turn on \"Traffic in console\" in the map menu, or start with "
        "--console-traffic";
    {
        ScopedCapture log;
        TrafficService service({});
        EXPECT_EQ(log->countStartingWith(hint), 1u);
        EXPECT_TRUE(service.connectionStatus().empty());
    }
    // This setting outlives the service and holds for the whole process, so it is turned off again
    // at the end for the tests that follow.
    enableConsoleTraffic();
    {
        ScopedCapture log;
        TrafficService service({});
        EXPECT_EQ(log->countStartingWith(hint), 0u);
    }
    disableConsoleTraffic();
}

TEST(TrafficService, SourceThatCannotConnectReportsItsStateAndStopsPromptly) {
    int port;
    {
        Receiver closed;  // a port where nothing listens once it is gone
        port = closed.port();
    }
    // Held by pointer so that the test itself decides when the service is destroyed, after an
    // explicit stop().
    auto service = std::make_unique<TrafficService>(std::vector<SourceConfiguration>{
        TcpConfiguration{"127.0.0.1", port}, PipeConfiguration{"/nonexistent/tarvelo-store-test"}});
    ASSERT_TRUE(waitUntil([&] {
        auto s = service->connectionStatus();
        return s.size() == 2 && s[0].lastError.has_value() && s[1].lastError.has_value();
    }));
    auto status = service->connectionStatus();
    EXPECT_FALSE(status[0].connected);
    EXPECT_FALSE(status[0].secondsSinceData.has_value());
    EXPECT_EQ(status[1].kind, "Pipe");
    EXPECT_EQ(status[1].label, "/nonexistent/tarvelo-store-test");
    service->stop();
    service.reset();  // joins every thread; a hang here fails the test by its time-out
}

// Checks the merged result as well as the absence of crashes: 20 addresses from the first receiver
// and 10 from the second must end as 30 objects, however the threads interleave.
TEST(TrafficService, ParseThreadsMergeWhileQueriesRun) {
    // Two receivers feed two sources at once while this thread lists, searches and fetches tracks.
    Receiver a, b;
    TrafficService service(
        {TcpConfiguration{"127.0.0.1", a.port()}, TcpConfiguration{"127.0.0.1", b.port()}});
    ASSERT_TRUE(a.accept());
    ASSERT_TRUE(b.accept());
    std::atomic<bool> fed{false};
    std::thread feeder([&] {
        for (int i = 0; i < 400; ++i) {
            const std::string lat = std::to_string(50.0 + i * 0.001);
            a.send("#A:AA" + std::to_string(1000 + i % 20) + ",0,CALL,1000," + lat +
                   ",8.0,1000,90,100,0,,,,,1100,3,00\n");
            // 3 and 10 share no factor, so each of the ten identities is reported by GS0, GS1 and
            // GS2 in turn. flarmF2 comes at i = 2, 12, ... 392, which is 40 reports, each at a new
            // latitude.
            b.send(R"({"ver": 1, "src": "GS)" + std::to_string(i % 3) + R"(", "flarm": [{"id": "F)" +
                   std::to_string(i % 10) + R"(", "type": 1, "lat": )" + lat + R"(, "lon": 9.0}]})" + "\n");
        }
        fed = true;
    });
    long queries = 0;
    while (!fed.load()) {
        service.aircraft();
        service.aircraft("gs1", {"flarmF1"});
        service.search("call");
        service.track("flarmF2", "gs");
        ++queries;
    }
    feeder.join();
    // Joining the feeder only means that everything was sent; lines may still be waiting to be
    // parsed, hence the waits.
    EXPECT_TRUE(waitUntil([&] { return service.aircraft().size() == 30u; }));
    // The filter "gs" takes in all three stations, so all 40 points of flarmF2 must be there.
    EXPECT_TRUE(waitUntil([&] { return service.track("flarmF2", "gs").points.size() == 40u; }));
}

// One ADS-B line for each of `count` aircraft, every one with an ICAO address of its own.
std::string aircraftLines(int count) {
    std::string text;
    char line[128];
    for (int i = 0; i < count; ++i) {
        // Only the address and call sign must be unique; the decimals of the positions wrap at
        // 10000. For i = 12345 the line has 103039, T12345, 52.2345 and, from 86415 % 10000,
        // 13.6415. That is 71 characters, well within the buffer; a cut line would lose its line
        // end and run into the next.
        std::snprintf(line, sizeof line,
                      "#A:%06X,0,T%05d,1000,52.%04d,13.%04d,36000,270,450,0,,,,,36100,3,00\n", 0x100000 + i,
                      i, i % 10000, (i * 7) % 10000);
        text += line;
    }
    return text;
}

// More lines than the source's queue holds, all at once: every aircraft must reach the store.
constexpr int kBurstAircraft = 3 * 10'000;

TEST(TrafficService, ABurstOverTcpLargerThanTheQueueLosesNoLine) {
    ScopedCapture log;
    Receiver rx;
    TrafficService service({TcpConfiguration{"127.0.0.1", rx.port()}});
    ASSERT_TRUE(rx.accept());
    rx.send(aircraftLines(kBurstAircraft));
    // Each line has its own address, so the object count equals the line count only if no line was
    // lost. The long time-out allows for 30,000 lines on a slow machine.
    EXPECT_TRUE(waitUntil([&] { return inspect(service.store()).objectCount() == kBurstAircraft; }, 120s))
        << inspect(service.store()).objectCount() << " of " << kBurstAircraft;
    auto status = service.connectionStatus();
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].dropped, 0u);
    EXPECT_EQ(log->countStartingWith("TCP queue full"), 0u);
}

TEST(TrafficService, ARecordedFileThroughThePipeSourceLosesNoLine) {
    ScopedCapture log;
    // A writable array, since mkdtemp replaces the X's in place.
    char dir[] = "/tmp/tarvelo-store-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/recording.txt";
    {
        // The block closes the stream, which flushes the whole recording to disk before the source
        // opens it.
        std::ofstream out(path, std::ios::binary);
        out << aircraftLines(kBurstAircraft);
    }
    {
        TrafficService service({PipeConfiguration{path}});
        // EXPECT rather than ASSERT, so that a failure still reaches the removal of the directory
        // below.
        EXPECT_TRUE(waitUntil([&] { return inspect(service.store()).objectCount() == kBurstAircraft; }, 120s))
            << inspect(service.store()).objectCount() << " of " << kBurstAircraft;
        EXPECT_EQ(service.connectionStatus().at(0).dropped, 0u);
        EXPECT_EQ(log->countStartingWith("Pipe queue full"), 0u);
    }
    // Runs after the inner block has destroyed the service, so no source is still reading the
    // file.
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvelo
