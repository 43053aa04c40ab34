/*
 * Feeds raw text lines to parseLine and checks which of three results comes back: records,
 * nothing, or a DecodeError. Two tables drive most of it: RouteCase rows are judged by the icon of
 * the first record, MalformedCase rows by the exact error text or by silence. The remaining tests
 * cover what an icon cannot show, such as the frame prefix, the log, the split of JSON text at
 * line feeds and the time stamp.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "decoder_test_support.h"
#include "parse/decoders.h"

namespace tarvelo {
namespace {

constexpr std::int64_t kNow = 1'700'000'123;

// Holds no prefix, so the same fields can follow any prefix. Latitude 52.5 and longitude 13.25 are
// the fourth and fifth fields, which is why a Remote ID refusal speaks of 5 needed fields.
const std::string kDroneFields = "1581F5FJC23,1,2,52.5,13.25,,,,,,,,,,,,,,,,,,M1,,";
const std::string kFlarmLine = "#ALRM:0,DD1234,2,1,0,521234567,134567890,1500,270,25.5,-150,5,,,,,,,,,";

std::string iconOf(const DecodeResult& r) {
    if (!r || r->empty()) return "<none>";
    const std::string* icon = r->front().text("icon");
    return icon ? *icon : "<no icon>";
}

struct RouteCase {
    std::string line;
    const char* icon;  // icon of the first record, or "<none>"
};

class DispatchTest : public ::testing::TestWithParam<RouteCase> {};

// A DecodeError would escape the body and fail the test, so every row must either decode or give
// nothing.
TEST_P(DispatchTest, RoutesByPrefix) {
    EXPECT_EQ(iconOf(parseLine(GetParam().line, kNow)), GetParam().icon);
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, DispatchTest,
    ::testing::Values(RouteCase{"#B4:" + kDroneFields, "drone"}, RouteCase{"#B5:" + kDroneFields, "drone"},
                      RouteCase{"#WN:" + kDroneFields, "drone"}, RouteCase{"#WB:" + kDroneFields, "drone"},
                      RouteCase{kFlarmLine, "flarm_glider"},
                      RouteCase{R"({"ver": 1, "src": "S", "gnss": {"fix": 0}})", "groundstation"},
                      // Case-sensitive, no trimming, unknown prefixes.
                      RouteCase{"#b4:" + kDroneFields, "<none>"},
                      RouteCase{"#alrm:0,DD1234,,,,1,2", "<none>"},
                      RouteCase{" #B4:" + kDroneFields, "<none>"}, RouteCase{"#B6:" + kDroneFields, "<none>"},
                      RouteCase{"B4:" + kDroneFields, "<none>"}, RouteCase{"", "<none>"},
                      RouteCase{"#", "<none>"}, RouteCase{"#A", "<none>"}, RouteCase{"[1]", "<none>"}));

// All four prefixes yield the icon "drone", so the routing table cannot tell them apart; the
// frame_prefix field can, and it holds the prefix without "#" and ":".
TEST(DispatchTest, EachPrefixGivesItsFramePrefix) {
    for (const char* p : {"B4", "B5", "WN", "WB"}) {
        DecodeResult r = parseLine("#" + std::string(p) + ":" + kDroneFields, kNow);
        ASSERT_TRUE(r && r->size() == 1) << p;
        EXPECT_EQ(*r->front().text("frame_prefix"), p);
    }
}

TEST(DispatchTest, UnknownLinesGiveNothingAndLogNothing) {
    // The capture has to exist before the calls, or their messages would go unseen.
    testing::TrafficLogCapture log;
    EXPECT_EQ(parseLine("#XYZ:1,2,3", kNow), std::nullopt);
    EXPECT_EQ(parseLine("hello", kNow), std::nullopt);
    EXPECT_TRUE(log.messages().empty());
}

TEST(DispatchTest, JsonLineIsTheWholeText) {
    // The dispatch hands the whole text to the JSON decoder, which splits it at line feeds.
    DecodeResult r = parseLine(R"({"ver": 1, "src": "A", "gnss": {"fix": 0}})"
                               "\n"
                               R"({"ver": 1, "src": "B", "gnss": {"fix": 0}})",
                               kNow);
    // Both indexes below rely on this size check. The ids are "gs" followed by the line's "src",
    // so they also prove that records keep the order of the lines.
    ASSERT_TRUE(r && r->size() == 2);
    EXPECT_EQ(*(*r)[0].text("unique_id"), "gsA");
    EXPECT_EQ(*(*r)[1].text("unique_id"), "gsB");
    EXPECT_THROW(parseLine(R"({"ver": 1, "src": "S", "flarm": 1})", kNow), DecodeError);
}

struct MalformedCase {
    const char* name;
    std::string line;
    std::optional<std::string> message;  // the DecodeError's text; none: the line gives nothing, silently
};

// GoogleTest ties a fixture to one parameter type, so these rows need a fixture apart from
// DispatchTest.
class MalformedLines : public ::testing::TestWithParam<MalformedCase> {};

// Lines of a known format that gave no record used to vanish without a word; a malformed one is
// refused now, so that the store counts it as failed and logs why. One with nothing to show yet
// (no position) still gives nothing.
TEST_P(MalformedLines, AreRefusedWithTheReasonOrGiveNothing) {
    const MalformedCase& c = GetParam();
    if (!c.message) {
        DecodeResult r = parseLine(c.line, kNow);
        EXPECT_TRUE(!r || r->empty());
        return;
    }
    try {
        parseLine(c.line, kNow);
        // FAIL records the failure and returns from the test; it is reached only when parseLine
        // did not throw.
        FAIL() << "no DecodeError";
    } catch (const DecodeError& e) {
        EXPECT_EQ(e.what(), *c.message);
    }
}

// A bare "#A:" counts as 1 field, the empty one. Blank or "n/a" coordinates mean no position yet
// and stay silent, while 95 lies beyond the 90 degree limit of latitude and is refused like
// unreadable text. Quoting stops after 80 characters: "#A:" plus 77 of the 200 letters, then
// "...".
INSTANTIATE_TEST_SUITE_P(
    Dispatch, MalformedLines,
    ::testing::Values(
        MalformedCase{"AdsbGarbage", "#A:GARBAGE",
                      "ADS-B line: 1 field where a position needs 6: \"#A:GARBAGE\""},
        MalformedCase{"AdsbBarePrefix", "#A:", "ADS-B line: 1 field where a position needs 6: \"#A:\""},
        MalformedCase{"AdsbWithoutLongitude", "#A:3c6586,0,DLH4XY,1000,52.1",
                      "ADS-B line: 5 fields where a position needs 6: \"#A:3c6586,0,DLH4XY,1000,52.1\""},
        MalformedCase{
            "AdsbUnreadableLatitude", "#A:3c6586,0,X,1000,5x.1,13.4,36000",
            "ADS-B line: unreadable position \"5x.1\", \"13.4\": \"#A:3c6586,0,X,1000,5x.1,13.4,36000\""},
        MalformedCase{"AdsbLatitudeOffTheMap", "#A:3c6586,0,X,1000,95,13.4",
                      "ADS-B line: unreadable position \"95\", \"13.4\": \"#A:3c6586,0,X,1000,95,13.4\""},
        MalformedCase{"AdsbWithoutPositionYet", "#A:3c6586,0,DLH4XY,1000,,,36000", std::nullopt},
        MalformedCase{"AdsbPositionNotAvailable", "#A:3c6586,0,DLH4XY,1000, n/a ,N/A,36000", std::nullopt},
        MalformedCase{"RemoteIdGarbage", "#WB:GARBAGE",
                      "Remote ID line: 1 field where a position needs 5: \"#WB:GARBAGE\""},
        MalformedCase{"RemoteIdWithoutPositions", "#B4:1581F5FJC23,1,2,,,,,,,,,,,,,,,,,,,,M1,,",
                      std::nullopt},
        MalformedCase{"UatGarbage", "#U:GARBAGE",
                      "UAT line: 1 field where a position needs 6: \"#U:GARBAGE\""},
        MalformedCase{"FlarmGarbage", "#ALRM:GARBAGE",
                      "FLARM line: 1 field where a position needs 7: \"#ALRM:GARBAGE\""},
        MalformedCase{
            "FlarmUnreadableLatitude", "#ALRM:0,DD1234,2,1,0,52.1x,13.4",
            "FLARM line: unreadable position \"52.1x\", \"13.4\": \"#ALRM:0,DD1234,2,1,0,52.1x,13.4\""},
        MalformedCase{"AdslGarbage", "#ADSLT:GARBAGE",
                      "ADS-L line: 1 field where a position needs 6: \"#ADSLT:GARBAGE\""},
        MalformedCase{"JsonGarbage", "{garbage", "JSON line: not valid JSON: \"{garbage\""},
        MalformedCase{"JsonOfAnotherVersion", R"({"ver": 2, "adsb": []})", std::nullopt},
        MalformedCase{"JsonWithoutTraffic", R"({"ver": 1, "src": "S", "adsb": []})", std::nullopt},
        MalformedCase{
            "LongLineIsQuotedInPart", "#A:" + std::string(200, 'Z'),
            "ADS-B line: 1 field where a position needs 6: \"#A:" + std::string(77, 'Z') + "...\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DispatchTest, EveryRecordIsStampedWithTheGivenTime) {
    for (const std::string& line : {"#WN:" + kDroneFields, kFlarmLine}) {
        DecodeResult r = parseLine(line, 42);
        // Without the check for an empty list the loop below would run zero times and the test
        // would pass having compared nothing.
        ASSERT_TRUE(r && !r->empty()) << line;
        for (const Record& rec : *r) EXPECT_EQ(*rec.find("updated"), Value{std::int64_t{42}});
    }
}

}  // namespace
}  // namespace tarvelo
