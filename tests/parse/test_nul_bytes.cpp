// A NUL byte anywhere in a traffic line makes the whole line a bad one, whatever its kind: no
// record, no traffic message, a DecodeError for the parse loop to count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder_test_support.h"
#include "parse/decoders.h"
#include "parse/json_envelope.h"
#include "parse/json_fast.h"

namespace tarvelo {
namespace {

using namespace std::string_literals;

constexpr std::int64_t kNow = 1'700'000'456;

struct NulCase {
    const char* name;
    std::string line;  // a frame that decodes to at least one record as it stands
};

void PrintTo(const NulCase& c, std::ostream* os) {
    *os << c.name;
}

// Where the NUL goes: after the prefix, inside a field or member, at the end, and in the middle
// with more text behind it.
std::vector<std::string> withNul(const std::string& line, std::size_t prefixLen) {
    return {line.substr(0, prefixLen) + '\0' + line.substr(prefixLen),
            line.substr(0, line.size() / 2) + '\0' + line.substr(line.size() / 2), line + '\0',
            line + "\0\0"s + line};
}

std::size_t prefixLength(const std::string& line) {
    if (line.starts_with("{")) return 1;
    return line.find(':') + 1;
}

class NulByteTest : public ::testing::TestWithParam<NulCase> {};

TEST_P(NulByteTest, LineWithoutTheNulDecodes) {
    // Otherwise the refusals below could come from something else about the line.
    DecodeResult r = parseLine(GetParam().line, kNow);
    ASSERT_TRUE(r && !r->empty()) << GetParam().line;
}

TEST_P(NulByteTest, LineWithANulIsRefusedWithoutAMessage) {
    for (const std::string& bad : withNul(GetParam().line, prefixLength(GetParam().line))) {
        testing::TrafficLogCapture log;
        EXPECT_THROW(parseLine(bad, kNow), DecodeError) << "NUL at " << bad.find('\0');
        EXPECT_EQ(log.messages(), std::vector<std::string>{}) << "NUL at " << bad.find('\0');
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NulByteTest,
    ::testing::Values(
        NulCase{"JsonAdsb",
                R"({"ver":1,"src":"GS7","adsb":[{"icao":"4b1805","ident":"SWR12","lat":47.5,"lon":8.5}]})"},
        NulCase{"JsonFlarm",
                R"({"ver":1,"src":"GS7","flarm":[{"id":"DD1234","type":1,"lat":52.12,"lon":13}]})"},
        NulCase{"JsonRemoteId",
                R"({"ver":1,"src":"GS7","remoteid":{"mac":"60:60:1F:AA:BB:CC","idType":1,"aircraftID":"S1",)"
                R"("lat":52.5,"lon":13}})"},
        NulCase{"JsonGroundStation", R"({"ver":1,"src":"GS7","gnss":{"fix":1,"lat":52.5,"lon":13.4}})"},
        NulCase{"Adsb", "#A:3c6586,0,DLH4XY,1000,52.1,13.4,36000,270,450,0,,,,,36100,3,00"},
        NulCase{"RemoteIdB4",
                "#B4:1581F5FJC23,1,2,52.5,13.25,50,100.5,110,90,5.5,-1,2,FIN87astrdge12k8,0,52.51,13.26,1,"
                "1700000000,-70,0,Survey,15,60:60:1F:AA:BB:CC,6,0"},
        NulCase{"RemoteIdB5", "#B5:S1,1,2,52.5,13.25,,,,,,,,,,,,,,,,,,60:60:1F:AA:BB:CC,,"},
        NulCase{"RemoteIdWN", "#WN:S1,1,2,52.5,13.25,,,,,,,,,,,,,,,,,,60:60:1F:AA:BB:CC,,"},
        NulCase{"RemoteIdWB", "#WB:S1,1,2,52.5,13.25,,,,,,,,,,,,,,,,,,60:60:1F:AA:BB:CC,,"},
        NulCase{"Uat", "#U:a1b2c3,0,N123AB,1200,40.5,-105.1,5500,180,95,-300,,,,,5600,1,0,0,ff"},
        NulCase{"Flarm",
                "#ALRM:0,DD1234,2,1,0,521234567,134567890,1500,270,25.5,-150,5,0,0,100,10,100,90,0,1,AB"},
        NulCase{"AdslTraffic",
                "#ADSLT:3F1A2B,1,1700000000,2,47.25,8.5,1200,90,25,-1.5,-80,7,4,1,3,2,10,6,2,2,,ab"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NulByteTest, ShallowReportBeforeNulAndDeepTextIsRefused) {
    // The report alone decodes; the nesting after the NUL is spread over two pieces of the text,
    // each within the depth limit on its own.
    const std::string report = R"({"ver":1,"src":"GS7","adsb":[{"icao":"4b1805","lat":47.5,"lon":8.5}]})";
    const std::string line = report + "\0\0"s + std::string(40, '[') + "\n" + std::string(40, '[');
    EXPECT_THROW(parseLine(line, kNow), DecodeError);
    EXPECT_THROW(parseLinesJson(line, kNow), DecodeError);
}

TEST(NulByteTest, JsonDecodersRefuseItWhenCalledDirectly) {
    // Neither the text splitting nor the full decoder relies on the dispatch having looked; the fast
    // path leaves such a line to the full decoder.
    const std::string report = R"({"ver":1,"src":"GS7","adsb":[{"icao":"4b1805","lat":47.5,"lon":8.5}]})";
    for (const std::string& bad : {report + '\0', report + "\0{}"s, "{\0"s + report.substr(1)}) {
        EXPECT_THROW(parseLinesJson(bad, kNow), DecodeError) << bad.find('\0');
        EXPECT_THROW(parseLineJsonFull(bad, kNow), DecodeError) << bad.find('\0');
        EXPECT_EQ(parseLineJsonFast(bad, kNow), std::nullopt) << bad.find('\0');
    }
    // A NUL in the second line of a text abandons the first as well.
    EXPECT_THROW(parseLinesJson(report + "\n" + report + '\0', kNow), DecodeError);
}

TEST(NulByteTest, LineOfNoKnownKindStillGivesNothingSilently) {
    testing::TrafficLogCapture log;
    EXPECT_EQ(parseLine("hello\0world"s, kNow), std::nullopt);
    EXPECT_EQ(parseLine("\0#A:3c6586,0,DLH4XY,1000,52.1,13.4"s, kNow), std::nullopt);
    EXPECT_TRUE(log.messages().empty());
}

}  // namespace
}  // namespace tarvelo
