// The demo lines through the program's own decoders: every system gives records.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <set>

#include "demo_traffic.h"
#include "parse/decoders.h"

namespace tarvelo::test {
namespace {

// The system a record belongs to, by its icon key.
std::string systemOf(const Record& r) {
    const Value* v = r.find("icon");
    if (!v) return "?";
    const std::string icon = displayText(*v);
    if (icon == "drone" || icon == "doperator" || icon == "groundstation") return icon;
    for (const char* p : {"uat", "flarm", "adsl"})
        if (icon.rfind(p, 0) == 0) return p;
    return "adsb";
}

TEST(DemoDecoding, EverySystemDecodesFromBothCsvAndJson) {
    demo::DemoTraffic t(demo::DemoOptions{});
    std::map<std::string, std::set<std::string>> systemsBySource;  // "csv" / "json" -> systems
    std::size_t lines = 0, undecoded = 0;
    for (int i = 0; i < 240; ++i) {
        for (const auto& line : t.advance(0.25)) {
            ++lines;
            const DecodeResult result = parseLine(line, 1'800'000'000);
            if (!result || result->empty()) {
                ++undecoded;
                continue;
            }
            for (const Record& r : *result)
                systemsBySource[line.front() == '{' ? "json" : "csv"].insert(systemOf(r));
        }
    }
    ASSERT_GT(lines, 1000u);
    EXPECT_EQ(undecoded, 0u) << "every demo line should give records";
    EXPECT_EQ(systemsBySource["csv"],
              (std::set<std::string>{"adsb", "uat", "flarm", "adsl", "drone", "doperator"}));
    EXPECT_EQ(systemsBySource["json"],
              (std::set<std::string>{"adsb", "uat", "flarm", "adsl", "drone", "doperator", "groundstation"}));
}

}  // namespace
}  // namespace tarvelo::test

namespace tarvelo::test {
namespace {

// A dense network: every report comes through one of twenty stations in turn, so each object is
// heard by many stations, and every system still decodes with the station named.
TEST(DemoDecoding, ViaStationsEveryReportIsAStationEnvelopeAndEachObjectHasManyStations) {
    demo::DemoOptions opt;
    opt.objects = 200;
    opt.stations = 20;
    opt.viaStations = true;
    demo::DemoTraffic t(opt);
    EXPECT_EQ(t.objectCount(), 200);
    std::set<std::string> systems, stationNames;
    std::map<std::string, std::set<std::string>> stationsByObject;
    for (int i = 0; i < 80; ++i) {
        for (const auto& line : t.advance(0.25)) {
            ASSERT_EQ(line.front(), '{') << line;
            const DecodeResult result = parseLine(line, 1'800'000'000);
            ASSERT_TRUE(result && !result->empty()) << line;
            for (const Record& r : *result) {
                systems.insert(systemOf(r));
                // An operator record stands for the drone's pilot, not for what a station heard.
                if (systemOf(r) == "doperator") continue;
                const bool station = systemOf(r) == "groundstation";
                const Value* src = r.find(station ? "self_id" : "src_station");
                // A drone without a serial number is known by its MAC until the store ties them.
                const Value* id = r.find("unique_id") ? r.find("unique_id") : r.find("drone_mac");
                ASSERT_TRUE(src && id) << line;
                stationNames.insert(displayText(*src));
                if (!station) stationsByObject[displayText(*id)].insert(displayText(*src));
            }
        }
    }
    EXPECT_EQ(systems,
              (std::set<std::string>{"adsb", "uat", "flarm", "adsl", "drone", "doperator", "groundstation"}));
    std::set<std::string> expectedNames;
    for (int i = 1; i <= 20; ++i) expectedNames.insert(fmt::format("GS-{:02}", i));
    EXPECT_EQ(stationNames, expectedNames);
    // In 20 s each aircraft reported about 20 times, through stations taking turns.
    std::size_t manyStations = 0;
    for (const auto& [id, names] : stationsByObject) manyStations += names.size() >= 5;
    EXPECT_GT(manyStations, stationsByObject.size() / 2);
}

TEST(DemoDecoding, ProbeLineIsAnAdsbAircraftWhosePositionCarriesItsNumber) {
    for (unsigned seq : {1u, 999u, 1000u, 123457u}) {
        const DecodeResult result = parseLine(demo::probeLine(seq, 52.0, 9.0), 1'800'000'000);
        ASSERT_TRUE(result && result->size() == 1);
        const Record& r = result->front();
        EXPECT_EQ(displayText(*r.find("unique_id")), "C0FFEE");
        EXPECT_EQ(systemOf(r), "adsb");
        const double lat = std::stod(displayText(*r.find("lat")));
        EXPECT_EQ(std::lround((lat - 52.0) / 1e-4), static_cast<long>(seq % 1000)) << seq;
    }
}

}  // namespace
}  // namespace tarvelo::test
