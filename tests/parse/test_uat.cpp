/*
 * Checks the UAT decoders for CSV lines and JSON objects, and the popup HTML built from their
 * records. The decoder tables vary one base record per input format, so a case spells out just the
 * fields that differ, along with the message that must be logged. The popup tests feed decoded
 * records, stripped of null fields, to the HTML builder. A fixed time goes into the decoders and
 * comes back in the updated field, which keeps whole-record comparison exact.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "decoder_test_support.h"
#include "parse/decoders.h"

namespace tarvelo {
namespace {

using testing::CsvCase;
using testing::TrafficLogCapture;
using testing::withoutNulls;

// Expected in the updated field of the base records, so the decoders must be called with this same
// value.
constexpr std::int64_t kNow = 1'700'000'000;
// Marks a field that the decoder sets without a value. Such a field is still listed in the
// expected record, since the records are compared as a whole.
const Value kNull{};

// Makes a real std::string for the expected values. A bare literal decays to a pointer, which the
// language would also convert to bool, and records hold bool fields too.
std::string text(const char* s) {
    return std::string(s);
}

// Takes the record by value and changes that copy, so one base record can serve all cases of a
// table.
Record with(Record r, std::initializer_list<Record::Entry> changes) {
    for (const auto& [k, v] : changes) r.set(k, v);
    return r;
}

// Fields 0..18 of the example line; cases change one of them.
std::string line(std::initializer_list<std::pair<std::size_t, const char*>> changes = {}) {
    // The cases use these positions: 0 address, 2 callsign, 4 latitude, 5 longitude, 8 horizontal
    // speed, 14 geometric altitude, 15 category, 16 emergency code. Positions 6, 7 and 9 carry
    // barometric altitude, track and vertical speed.
    std::vector<std::string> f{"a1b2c3", "0", "N123AB", "1200", "40.5", "-105.1", "5500", "180", "95", "-300",
                               "",       "",  "",       "",     "5600", "1",      "0",    "0",   "ff"};
    // The index is not checked, so a case must keep to positions 0 to 18.
    for (const auto& [pos, value] : changes) f[pos] = value;
    std::string out = "#U:";
    // The comma goes in front of every field but the first, so emptying field 0 gives a line that
    // starts "#U:,0,N123AB" and keeps the later positions unchanged.
    for (std::size_t i = 0; i < f.size(); ++i) out += (i ? "," : "") + f[i];
    return out;
}

// What the unchanged example line must decode to. The address is put in upper case and gets the
// prefix uat in unique_id, numbers become doubles even when written as 5500, emergency code 0
// becomes null, and category 1 gives the uat_light icon without a guess.
Record exampleRecord() {
    return Record(TrafficSystem::Uat, {{"unique_id", text("uatA1B2C3")},
                                       {"icao24", text("A1B2C3")},
                                       {"callsign", text("N123AB")},
                                       {"sq", text("1200")},
                                       {"lat", 40.5},
                                       {"lon", -105.1},
                                       {"alt_baro", 5500.0},
                                       {"alt_geo", 5600.0},
                                       {"track", 180.0},
                                       {"velh", 95.0},
                                       {"velv", -300.0},
                                       {"emergency", kNull},
                                       {"updated", kNow},
                                       {"icon", text("uat_light")},
                                       {"icon_guessed", false}});
}

std::string message(const char* alt = "5600.0", const char* call = "N123AB", const char* vel = "95.0") {
    return std::string("Decoded UAT plane: ICAO=A1B2C3, Call=") + call +
           ", Squawk=1200, Lat=40.5, Lon=-105.1, Alt=" + alt + ", Track=180.0, Vel=" + vel;
}

// The last two members of a case are the expected result and the expected messages. A line without
// an address expects nullopt, while one with an address but no usable position expects an empty
// list; neither may log a message.
std::vector<CsvCase> csvCases() {
    // Emergency text depends on the exact content of field 16: an empty field gives null, but a
    // single blank, letters, -1 or 9 give Reserved, and " 1 " is still read as code 1, General
    // emergency.
    const Record ex = exampleRecord();
    // For the category, empty and blank alike count as absent and set icon_guessed. A value that
    // is present but has no row, such as 22 or 2.5, gives the same plain uat icon with
    // icon_guessed left false; 21 is the last row. A geometric altitude of 0 stays in the record
    // as 0.0, yet the message falls back to 5500.0.
    return {
        {"Example", line(), Records{ex}, {message()}},
        {"EmergencyMinimumFuel",
         line({{16, "3"}}),
         Records{with(ex, {{"emergency", text("Minimum fuel")}})},
         {message()}},
        {"EmergencyDowned",
         line({{16, "6"}}),
         Records{with(ex, {{"emergency", text("Downed Aircraft")}})},
         {message()}},
        {"EmergencyReservedRow",
         line({{16, "7"}}),
         Records{with(ex, {{"emergency", text("Reserved")}})},
         {message()}},
        {"EmergencyBeyondTable",
         line({{16, "9"}}),
         Records{with(ex, {{"emergency", text("Reserved")}})},
         {message()}},
        {"EmergencyNegative",
         line({{16, "-1"}}),
         Records{with(ex, {{"emergency", text("Reserved")}})},
         {message()}},
        {"EmergencyLetters",
         line({{16, "x"}}),
         Records{with(ex, {{"emergency", text("Reserved")}})},
         {message()}},
        {"EmergencyBlankIsNotEmpty",
         line({{16, " "}}),
         Records{with(ex, {{"emergency", text("Reserved")}})},
         {message()}},
        {"EmergencyWithBlanks",
         line({{16, " 1 "}}),
         Records{with(ex, {{"emergency", text("General emergency")}})},
         {message()}},
        {"EmergencyEmpty", line({{16, ""}}), Records{ex}, {message()}},
        {"CategoryHelicopter",
         line({{15, "7"}}),
         Records{with(ex, {{"icon", text("uat_helicopter")}})},
         {message()}},
        {"CategoryEmptyIsGuessed",
         line({{15, ""}}),
         Records{with(ex, {{"icon", text("uat")}, {"icon_guessed", true}})},
         {message()}},
        {"CategoryBlankIsGuessed",
         line({{15, "  "}}),
         Records{with(ex, {{"icon", text("uat")}, {"icon_guessed", true}})},
         {message()}},
        {"CategoryBeyondTable", line({{15, "22"}}), Records{with(ex, {{"icon", text("uat")}})}, {message()}},
        {"CategoryFraction", line({{15, "2.5"}}), Records{with(ex, {{"icon", text("uat")}})}, {message()}},
        {"CategoryLastRow",
         line({{15, "21"}}),
         Records{with(ex, {{"icon", text("uat_obstacle")}})},
         {message()}},
        {"NoGeometricAltitude",
         line({{14, ""}}),
         Records{with(ex, {{"alt_geo", kNull}})},
         {message("5500.0")}},
        {"ZeroGeometricAltitude",
         line({{14, "0"}}),
         Records{with(ex, {{"alt_geo", 0.0}})},
         {message("5500.0")}},
        {"EmptyCallsign",
         line({{2, ""}}),
         Records{with(ex, {{"callsign", kNull}})},
         {message("5600.0", "None")}},
        {"UnreadableSpeed",
         line({{8, "n/a"}}),
         Records{with(ex, {{"velh", kNull}})},
         {message("5600.0", "N123AB", "None")}},
        {"NoLatitude", line({{4, ""}}), Records{}, {}},
        {"UnreadableLongitude", line({{5, "1O5"}}), Records{}, {}},
        {"ShortLine", "#U:a1b2c3,0,N123AB,1200,40.5", Records{}, {}},
        {"EmptyAddress", line({{0, ""}}), std::nullopt, {}},
        {"NothingAfterPrefix", "#U:", std::nullopt, {}},
    };
}

class UatCsvTest : public ::testing::TestWithParam<CsvCase> {};

TEST_P(UatCsvTest, DecodesLineAndAnnouncesRecord) {
    // The decoder is passed as a function pointer, so the checking code is not tied to UAT and the
    // case brings its own expectations.
    testing::expectCsvCase(&parseLineCsvUat, GetParam(), kNow);
}

INSTANTIATE_TEST_SUITE_P(Lines, UatCsvTest, ::testing::ValuesIn(csvCases()), testing::csvCaseName);

// The same address a1b2c3 goes through both decoders. The prefix in the UAT identifier keeps the
// two records from sharing one unique_id.
TEST(UatCsvTest, SameAircraftOverAdsbIsAnotherObject) {
    auto uat = parseLineCsvUat(line(), kNow);
    auto adsb = parseLineCsvAdsb("#A:a1b2c3,0,N123AB,1200,40.5,-105.1", kNow);
    // The optionals are tested before their sizes, and the assertion ends the test before front()
    // is called on a missing or empty result.
    ASSERT_TRUE(uat && adsb && uat->size() == 1 && adsb->size() == 1);
    EXPECT_EQ(*uat->front().text("unique_id"), "uatA1B2C3");
    EXPECT_EQ(*adsb->front().text("unique_id"), "A1B2C3");
}

// ---- JSON objects ----

Record baseJson() {
    // The record for an object with just an address and a position. Fields the object lacks are
    // present as null, the station name comes from the decoder's second argument, and the absent
    // category gives the plain uat icon marked as guessed.
    return Record(TrafficSystem::Uat, {{"src_station", text("GS1")},
                                       {"unique_id", text("uatA1B2C3")},
                                       {"icao24", text("A1B2C3")},
                                       {"callsign", kNull},
                                       {"sq", kNull},
                                       {"lat", 40.5},
                                       {"lon", -105.1},
                                       {"alt_baro", kNull},
                                       {"alt_geo", kNull},
                                       {"track", kNull},
                                       {"velh", kNull},
                                       {"velv", kNull},
                                       {"emergency", kNull},
                                       {"updated", kNow},
                                       {"icon", text("uat")},
                                       {"icon_guessed", true}});
}

// One JSON object with its outcome, either a single record and its message or nothing at all.
struct JsonCase {
    const char* name;
    const char* json;
    // Empty when the object must be dropped, in which case the test also demands that nothing was
    // logged and does not look at the message.
    std::optional<Record> expected;
    std::string message;
};

void PrintTo(const JsonCase& c, std::ostream* os) {
    *os << c.json;
}

// Holds the start that is common to all expected messages, as every accepted object here has the
// address a1b2c3.
std::string jsonMessage(const char* tail) {
    return std::string("Decoded UAT plane: ICAO=A1B2C3, ") + tail;
}

// Unlike the CSV cases, numbers keep their JSON type: 5500 stays an integer and is logged as 5500,
// while 5600.5 is a double.
std::vector<JsonCase> jsonCases() {
    // Coded fields accept numbers and numeric text, and fractions are cut: category 9.9 becomes 9,
    // uat_glider, and emergency 4.7 becomes 4, No communications. Emergency 0 and empty text give
    // null, but unreadable text gives Reserved. An empty category text is not marked as guessed,
    // although an empty CSV field is; a null category is.
    const Record base = baseJson();
    return {
        {"AllFields",
         R"({"icao":"a1b2c3","call":"N123AB","squawk":"1200","lat":40.5,"lon":-105.1,"altBaro":5500,)"
         R"("altGeo":5600.5,"track":180,"velH":95,"velV":-300,"emergency":2,"ecat":1})",
         with(base, {{"callsign", text("N123AB")},
                     {"sq", text("1200")},
                     {"alt_baro", std::int64_t{5500}},
                     {"alt_geo", 5600.5},
                     {"track", std::int64_t{180}},
                     {"velh", std::int64_t{95}},
                     {"velv", std::int64_t{-300}},
                     {"emergency", text("Lifeguard/medical emergency")},
                     {"icon", text("uat_light")},
                     {"icon_guessed", false}}),
         jsonMessage("Call=N123AB, Squawk=1200, Lat=40.5, Lon=-105.1, Alt=5600.5, Track=180, Vel=95")},
        // The ADS-B object's names are not read here.
        {"AdsbNamesIgnored",
         R"({"icao":"a1b2c3","ident":"X","lat":40.5,"lon":-105.1,"baroAlt":10,"hVelo":3})", base,
         jsonMessage("Call=None, Squawk=None, Lat=40.5, Lon=-105.1, Alt=None, Track=None, Vel=None")},
        {"EmptyTextCategoryIsNotGuessed", R"({"icao":"a1b2c3","lat":40.5,"lon":-105.1,"ecat":""})",
         with(base, {{"icon_guessed", false}}),
         jsonMessage("Call=None, Squawk=None, Lat=40.5, Lon=-105.1, Alt=None, Track=None, Vel=None")},
        {"NullCategoryIsGuessed", R"({"icao":"a1b2c3","lat":40.5,"lon":-105.1,"ecat":null})", base,
         jsonMessage("Call=None, Squawk=None, Lat=40.5, Lon=-105.1, Alt=None, Track=None, Vel=None")},
        {"FractionalCategoryCutTowardZero", R"({"icao":"a1b2c3","lat":40.5,"lon":-105.1,"ecat":9.9})",
         with(base, {{"icon", text("uat_glider")}, {"icon_guessed", false}}),
         jsonMessage("Call=None, Squawk=None, Lat=40.5, Lon=-105.1, Alt=None, Track=None, Vel=None")},
        {"TextCategory", R"({"icao":"a1b2c3","lat":40.5,"lon":-105.1,"ecat":"14"})",
         with(base, {{"icon", text("uat_uav")}, {"icon_guessed", false}}),
         jsonMessage("Call=None, Squawk=None, Lat=40.5, Lon=-105.1, Alt=None, Track=None, Vel=None")},
        {"EmergencyZeroIsNull", R"({"icao":"a1b2c3","lat":40.5,"lon":-105.1,"emergency":0})", base,
         jsonMessage("Call=None, Squawk=None, Lat=40.5, Lon=-105.1, Alt=None, Track=None, Vel=None")},
        {"EmergencyEmptyTextIsNull", R"({"icao":"a1b2c3","lat":40.5,"lon":-105.1,"emergency":""})", base,
         jsonMessage("Call=None, Squawk=None, Lat=40.5, Lon=-105.1, Alt=None, Track=None, Vel=None")},
        {"EmergencyText", R"({"icao":"a1b2c3","lat":40.5,"lon":-105.1,"emergency":"5"})",
         with(base, {{"emergency", text("Unlawful interference")}}),
         jsonMessage("Call=None, Squawk=None, Lat=40.5, Lon=-105.1, Alt=None, Track=None, Vel=None")},
        {"EmergencyFractionCutTowardZero", R"({"icao":"a1b2c3","lat":40.5,"lon":-105.1,"emergency":4.7})",
         with(base, {{"emergency", text("No communications")}}),
         jsonMessage("Call=None, Squawk=None, Lat=40.5, Lon=-105.1, Alt=None, Track=None, Vel=None")},
        {"EmergencyUnreadable", R"({"icao":"a1b2c3","lat":40.5,"lon":-105.1,"emergency":"mayday"})",
         with(base, {{"emergency", text("Reserved")}}),
         jsonMessage("Call=None, Squawk=None, Lat=40.5, Lon=-105.1, Alt=None, Track=None, Vel=None")},
        {"ZeroGeoAltitudeMessageShowsBaro",
         R"({"icao":"a1b2c3","lat":40.5,"lon":-105.1,"altGeo":0,"altBaro":700})",
         with(base, {{"alt_baro", std::int64_t{700}}, {"alt_geo", std::int64_t{0}}}),
         jsonMessage("Call=None, Squawk=None, Lat=40.5, Lon=-105.1, Alt=700, Track=None, Vel=None")},
        {"NoAddress", R"({"lat":40.5,"lon":-105.1})", std::nullopt, ""},
        {"EmptyAddress", R"({"icao":"","lat":40.5,"lon":-105.1})", std::nullopt, ""},
        {"NoLatitude", R"({"icao":"a1b2c3","lon":-105.1})", std::nullopt, ""},
        {"NullLongitude", R"({"icao":"a1b2c3","lat":40.5,"lon":null})", std::nullopt, ""},
    };
}

class UatJsonTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(UatJsonTest, DecodesObjectAndAnnouncesRecord) {
    const auto& c = GetParam();
    // Must exist before the decoder runs, since the messages are logged during that call.
    TrafficLogCapture log;
    // This decoder returns a plain list, so a dropped object shows up as an empty list and not as
    // nullopt.
    Records got = parseLineJsonUat(nlohmann::json::parse(c.json), "GS1", kNow);
    if (!c.expected) {
        EXPECT_TRUE(got.empty());
        EXPECT_TRUE(log.messages().empty());
        return;
    }
    // Stops the test unless there is exactly one record, which keeps got[0] below within bounds.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], *c.expected);
    // Comparing the whole list also fails the test if the decoder logs a second message.
    EXPECT_EQ(log.messages(), std::vector<std::string>{c.message});
}

INSTANTIATE_TEST_SUITE_P(Objects, UatJsonTest, ::testing::ValuesIn(jsonCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// An address of the wrong type is handled differently from a missing or empty one: the number 42
// raises DecodeError, whereas the NoAddress and EmptyAddress objects are dropped quietly.
TEST(UatJsonTest, AddressThatIsNotTextAbandonsTheLine) {
    EXPECT_THROW(parseLineJsonUat(nlohmann::json::parse(R"({"icao":42,"lat":1,"lon":2})"), "GS1", kNow),
                 DecodeError);
}

// ---- popup ----

struct PopupCase {
    // Doubles as the failure printout through PrintTo, as the record and its HTML would be long to
    // read there.
    const char* name;
    Record record;
    std::string html;
};

void PrintTo(const PopupCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds its records with the real decoders, so it runs them while the tests are being registered.
// The inputs must therefore decode to at least one record, because front() is called without a
// check.
std::vector<PopupCase> popupCases() {
    // Emergency code 0 decodes to null and is stripped here, so the expected popup has no
    // Emergency line.
    Record csv = withoutNulls(parseLineCsvUat(line(), kNow)->front());
    // Two changes in one record: code 3 adds the bold Emergency line, and the empty geometric
    // altitude makes the popup fall back to the barometric 5500.0.
    Record emergency = withoutNulls(parseLineCsvUat(line({{16, "3"}, {14, ""}}), kNow)->front());
    // Covers what the CSV records lack: a station, which adds the Source line, and a callsign with
    // markup, which must come out escaped. Squawk, speeds and track are absent, and their labels
    // still appear with nothing after them.
    Record json =
        withoutNulls(parseLineJsonUat(nlohmann::json::parse(
                                          R"({"icao":"a1b2c3","call":"<i>N1</i>","lat":40.5,"lon":-105.1,)"
                                          R"("altBaro":5500,"emergency":1})"),
                                      "GS1", kNow)
                         .front());
    // An empty emergency text must hide the line just as a missing field does. It is set by hand
    // because the decoder cases turn empty input into null instead.
    Record withEmptyEmergency = csv;
    withEmptyEmergency.set("emergency", std::string());
    // The text must be escaped first and wrapped in bold tags afterwards; the other way round, the
    // popup's own tags would be escaped as well.
    Record withMarkupEmergency = csv;
    withMarkupEmergency.set("emergency", std::string("<script>"));
    return {
        {"BothAltitudesShowGeometric", csv,
         "<b>ICAO: </b>A1B2C3<br><b>Callsign: </b>N123AB<br><b>Squawk: </b>1200<br><b>Lat: </b>40.5<br>"
         "<b>Lon: </b>-105.1<br><b>Alt: </b>5600.0<br><b>Vel h: </b>95.0<br><b>Vel v: </b>-300.0<br>"
         "<b>Track: </b>180.0<br>"},
        {"EmergencyBoldAndBarometricAltitude", emergency,
         "<b>ICAO: </b>A1B2C3<br><b>Callsign: </b>N123AB<br><b>Squawk: </b>1200<br>"
         "<b>Emergency: </b><b>Minimum fuel</b><br><b>Lat: </b>40.5<br>"
         "<b>Lon: </b>-105.1<br><b>Alt: </b>5500.0<br><b>Vel h: </b>95.0<br><b>Vel v: </b>-300.0<br>"
         "<b>Track: </b>180.0<br>"},
        {"JsonWithStation", json,
         "<b>Source: </b>GS1<br><b>ICAO: </b>A1B2C3<br><b>Callsign: </b>&lt;i&gt;N1&lt;/i&gt;<br><b>Squawk: "
         "</b><br>"
         "<b>Emergency: </b><b>General emergency</b><br><b>Lat: </b>40.5<br>"
         "<b>Lon: </b>-105.1<br><b>Alt: </b>5500<br><b>Vel h: </b><br><b>Vel v: </b><br><b>Track: </b><br>"},
        {"EmptyEmergencyNotShown", withEmptyEmergency,
         "<b>ICAO: </b>A1B2C3<br><b>Callsign: </b>N123AB<br><b>Squawk: </b>1200<br><b>Lat: </b>40.5<br>"
         "<b>Lon: </b>-105.1<br><b>Alt: </b>5600.0<br><b>Vel h: </b>95.0<br><b>Vel v: </b>-300.0<br>"
         "<b>Track: </b>180.0<br>"},
        {"EmergencyTextEscapedBeforeBold", withMarkupEmergency,
         "<b>ICAO: </b>A1B2C3<br><b>Callsign: </b>N123AB<br><b>Squawk: </b>1200<br>"
         "<b>Emergency: </b><b>&lt;script&gt;</b><br><b>Lat: </b>40.5<br>"
         "<b>Lon: </b>-105.1<br><b>Alt: </b>5600.0<br><b>Vel h: </b>95.0<br><b>Vel v: </b>-300.0<br>"
         "<b>Track: </b>180.0<br>"},
    };
}

class UatPopupTest : public ::testing::TestWithParam<PopupCase> {};

TEST_P(UatPopupTest, WritesLinesInOrder) {
    // Compares the full HTML, so the order of the lines, the labels and the number format all
    // count: 5600.0 from CSV, but 5500 from a JSON integer.
    EXPECT_EQ(buildPopupUat(GetParam().record), GetParam().html);
}

INSTANTIATE_TEST_SUITE_P(Records, UatPopupTest, ::testing::ValuesIn(popupCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UatPopupTest, ReportedEmergencyOutlivesLaterCodeZero) {
    // The store merges without nulls: a later code 0 leaves the emergency in place.
    Record merged = withoutNulls(parseLineCsvUat(line({{16, "1"}}), kNow)->front());
    // The second report is one second later and carries code 0, which decodes to null.
    // withoutNulls removes that field, so the loop has nothing to overwrite the first report's
    // General emergency with.
    for (const auto& [k, v] : withoutNulls(parseLineCsvUat(line({{16, "0"}}), kNow + 1)->front()))
        merged.set(k, v);
    // Searches for the Emergency line alone, leaving the rest of the popup to the table above.
    EXPECT_NE(buildPopupUat(merged).find("<b>Emergency: </b><b>General emergency</b><br>"),
              std::string::npos);
}

}  // namespace
}  // namespace tarvelo
