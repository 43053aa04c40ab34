/*
 * Checks the path from received text to records: splitting into lines, accepting the version,
 * choosing one payload and passing its elements to the matching decoder. Expected records are
 * mostly made by calling that decoder directly, so a mismatch points at the envelope handling.
 * Lines that cannot be read are skipped, but a payload of the wrong kind must throw and abandon
 * the text. Further tests cover the helpers that judge JSON values and the nesting limit, which
 * refuses deep lines.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "decoder_test_support.h"
#include "parse/decoders.h"
#include "parse/json_envelope.h"
#include "parse/json_envelope_values.h"

namespace tarvelo {
namespace {

using namespace std::string_literals;

// Given both to the envelope functions and to the direct decoder calls, so the two sides cannot
// differ by the time.
constexpr std::int64_t kNow = 1'700'000'123;

// A and B differ in id and position, so records that come out in the wrong order make a comparison
// fail.
const std::string kFlarmA = R"({"id": "A", "type": 1, "lat": 1.5, "lon": 2.5})";
const std::string kFlarmB = R"({"id": "B", "type": 1, "lat": 3.5, "lon": 4.5})";
const std::string kDrone =
    R"({"idType": 1, "aircraftID": "S1", "lat": 1.5, "lon": 2.5, "framePrefix": "B4"})";

// `ver` and `elements` are pasted in as raw JSON: the version as text has to be passed with its
// own quotes, and NaN can be passed to make the line invalid. `extra` lands right behind the array
// and so must start with a comma. With "1" and no elements the result is {"ver": 1, "src": "GS7",
// "flarm": []}.
std::string flarmEnvelope(const std::string& ver, const std::string& elements,
                          const std::string& extra = "") {
    return R"({"ver": )" + ver + R"(, "src": "GS7", "flarm": [)" + elements + "]" + extra + "}";
}

// The records the FLARM decoder makes of one element for station GS7: the envelope must add nothing.
Records flarmRecords(const std::string& element, const std::string& station = "GS7") {
    return parseLineJsonFlarm(nlohmann::json::parse(element), station, kNow);
}
Records concat(Records a, const Records& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Only records are compared here, not log messages. Empty `expected` covers both a refused line
// and a payload without elements.
struct EnvelopeCase {
    const char* name;
    std::string text;
    Records expected;
};

class JsonEnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(JsonEnvelopeTest, SelectsLinesVersionAndPayload) {
    EXPECT_EQ(parseLinesJson(GetParam().text, kNow), GetParam().expected);
}

// A version of 1, 1.0 or true is accepted; 2, "1", null and a missing one give nothing. Payloads
// are looked for in a fixed order, not as written: flarm is taken although gnss stands before it,
// and an empty adsb array still wins over a filled flarm. Blank pieces, non-JSON, arrays and
// envelopes without a payload cost only their own line. The number 1e400 does not fit a double,
// which makes its whole line unreadable. Only remoteid may be a single object as well as an array.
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
                     parseLineJsonRemoteId(nlohmann::json::parse(kDrone), "GS7", kNow)},
        EnvelopeCase{"RemoteIdArray",
                     R"({"ver": 1, "src": "GS7", "remoteid": [)" + kDrone + "," + kDrone + "]}",
                     concat(parseLineJsonRemoteId(nlohmann::json::parse(kDrone), "GS7", kNow),
                            parseLineJsonRemoteId(nlohmann::json::parse(kDrone), "GS7", kNow))},
        EnvelopeCase{"EmptyArray", R"({"ver": 1, "src": "GS7", "remoteid": []})", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Plain TEST under the fixture's name is possible because the parameterised tests run as the suite
// Texts/JsonEnvelopeTest.
TEST(JsonEnvelopeTest, StationNameReachesTheRecordsUnchanged) {
    Records got = parseLinesJson(R"({"ver": 1, "src": "Station <1>", "flarm": [)" + kFlarmA + "]}", kNow);
    ASSERT_EQ(got.size(), 1u);
    // The angle brackets must survive decoding; escaping belongs to the code that builds HTML.
    EXPECT_EQ(*got[0].text("src_station"), "Station <1>");
    // The station has to be the first entry of the record, so its place matters here as well as
    // its value.
    EXPECT_EQ(got[0].entries().front().first, "src_station");
}

// nullopt means that the line was unreadable or held no payload, while an empty list means that a
// payload was found and had no elements. parseLinesJson shows neither, as both add no records.
TEST(JsonEnvelopeTest, SingleLineEntryPointTellsNothingFromEmpty) {
    EXPECT_EQ(parseLineJson("{", kNow), std::nullopt);
    EXPECT_EQ(parseLineJson(R"({"ver": 1})", kNow), std::nullopt);
    EXPECT_EQ(parseLineJson(R"({"ver": 1, "flarm": []})", kNow), DecodeResult(Records{}));
}

class JsonEnvelopeFailureTest : public ::testing::TestWithParam<std::string> {};

TEST_P(JsonEnvelopeFailureTest, WrongKindAbandonsTheWholeText) {
    // Good lines stand on both sides of the bad one, and the records of neither may be returned.
    std::string text = flarmEnvelope("1", kFlarmA) + "\n" + GetParam() + "\n" + flarmEnvelope("1", kFlarmB);
    EXPECT_THROW(parseLinesJson(text, kNow), DecodeError);
}

// The kind is checked at each level: the payload itself, its elements, and a member such as an id
// of 5. A null payload counts as present and of the wrong kind, unlike a null src, which gives an
// empty station name.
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

TEST(JsonValuesTest, EmptyMembersAndVersionOne) {
    // One member for each kind of value. u1 is 2^64 - 1, which does not fit a signed 64-bit
    // integer and would turn into -1 if forced into one.
    auto j =
        nlohmann::json::parse(R"({"i": 5, "s": "x", "b": true, "a": [1], "o": {"k": 1}, "n": null, "z": 0,)"
                              R"("zf": 0.0, "f": false, "e": "", "ea": [], "eo": {}, "one": 1, "onef": 1.0,)"
                              R"("onet": true, "ones": "1", "two": 2, "u1": 18446744073709551615})");
    // Null, zero, false, an empty text, array or object, and an absent member are all empty alike.
    for (const char* k : {"n", "z", "zf", "f", "e", "ea", "eo", "missing"})
        EXPECT_TRUE(jsonIsEmpty(jsonMember(j, k))) << k;
    for (const char* k : {"i", "s", "b", "a", "o", "u1"}) EXPECT_FALSE(jsonIsEmpty(jsonMember(j, k))) << k;
    // Zero is therefore turned into null, so this helper does not suit values where zero has a
    // meaning of its own.
    EXPECT_TRUE(isNull(jsonToValueUnlessEmpty(jsonMember(j, "z"))));
    EXPECT_EQ(jsonToValueUnlessEmpty(jsonMember(j, "s")), Value{"x"s});

    // The same rule as for the envelope version: equality by number, with true counting as 1 but
    // the text "1" not.
    for (const char* k : {"one", "onef", "onet"}) EXPECT_TRUE(jsonEqualsOne(jsonMember(j, k))) << k;
    for (const char* k : {"ones", "two", "z", "n", "f", "a", "missing", "u1"})
        EXPECT_FALSE(jsonEqualsOne(jsonMember(j, k))) << k;

    // Null becomes an empty text, blanks are cut at both ends, and a whole double keeps its
    // decimal, as in "1.0".
    EXPECT_EQ(trimmedDisplayText(Value{}), "");
    EXPECT_EQ(trimmedDisplayText(Value{" 7 "s}), "7");
    EXPECT_EQ(trimmedDisplayText(Value{1.0}), "1.0");
}

// ---- Nesting depth ----

// `inner` wrapped in `levels` arrays.
std::string nested(std::size_t levels, const std::string& inner = "1") {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// Lines whose one member is nested far deeper than any receiver sends. Writing such a member
// back to text used to run out of stack and kill the program.
struct DeepCase {
    const char* name;
    std::string line;
};

class JsonDepthTest : public ::testing::TestWithParam<DeepCase> {};

// Both entry points must refuse the line with an exception that can be caught. The ordinary line
// afterwards shows that the refusal leaves nothing behind that disturbs the next call.
TEST_P(JsonDepthTest, DeepLineIsRefusedAsBadLineAndNextLineStillDecodes) {
    const std::string deep = GetParam().line;
    EXPECT_THROW(parseLine(deep, kNow), DecodeError);
    EXPECT_THROW(parseLineJsonFull(deep, kNow), DecodeError);
    EXPECT_EQ(parseLine(flarmEnvelope("1", kFlarmA), kNow), DecodeResult(flarmRecords(kFlarmA)));
}

// 60,000 opening brackets, the 1 and 60,000 closing ones: 120,001 characters.
const std::string kDeep = nested(60'000);

// The deep value sits in the station, in members of several payloads and in one that no decoder
// reads, so the limit has to cover the whole line. The last case is the boundary: the envelope
// plus 64 arrays makes 65 levels, one too many.
INSTANTIATE_TEST_SUITE_P(
    Members, JsonDepthTest,
    ::testing::Values(
        DeepCase{"Station",
                 R"({"ver":1,"src":)" + kDeep + R"(,"adsb":[{"icao":"4b1805","lat":47.5,"lon":8.5}]})"},
        DeepCase{"AdsbIdent", R"({"ver":1,"src":"S","adsb":[{"icao":"4b1805","lat":47.5,"lon":8.5,"ident":)" +
                                  kDeep + "}]}"},
        DeepCase{"FlarmType",
                 R"({"ver":1,"src":"S","flarm":[{"id":"A","lat":1.5,"lon":2.5,"type":)" + kDeep + "}]}"},
        DeepCase{
            "RemoteIdSelfId",
            R"({"ver":1,"src":"S","remoteid":{"idType":1,"aircraftID":"S1","lat":1.5,"lon":2.5,"selfId":)" +
                kDeep + "}}"},
        DeepCase{"UnreadMember", R"({"ver":1,"src":"S","adsb":[],"other":)" + kDeep + "}"},
        DeepCase{"Objects", R"({"ver":1,"src":"S","flarm":[)" +
                                [] {
                                    std::string s;
                                    // Objects need a name before each level, so nested() cannot
                                    // build this one. It shows that braces count as well as
                                    // brackets.
                                    for (int i = 0; i < 60'000; ++i) s += R"({"a":)";
                                    return s + "1" + std::string(60'000, '}');
                                }() +
                                "]}"},
        DeepCase{"JustDeeperThanTheLimit",
                 R"({"ver":1,"src":)" + nested(64) + R"(,"adsb":[{"icao":"4b1805","lat":47.5,"lon":8.5}]})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonDepthTest, LimitLeavesRoomForEveryRealReportAndIgnoresBracketsInText) {
    // The envelope is the first level: a station name nested to the limit still decodes.
    const std::string atLimit =
        R"({"ver":1,"src":)" + nested(63) + R"(,"adsb":[{"icao":"4b1805","lat":47.5,"lon":8.5}]})";
    DecodeResult got = parseLine(atLimit, kNow);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 1u);
    // One envelope level plus 63 arrays makes 64, the deepest that passes. A station that is not
    // text is written back as JSON, so the name equals the brackets that were sent.
    EXPECT_EQ(*got->front().text("src_station"), nested(63));
    // Brackets inside text, escaped quotes among them, are not nesting.
    const std::string bracketsInText = R"({"ver":1,"src":"\")" + std::string(200, '[') +
                                       R"(","flarm":[{"id":"A","type":1,"lat":1.5,"lon":2.5}]})";
    // The station text opens with an escaped quote. A depth count that took it for the end of the
    // text would see 200 levels and refuse the line.
    got = parseLine(bracketsInText, kNow);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 1u);
}

}  // namespace
}  // namespace tarvelo
