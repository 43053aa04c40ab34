/*
 * Tests the two FLARM decoders, one for "#ALRM:" CSV lines and one for JSON objects, and the popup
 * built from their records. The CSV cases start from one valid glider line and its expected
 * record; each case changes a few fields on the input side through line() and the matching entries
 * on the output side through with(). The JSON cases spell out whole records, because that decoder
 * keeps JSON numbers and booleans where the CSV one produces text or doubles. Log output is
 * checked separately with TrafficLogCapture, and the popup tests feed freshly decoded records to
 * buildPopupFlarm.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "decoder_test_support.h"
#include "parse/decoders.h"

namespace tarvelo {
namespace {

using namespace std::string_literals;
using testing::csvLine;
using testing::TrafficLogCapture;

// Passed to the decoders as the current time and expected unchanged under "updated", which keeps
// the records independent of the clock.
constexpr std::int64_t kNow = 1'700'000'123;

// Zero-based positions among the comma-separated values after the prefix, used by line() as
// indexes into its vector. Positions without a name keep their default in every test; of these, 8
// and 9 hold the track and the horizontal speed.
enum Field {
    Id = 1,
    IdType = 2,
    AircraftType = 3,
    Alarm = 4,
    Lat = 5,
    Lon = 6,
    Alt = 7,
    Velv = 10,
    MoveMode = 11,
    Stealth = 18,
    Notrack = 19
};

// Builds a line from 21 default values that decode to glider(). Each change overwrites one
// position before joining, so the field count stays the same even when a value is emptied: {Lat,
// ""} leaves two adjacent commas and the longitude keeps its place. Without arguments it gives the
// unchanged glider line.
std::string line(std::initializer_list<std::pair<Field, std::string>> changes = {}) {
    std::vector<std::string> f = {"0",    "DD1234", "2",    "1",    "0", "521234567", "134567890",
                                  "1500", "270",    "25.5", "-150", "5", "0",         "0",
                                  "100",  "10",     "100",  "90",   "0", "1",         "AB"};
    for (const auto& [i, v] : changes) f[i] = v;
    return csvLine("#ALRM:", f);
}

// Written as a product because the literal 52.1234567 could differ from it in the last bit, and
// the records are compared for equality.
const double kLat = 521234567 * 1e-7;
const double kLon = 134567890 * 1e-7;

// The record for line() without changes. Codes have become text (type 1 is "Glider, Motor glider",
// mode 5 is "cruising"), the vertical speed is divided by 100 (-150 gives -1.5), and the stealth
// and no_track flags remain the text from the line. There is no "src_station" entry, unlike in the
// JSON records.
Record glider() {
    return Record(TrafficSystem::Flarm, {{"unique_id", "flarmDD1234"s},
                                         {"drone_id", "DD1234"s},
                                         {"drone_id_type", "FLARM"s},
                                         {"drone_type", "Glider, Motor glider"s},
                                         {"alarm_lvl", "no danger"s},
                                         {"lat", kLat},
                                         {"lon", kLon},
                                         {"alt", 1500.0},
                                         {"track", 270.0},
                                         {"velh", 25.5},
                                         {"velv", -1.5},
                                         {"movement_mode", "cruising"s},
                                         {"stealth", "0"s},
                                         {"no_track", "1"s},
                                         {"updated", kNow},
                                         {"icon", "flarm_glider"s},
                                         {"icon_guessed", false}});
}
// Takes the record by value, so the changes stay in the copy that is returned. An expected record
// thus lists just what differs from the base, and an unintended change in another entry still
// fails the comparison.
Record with(Record r, std::initializer_list<Record::Entry> changes) {
    for (const auto& [k, v] : changes) r.set(k, v);
    return r;
}

struct CsvCase {
    const char* name;
    std::string line;
    // Three outcomes are kept apart: std::nullopt when the id is empty, an empty list when the id
    // is there but the position can't be read, and a list with one record otherwise.
    DecodeResult expected;
};

class FlarmCsvTest : public ::testing::TestWithParam<CsvCase> {};

TEST_P(FlarmCsvTest, Decodes) {
    EXPECT_EQ(parseLineCsvFlarm(GetParam().line, kNow), GetParam().expected);
}

// The rows fix how each code treats odd input. The aircraft type is trimmed, so " 5 " is a drop
// plane, and a blank one gives a null type with a guessed icon. A type that is out of range or not
// an integer, such as "16" or "1.0", becomes "Reserved" with the plain icon, not marked as
// guessed. The movement mode is matched untrimmed, so " 4" is "reserved". Alarm and id type have
// no null form: empty text is "reserved" too. An empty number or flag becomes null and the record
// is still produced.
INSTANTIATE_TEST_SUITE_P(
    Lines, FlarmCsvTest,
    ::testing::Values(
        CsvCase{"Glider", line(), Records{glider()}},
        CsvCase{"EmptyIdGivesNothing", line({{Id, ""}}), std::nullopt},
        CsvCase{"PrefixOnlyGivesNothing", "#ALRM:", std::nullopt},
        CsvCase{"IdIsNotTrimmed", line({{Id, " DD1 "}}),
                Records{with(glider(), {{"unique_id", "flarm DD1 "s}, {"drone_id", " DD1 "s}})}},
        CsvCase{"MissingLatGivesEmptyList", line({{Lat, ""}}), Records{}},
        CsvCase{"UnreadableLonGivesEmptyList", line({{Lon, "13.4.5"}}), Records{}},
        CsvCase{"EmptyVelvIsNull", line({{Velv, ""}, {Alt, "N/A"}}),
                Records{with(glider(), {{"velv", Value{}}, {"alt", Value{}}})}},
        CsvCase{
            "EmptyTypeIsGuessed", line({{AircraftType, " "}}),
            Records{with(glider(), {{"drone_type", Value{}}, {"icon", "flarm"s}, {"icon_guessed", true}})}},
        CsvCase{"ReservedTypeTen", line({{AircraftType, "10"}}),
                Records{with(glider(), {{"drone_type", "Reserved"s}, {"icon", "flarm"s}})}},
        CsvCase{"TypeSixteenFallsBack", line({{AircraftType, "16"}}),
                Records{with(glider(), {{"drone_type", "Reserved"s}, {"icon", "flarm"s}})}},
        CsvCase{"UnreadableTypeFallsBack", line({{AircraftType, "1.0"}}),
                Records{with(glider(), {{"drone_type", "Reserved"s}, {"icon", "flarm"s}})}},
        CsvCase{"JetAndUav", line({{AircraftType, "9"}}),
                Records{with(glider(), {{"drone_type", "Aircraft with jet / turboprop engine"s},
                                        {"icon", "flarm_large"s}})}},
        CsvCase{
            "DropPlaneUsesSmallIcon", line({{AircraftType, " 5 "}}),
            Records{with(glider(), {{"drone_type", "Drop plane for skydivers"s}, {"icon", "flarm_small"s}})}},
        CsvCase{"HighDanger", line({{Alarm, "3"}}), Records{with(glider(), {{"alarm_lvl", "HIGH DANGER"s}})}},
        CsvCase{"AlarmFourIsReserved", line({{Alarm, "4"}}),
                Records{with(glider(), {{"alarm_lvl", "reserved"s}})}},
        CsvCase{"AlarmTextIsReserved", line({{Alarm, "x"}}),
                Records{with(glider(), {{"alarm_lvl", "reserved"s}})}},
        CsvCase{"EmptyAlarmIsReserved", line({{Alarm, ""}}),
                Records{with(glider(), {{"alarm_lvl", "reserved"s}})}},
        CsvCase{"ModeTwoAndEmptyIdTypeAreReserved", line({{MoveMode, "2"}, {IdType, ""}}),
                Records{with(glider(), {{"movement_mode", "reserved"s}, {"drone_id_type", "reserved"s}})}},
        CsvCase{"CodesAreNotTrimmed", line({{MoveMode, " 4"}, {IdType, "1"}}),
                Records{with(glider(), {{"movement_mode", "reserved"s}, {"drone_id_type", "ICAO"s}})}},
        CsvCase{"EmptyFlagsAreNull", line({{Stealth, ""}, {Notrack, ""}}),
                Records{with(glider(), {{"stealth", Value{}}, {"no_track", Value{}}})}}),
    [](const auto& info) { return std::string(info.param.name); });

// The message shows the decoded threat text, so alarm 2 reads "MEDIUM danger", and doubles keep a
// decimal, as in "Alt=1500.0".
TEST(FlarmCsvTest, AnnouncesEveryRecord) {
    TrafficLogCapture log;
    ASSERT_TRUE(parseLineCsvFlarm(line({{Alarm, "2"}}), kNow));
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{
                  "Decoded FLARM drone: ID=DD1234, Threat=MEDIUM danger, Lat=" + displayDouble(kLat) +
                  ", Lon=" + displayDouble(kLon) + ", Alt=1500.0, Track=270.0"});
    // Lines that give no record say nothing.
    parseLineCsvFlarm(line({{Lat, ""}}), kNow);
    parseLineCsvFlarm(line({{Id, ""}}), kNow);
    // The capture still holds the first message, so a count of one means that neither rejected
    // line added another.
    EXPECT_EQ(log.messages().size(), 1u);
}

// ---- JSON form ----

struct JsonCase {
    const char* name;
    const char* json;
    // A plain list, not an optional: this decoder has no "nothing" outcome, and an empty id gives
    // an empty list, just as an unusable position does.
    Records expected;
};

class FlarmJsonTest : public ::testing::TestWithParam<JsonCase> {};

// The station name is a separate argument, not a key of the object, and ends up in "src_station".
TEST_P(FlarmJsonTest, Decodes) {
    EXPECT_EQ(parseLineJsonFlarm(nlohmann::json::parse(GetParam().json), "GS7", kNow), GetParam().expected);
}

// Values keep their JSON kind: 13 stays an integer while 52.12 is a double, and danger and movMode
// stay raw codes instead of becoming text as in glider(). The vertical speed is the exception,
// since dividing 100 by 100 gives the double 1.0. A false flag is stored as null, a true one as
// true.
Record jsonGlider() {
    return Record(TrafficSystem::Flarm, {{"src_station", "GS7"s},
                                         {"unique_id", "flarmDD1234"s},
                                         {"drone_id", "DD1234"s},
                                         {"drone_id_type", "FLARM"s},
                                         {"drone_type", "Glider, Motor glider"s},
                                         {"alarm_lvl", std::int64_t{0}},
                                         {"lat", 52.12},
                                         {"lon", std::int64_t{13}},
                                         {"alt", std::int64_t{1500}},
                                         {"track", 270.5},
                                         {"velh", std::int64_t{25}},
                                         {"velv", 1.0},
                                         {"movement_mode", std::int64_t{5}},
                                         {"stealth", Value{}},
                                         {"no_track", true},
                                         {"updated", kNow},
                                         {"icon", "flarm_glider"s},
                                         {"icon_guessed", false}});
}

// A macro, so that the compiler can join it with the neighbouring literals; a const char* variable
// could not be pasted between "{" and "}" that way. It holds the members without the braces.
#define GLIDER_JSON                                                                                  \
    R"("id": "DD1234", "idType": 2, "type": 1, "danger": 0, "lat": 52.12, "lon": 13, "alt": 1500, )" \
    R"("track": 270.5, "hVelo": 25, "vVelo": 100, "movMode": 5, "stealth": false, "notrack": true)"

// Codes are read more loosely here than in CSV: idType may be the text "1" or a number, and type
// 1.0 counts as 1, though the CSV decoder treats "1.0" as unreadable. Absent optional keys become
// null entries and are not left out of the record. A null type leads to the guessed icon. An empty
// or null id, or a null or absent coordinate, gives an empty list without an exception.
INSTANTIATE_TEST_SUITE_P(
    Objects, FlarmJsonTest,
    ::testing::Values(JsonCase{"Glider", "{" GLIDER_JSON "}", {jsonGlider()}},
                      JsonCase{"IdTypeTextCodeAndFloatCode",
                               R"({"id": "A", "idType": "1", "type": 1.0, "lat": 1, "lon": 2})",
                               {Record(TrafficSystem::Flarm, {{"src_station", "GS7"s},
                                                              {"unique_id", "flarmA"s},
                                                              {"drone_id", "A"s},
                                                              {"drone_id_type", "ICAO"s},
                                                              {"drone_type", "Glider, Motor glider"s},
                                                              {"alarm_lvl", Value{}},
                                                              {"lat", std::int64_t{1}},
                                                              {"lon", std::int64_t{2}},
                                                              {"alt", Value{}},
                                                              {"track", Value{}},
                                                              {"velh", Value{}},
                                                              {"velv", Value{}},
                                                              {"movement_mode", Value{}},
                                                              {"stealth", Value{}},
                                                              {"no_track", Value{}},
                                                              {"updated", kNow},
                                                              {"icon", "flarm_glider"s},
                                                              {"icon_guessed", false}})}},
                      JsonCase{"NoTypeIsGuessed",
                               R"({"id": "A", "type": null, "idType": 0, "lat": 1, "lon": 2, "vVelo": -150})",
                               {Record(TrafficSystem::Flarm, {{"src_station", "GS7"s},
                                                              {"unique_id", "flarmA"s},
                                                              {"drone_id", "A"s},
                                                              {"drone_id_type", "randomized"s},
                                                              {"drone_type", Value{}},
                                                              {"alarm_lvl", Value{}},
                                                              {"lat", std::int64_t{1}},
                                                              {"lon", std::int64_t{2}},
                                                              {"alt", Value{}},
                                                              {"track", Value{}},
                                                              {"velh", Value{}},
                                                              {"velv", -1.5},
                                                              {"movement_mode", Value{}},
                                                              {"stealth", Value{}},
                                                              {"no_track", Value{}},
                                                              {"updated", kNow},
                                                              {"icon", "flarm"s},
                                                              {"icon_guessed", true}})}},
                      JsonCase{"EmptyIdGivesEmptyList", R"({"id": "", "lat": 1, "lon": 2})", {}},
                      JsonCase{"NullIdGivesEmptyList", R"({"id": null, "lat": 1, "lon": 2})", {}},
                      JsonCase{"NullLatGivesEmptyList", R"({"id": "A", "lat": null, "lon": 2})", {}},
                      JsonCase{"AbsentLonGivesEmptyList", R"({"id": "A", "lat": 1})", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A value of the wrong JSON kind throws, in contrast to a null or absent one. The text "100" is
// refused for vVelo although idType accepts text, and true is not taken as the number 1.
TEST(FlarmJsonFailures, WrongKindsAbandonTheLine) {
    EXPECT_THROW(parseLineJsonFlarm(nlohmann::json::parse(R"({"id": 17, "lat": 1, "lon": 2})"), "S", kNow),
                 DecodeError);
    EXPECT_THROW(parseLineJsonFlarm(
                     nlohmann::json::parse(R"({"id": "A", "lat": 1, "lon": 2, "vVelo": "100"})"), "S", kNow),
                 DecodeError);
    EXPECT_THROW(parseLineJsonFlarm(
                     nlohmann::json::parse(R"({"id": "A", "lat": 1, "lon": 2, "vVelo": true})"), "S", kNow),
                 DecodeError);
}

TEST(FlarmJsonTest, AnnouncesWithStation) {
    TrafficLogCapture log;
    parseLineJsonFlarm(nlohmann::json::parse("{" GLIDER_JSON "}"), "GS7", kNow);
    // Threat is the raw danger code 0 here, and the integers print without a decimal, unlike the
    // CSV message. The station comes last.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Decoded FLARM drone: ID=DD1234, Threat=0, Lat=52.12, "
                                                       "Lon=13, Alt=1500, Track=270.5, Station=GS7"});
}

// ---- popup ----

TEST(FlarmPopupTest, CsvRecordShowsEmptySourceAndSevenDigitPosition) {
    // The flag is passed through as text, so markup placed in it reaches the popup and shows
    // whether the value is escaped.
    auto rec = parseLineCsvFlarm(line({{Stealth, "<s>"}}), kNow);
    ASSERT_TRUE(rec && rec->size() == 1);
    // The source line is present but empty because a CSV record has no station. Latitude and
    // longitude are printed with seven decimals, so 13.456789 gets a trailing zero, while the
    // other doubles use their short form.
    EXPECT_EQ(buildPopupFlarm(rec->front()),
              "<b>Source: </b><br>"
              "<b>ID: </b>DD1234<br>"
              "<b>ID type: </b>FLARM<br>"
              "<b>Drone type: </b>Glider, Motor glider<br>"
              "<b>Threat: </b>no danger<br>"
              "<b>Lat: </b>52.1234567<br>"
              "<b>Lon: </b>13.4567890<br>"
              "<b>Alt [m]: </b>1500.0<br>"
              "<b>Track [deg]: </b>270.0<br>"
              "<b>Horizontal velocity [m/s]: </b>25.5<br>"
              "<b>Vertical velocity [m/s]: </b>-1.5<br>"
              "<b>Stealth: </b>&lt;s&gt;<br>"
              "<b>Tracking: </b>1<br>"
              "<b>Movement mode: </b>cruising<br>");
}

TEST(FlarmPopupTest, JsonRecordShowsStationAndJsonKinds) {
    auto recs = parseLineJsonFlarm(nlohmann::json::parse("{" GLIDER_JSON "}"), "GS7", kNow);
    // Fatal, since front() on an empty list would be undefined behaviour.
    ASSERT_EQ(recs.size(), 1u);
    std::string html = buildPopupFlarm(recs.front());
    // Searching backwards from position 0 can match at the very start only, which makes this a
    // prefix test.
    EXPECT_EQ(html.rfind("<b>Source: </b>GS7<br>", 0), 0u);
    // The integer longitude 13 is padded to seven decimals like a double, but the integer altitude
    // stays "1500", where the CSV popup has "1500.0".
    EXPECT_NE(html.find("<b>Lat: </b>52.1200000<br><b>Lon: </b>13.0000000<br><b>Alt [m]: </b>1500<br>"),
              std::string::npos)
        << html;
}

}  // namespace
}  // namespace tarvelo
