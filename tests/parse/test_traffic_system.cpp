// Every decoder tags each record it makes with its own traffic system, on every way in: the CSV
// lines, the JSON envelope by the full decoder and by the fast path, the station reports.

#include <gtest/gtest.h>

#include <algorithm>

#include "decoder_test_support.h"
#include "parse/decoders.h"
#include "parse/json_envelope.h"
#include "parse/json_fast.h"

namespace tarvelo {
namespace {

// A fixed time for the decoders; the checks here look at the tags and not at time fields.
constexpr std::int64_t kNow = 1'700'000'123;

using Systems = std::vector<TrafficSystem>;

// One input and the tags it must yield. A line that gives two records needs two entries, in the
// order the decoder makes them.
struct TagCase {
    const char* name;
    std::string line;
    Systems systems;  // of the records, in order
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of TagCase.
// Failure output then shows the input line as the parameter.
void PrintTo(const TagCase& c, std::ostream* os) {
    *os << c.line;
}

// An empty result becomes an empty list. Each case expects at least one tag, so a line that the
// decoder turns down fails the comparison instead of slipping through.
Systems systemsOf(const DecodeResult& records) {
    Systems out;
    if (records)
        for (const Record& r : *records) out.push_back(r.system());
    return out;
}

// The Remote ID rows show how one line maps to several tags: with both positions filled in, the
// drone comes first and the operator second; with the drone's fields blank, only the operator is
// left. The row named "AdsbJson" is looked up by that name in FastPathTakesTheAdsbEnvelope, so
// rename both together.
const TagCase kCases[] = {
    {"AdsbCsv", "#A:3c6586,0,DLH4XY,1000,52.1,13.4,36000,270,450,0,,,,,36100,3,00", {TrafficSystem::Adsb}},
    {"UatCsv",
     "#U:a1b2c3,0,N123AB,1200,40.5,-105.1,5500,180,95,-300,,,,,5600,1,0,0,ff",
     {TrafficSystem::Uat}},
    {"AdslCsv",
     "#ADSLT:3F1A2B,1,1700000000,2,47.25,8.5,1200,90,25,-1.5,-80,7,4,1,3,2,10,6,2,2,,ab",
     {TrafficSystem::Adsl}},
    {"FlarmCsv",
     "#ALRM:0,DD1234,2,1,0,521234567,134567890,1500,270,25.5,-150,5,0,0,100,10,100,90,0,1,AB",
     {TrafficSystem::Flarm}},
    {"RemoteIdCsvDroneAndOperator",
     "#B4:1581F5FJC23,1,2,52.5,13.25,50,100.5,110,90,5.5,-1,2,FIN87astrdge12k8,0,52.51,13.26,1,1700000000,-"
     "70,0,"
     "Survey,15,60:60:1F:AA:BB:CC,6,0",
     {TrafficSystem::RemoteId, TrafficSystem::Operator}},
    {"RemoteIdCsvOperatorAlone",
     "#B4:1581F5FJC23,1,2,,,,,,,,,,OP,1,52.51,13.26,0,,,,,5,AA:BB,,",
     {TrafficSystem::Operator}},
    {"AdsbJson",
     R"({"ver":1,"src":"GS7","adsb":[{"icao":"4b1805","lat":47.5,"lon":8.5,"ecat":3},{"icao":"4b1806","lat":47,"lon":8}]})",
     {TrafficSystem::Adsb, TrafficSystem::Adsb}},
    {"UatJson",
     R"({"ver":1,"src":"GS7","uat":[{"icao":"a1b2c3","ident":"X","lat":40.5,"lon":-105.1}]})",
     {TrafficSystem::Uat}},
    {"AdslJson",
     R"({"ver":1,"src":"GS7","adslt":[{"id":"3F1A2B","idType":1,"lat":47.25,"lon":8.5}]})",
     {TrafficSystem::Adsl}},
    {"FlarmJson",
     R"({"ver":1,"src":"GS7","flarm":[{"id":"DD1234","idType":2,"type":1,"lat":52.12,"lon":13}]})",
     {TrafficSystem::Flarm}},
    {"RemoteIdJsonDroneAndOperator",
     R"({"ver":1,"src":"GS7","remoteid":{"mac":"60:60:1F:AA:BB:CC","idType":1,"aircraftID":"S1","lat":52.5,"lon":13,)"
     R"("operator":{"lat":52.51,"lon":13.26,"id":"OP1","idType":0,"locType":1}}})",
     {TrafficSystem::RemoteId, TrafficSystem::Operator}},
    {"StationGnss",
     R"({"ver":1,"src":"GS7","gnss":{"fix":1,"lat":52.5,"lon":13.4}})",
     {TrafficSystem::Station}},
    {"StationWithoutFix", R"({"ver":1,"src":"GS7","gnss":{"fix":0}})", {TrafficSystem::Station}},
    {"StationSensor",
     R"({"ver":1,"src":"GS7","sensor":{"temp":21.5,"humidity":40}})",
     {TrafficSystem::Station}},
    {"StationParams",
     R"({"ver":1,"src":"S","StationParams":{"gnss":{"fix":1,"lat":1.5,"lon":2.5}}})",
     {TrafficSystem::Station}},
    {"TwoJsonLinesOfTwoSystems",
     R"({"ver":1,"src":"A","gnss":{"fix":0}})"
     "\n"
     R"({"ver":1,"src":"B","flarm":[{"id":"DD1234","idType":2,"type":1,"lat":52.12,"lon":13}]})",
     {TrafficSystem::Station, TrafficSystem::Flarm}},
};

// The instantiation prefix makes this suite "Lines/DecoderTags", which keeps it apart from the
// plain TEST below that uses the bare name.
class DecoderTags : public ::testing::TestWithParam<TagCase> {};

// Each case goes through parseLine first. A leading '{' then picks out the JSON rows, and a row
// with a newline is left out of the single-text decoders because it holds two envelopes.
TEST_P(DecoderTags, EveryRecordCarriesItsDecodersSystem) {
    const TagCase& c = GetParam();
    EXPECT_EQ(systemsOf(parseLine(c.line, kNow)), c.systems);
    // One JSON text also through each of the two JSON decoders on their own.
    if (c.line.front() == '{' && c.line.find('\n') == std::string::npos) {
        EXPECT_EQ(systemsOf(parseLineJsonFull(c.line, kNow)), c.systems) << "full decoder";
        // The fast path takes ADS-B envelopes only; whatever it takes must be tagged alike.
        if (std::optional<DecodeResult> fast = parseLineJsonFast(c.line, kNow)) {
            // Two optionals are nested here: the outer one says whether the fast path took the
            // line, the inner one is the decode result that systemsOf unpacks.
            EXPECT_EQ(systemsOf(*fast), c.systems) << "fast path";
        }
    }
}

// Case names become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Lines, DecoderTags, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DecoderTags, FastPathTakesTheAdsbEnvelope) {
    // Else the cases above would not reach the fast path at all.
    const auto adsb = std::find_if(std::begin(kCases), std::end(kCases),
                                   [](const TagCase& c) { return std::string_view(c.name) == "AdsbJson"; });
    // Stops the test before the end iterator would be dereferenced, should the row be renamed or
    // removed.
    ASSERT_NE(adsb, std::end(kCases));
    // Asks only whether the fast path took the line; the tags themselves are compared in the
    // parameterised test.
    EXPECT_TRUE(parseLineJsonFast(adsb->line, kNow).has_value());
}

}  // namespace
}  // namespace tarvelo
