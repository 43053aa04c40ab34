#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "parse/decoders.h"
#include "parse/json_envelope.h"
#include "parse/json_envelope_values.h"
#include "test_dispatch_support.h"

namespace tarvelo {
namespace {

using namespace std::string_literals;

constexpr std::int64_t NOW = 1'700'000'123;

const std::string kFlarmA = R"({"id": "A", "type": 1, "lat": 1.5, "lon": 2.5})";
const std::string kFlarmB = R"({"id": "B", "type": 1, "lat": 3.5, "lon": 4.5})";
const std::string kDrone =
    R"({"idType": 1, "aircraftID": "S1", "lat": 1.5, "lon": 2.5, "framePrefix": "B4"})";

std::string flarmEnvelope(const std::string& ver, const std::string& elements,
                          const std::string& extra = "") {
    return R"({"ver": )" + ver + R"(, "src": "GS7", "flarm": [)" + elements + "]" + extra + "}";
}

// The records the FLARM decoder makes of one element for station GS7: the envelope must add nothing.
Records flarmRecords(const std::string& element, const std::string& station = "GS7") {
    return parseLineJsonFlarm(nlohmann::json::parse(element), station, NOW);
}
Records concat(Records a, const Records& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct EnvelopeCase {
    const char* name;
    std::string text;
    Records expected;
};

class JsonEnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(JsonEnvelopeTest, SelectsLinesVersionAndPayload) {
    EXPECT_EQ(parseLinesJson(GetParam().text, NOW), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonEnvelopeTest,
    ::testing::Values(
        EnvelopeCase{"OneLine", flarmEnvelope("1", kFlarmA), flarmRecords(kFlarmA)},
        EnvelopeCase{"ElementsInOrder", flarmEnvelope("1", kFlarmA + "," + kFlarmB),
                     concat(flarmRecords(kFlarmA), flarmRecords(kFlarmB))},
        EnvelopeCase{"TwoLinesAndAnEmptyPiece",
                     flarmEnvelope("1", kFlarmB) + "\n \r\n\t" + flarmEnvelope("1", kFlarmA) + "\r\n",
                     concat(flarmRecords(kFlarmB), flarmRecords(kFlarmA))},
        EnvelopeCase{"BadPieceCostsOnlyItself",
                     "not json\n" + flarmEnvelope("1", kFlarmA) + "\n[1,2]\n{\"ver\":1}",
                     flarmRecords(kFlarmA)},
        EnvelopeCase{"VersionFloatOne", flarmEnvelope("1.0", kFlarmA), flarmRecords(kFlarmA)},
        EnvelopeCase{"VersionTrue", flarmEnvelope("true", kFlarmA), flarmRecords(kFlarmA)},
        EnvelopeCase{"VersionTwo", flarmEnvelope("2", kFlarmA), {}},
        EnvelopeCase{"VersionText", flarmEnvelope("\"1\"", kFlarmA), {}},
        EnvelopeCase{"VersionNull", flarmEnvelope("null", kFlarmA), {}},
        EnvelopeCase{"NoVersion", R"({"src": "GS7", "flarm": [)" + kFlarmA + "]}", {}},
        EnvelopeCase{"NanIsNotJson", flarmEnvelope("NaN", kFlarmA), {}},
        EnvelopeCase{"TrailingTextIsNotJson", flarmEnvelope("1", kFlarmA) + " x", {}},
        EnvelopeCase{"HugeNumberIsNotJson", flarmEnvelope("1", R"({"id": "A", "lat": 1e400, "lon": 2})"), {}},
        EnvelopeCase{"NoSourceGivesEmptyStation", R"({"ver": 1, "flarm": [)" + kFlarmA + "]}",
                     flarmRecords(kFlarmA, "")},
        EnvelopeCase{"NullSourceGivesEmptyStation", R"({"ver": 1, "src": null, "flarm": [)" + kFlarmA + "]}",
                     flarmRecords(kFlarmA, "")},
        EnvelopeCase{
            "FirstPayloadWins", R"({"ver": 1, "src": "GS7", "adsb": [], "flarm": [)" + kFlarmA + "]}", {}},
        EnvelopeCase{"PayloadOrderNotTextOrder",
                     R"({"ver": 1, "src": "GS7", "gnss": {"fix": 0}, "flarm": [)" + kFlarmA + "]}",
                     flarmRecords(kFlarmA)},
        EnvelopeCase{"UnknownMembersIgnored", R"({"ver": 1, "src": "GS7", "other": 5})", {}},
        EnvelopeCase{"RemoteIdObject", R"({"ver": 1, "src": "GS7", "remoteid": )" + kDrone + "}",
                     parseLineJsonRemoteId(nlohmann::json::parse(kDrone), "GS7", NOW)},
        EnvelopeCase{"RemoteIdArray",
                     R"({"ver": 1, "src": "GS7", "remoteid": [)" + kDrone + "," + kDrone + "]}",
                     concat(parseLineJsonRemoteId(nlohmann::json::parse(kDrone), "GS7", NOW),
                            parseLineJsonRemoteId(nlohmann::json::parse(kDrone), "GS7", NOW))},
        EnvelopeCase{"EmptyArray", R"({"ver": 1, "src": "GS7", "remoteid": []})", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonEnvelopeTest, StationNameReachesTheRecordsUnchanged) {
    Records got = parseLinesJson(R"({"ver": 1, "src": "Station <1>", "flarm": [)" + kFlarmA + "]}", NOW);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(*got[0].text("src_station"), "Station <1>");
    EXPECT_EQ(got[0].entries().front().first, "src_station");
}

TEST(JsonEnvelopeTest, SingleLineEntryPointTellsNothingFromEmpty) {
    EXPECT_EQ(parseLineJson("{", NOW), std::nullopt);
    EXPECT_EQ(parseLineJson(R"({"ver": 1})", NOW), std::nullopt);
    EXPECT_EQ(parseLineJson(R"({"ver": 1, "flarm": []})", NOW), DecodeResult(Records{}));
}

class JsonEnvelopeFailureTest : public ::testing::TestWithParam<std::string> {};

TEST_P(JsonEnvelopeFailureTest, WrongKindAbandonsTheWholeText) {
    std::string text = flarmEnvelope("1", kFlarmA) + "\n" + GetParam() + "\n" + flarmEnvelope("1", kFlarmB);
    EXPECT_THROW(parseLinesJson(text, NOW), DecodeError);
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, JsonEnvelopeFailureTest,
    ::testing::Values(R"({"ver": 1, "src": "S", "flarm": {"id": "A"}})",
                      R"({"ver": 1, "src": "S", "flarm": null})", R"({"ver": 1, "src": "S", "adsb": "x"})",
                      R"({"ver": 1, "src": "S", "uat": 5})", R"({"ver": 1, "src": "S", "adslt": {}})",
                      R"({"ver": 1, "src": "S", "remoteid": "x"})",
                      R"({"ver": 1, "src": "S", "remoteid": [1]})",
                      R"({"ver": 1, "src": "S", "flarm": [[]]})", R"({"ver": 1, "src": "S", "adsb": [null]})",
                      R"({"ver": 1, "src": "S", "flarm": [{"id": 5}]})"));

// ---- JSON value helpers ----

TEST(JsonValuesTest, KeepKindsAndReadCodes) {
    auto j = nlohmann::json::parse(
        R"({"i": 1500, "f": 1500.0, "s": "x", "b": true, "n": null, "u": 18446744073709551615,
            "a": [1, "x"], "o": {"k": 1}, "z": 0, "e": "", "ea": []})");
    EXPECT_EQ(jsonToValue(jsonMember(j, "i")), Value{std::int64_t{1500}});
    EXPECT_EQ(displayText(jsonToValue(jsonMember(j, "i"))), "1500");
    EXPECT_EQ(displayText(jsonToValue(jsonMember(j, "f"))), "1500.0");
    EXPECT_EQ(jsonToValue(jsonMember(j, "s")), Value{"x"s});
    EXPECT_EQ(jsonToValue(jsonMember(j, "b")), Value{true});
    EXPECT_TRUE(isNull(jsonToValue(jsonMember(j, "n"))));
    EXPECT_TRUE(isNull(jsonToValue(jsonMember(j, "missing"))));
    EXPECT_EQ(jsonToValue(jsonMember(j, "u")), Value{18446744073709551615.0});
    EXPECT_EQ(jsonToValue(jsonMember(j, "a")), Value{R"([1,"x"])"s});
    EXPECT_EQ(jsonToValue(jsonMember(j, "o")), Value{R"({"k":1})"s});

    for (const char* k : {"n", "z", "e", "ea", "missing"}) EXPECT_TRUE(jsonIsEmpty(jsonMember(j, k))) << k;
    for (const char* k : {"i", "s", "b", "a", "o"}) EXPECT_FALSE(jsonIsEmpty(jsonMember(j, k))) << k;

    EXPECT_EQ(wholeNumberOf(" 3 "s), 3);
    EXPECT_EQ(wholeNumberOf("+3"s), 3);
    EXPECT_EQ(wholeNumberOf("-3"s), -3);
    EXPECT_EQ(wholeNumberOf(2.9), 2);
    EXPECT_EQ(wholeNumberOf(-2.9), -2);
    EXPECT_EQ(wholeNumberOf(true), 1);
    for (const Value& v : {Value{"2.0"s}, Value{""s}, Value{"+-1"s}, Value{"3x"s}, Value{1e300},
                           Value{"99999999999999999999"s}, Value{}, Value{TextList{}}})
        EXPECT_EQ(wholeNumberOf(v), std::nullopt) << displayText(v);
}

}  // namespace
}  // namespace tarvelo
