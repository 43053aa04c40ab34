/*
 * Checks the ADS-B decoders for CSV lines and JSON objects, and the popup HTML built from their
 * records. Tables of cases drive parameterised tests: each expected record starts from a base
 * record for its format, and with() changes the fields that the case is about. CSV and JSON cases
 * compare the traffic log's messages as well as the records. Popup cases decode a line, drop the
 * nulls as the store does, and compare the complete HTML. The decoders receive kNow as their time,
 * so the updated field is predictable.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "decoder_test_support.h"
#include "parse/decoders.h"

namespace tarvelo {
namespace {

using testing::CsvCase;
using testing::TrafficLogCapture;
using testing::withoutNulls;

// Passed to the decoders in place of the clock; the expected records hold the same number under
// updated.
constexpr std::int64_t kNow = 1'700'000'000;
// A default Value is null. The decoders keep a field they cannot read as a null entry instead of
// leaving its key out, so expected records have to list it.
const Value kNull{};

// Gives a literal the type std::string, so that a Value built from it holds text.
std::string text(const char* s) {
    return std::string(s);
}

// The record of the first example line; cases change what their line changes.
Record exampleCsvRecord() {
    // The line's address 3c6586 comes back in upper case under two keys. Numeric fields become
    // doubles even when written whole, so 36000 turns into 36000.0, while the squawk 1000 stays
    // text. Category 3 gives both the label and the large icon, and since the category could be
    // read the icon does not count as guessed.
    return Record{{"unique_id", text("3C6586")},
                  {"icao24", text("3C6586")},
                  {"callsign", text("DLH4XY")},
                  {"sq", text("1000")},
                  {"lat", 52.1},
                  {"lon", 13.4},
                  {"alt_baro", 36000.0},
                  {"alt_geo", 36100.0},
                  {"track", 270.0},
                  {"velh", 450.0},
                  {"velv", 0.0},
                  {"ecat", text("3 Large (75000 - 300000 lbs.)")},
                  {"updated", kNow},
                  {"icon", text("plane_large")},
                  {"icon_guessed", false}};
}

// Alt shows the geometric altitude 36100.0 and not the barometric 36000.0, which is used as a
// fallback.
const char* kExampleMessage =
    "Decoded plane: ICAO=3C6586, Call=DLH4XY, Squawk=1000, Lat=52.1, Lon=13.4, Alt=36100.0, Track=270.0, "
    "VelH=450.0, VelV=0.0, Ecat=3 Large (75000 - 300000 lbs.)";

// Takes the record by value, so the caller's base stays as it was and one base serves a whole
// table. The keys that the cases pass are all present in their base, so set replaces values and
// adds none.
Record with(Record r, std::initializer_list<Record::Entry> changes) {
    for (const auto& [k, v] : changes) r.set(k, v);
    return r;
}

// Rebuilds the example line with one field replaced; pos counts from 0 and must stay below 17. For
// example, position 15 with "21" ends the line in "36100,21,00". A comma inside value would split
// it and shift the fields behind it.
std::string exampleWithField(std::size_t pos, const std::string& value) {
    // Positions that the cases rely on: 0 address, 2 callsign, 3 squawk, 4 latitude, 5 longitude,
    // 6 barometric altitude, 7 track, 8 and 9 horizontal and vertical speed, 14 geometric
    // altitude, 15 category.
    std::vector<std::string> f{"3c6586", "0", "DLH4XY", "1000", "52.1", "13.4",  "36000", "270", "450",
                               "0",      "",  "",       "",     "",     "36100", "3",     "00"};
    f[pos] = value;
    std::string line = "#A:";
    for (std::size_t i = 0; i < f.size(); ++i) line += (i ? "," : "") + f[i];
    return line;
}

// The arguments are the texts as the log prints them: None for null and "450.0" for a double. alt
// is the altitude that the message chooses, so a case without a geometric one passes "36000.0".
std::string message(const char* call, const char* sq, const char* alt, const char* velh, const char* ecat) {
    return std::string("Decoded plane: ICAO=3C6586, Call=") + call + ", Squawk=" + sq +
           ", Lat=52.1, Lon=13.4, Alt=" + alt + ", Track=270.0, VelH=" + velh + ", VelV=0.0, Ecat=" + ecat;
}

// Separates two kinds of odd category. A number without a table entry, such as 25 or -1, keeps its
// digits in the label with Unknown behind it; the icon is the plain plane but not marked as
// guessed. Text that gives no finite number, such as A3 or nan, makes the category null and the
// icon guessed. The text "2.5" falls between them: the label is cut to category 2, but the icon
// needs a whole number and stays the plain plane.
std::vector<CsvCase> csvCases() {
    // Cases copy this record through with(), so a change made for one case does not reach the
    // next.
    const Record ex = exampleCsvRecord();
    // A geometric altitude of 0 stays 0.0 in the record, yet the message shows the barometric
    // 36000.0, so zero counts as missing for display. In the comma case, "52,1,13.4" splits into
    // three fields: latitude 52.0, longitude 1.0, and 13.4 lands in the barometric altitude. The
    // line ends there, so the later fields are null.
    return {
        {"Example",
         "#A:3c6586,0,DLH4XY,1000,52.1,13.4,36000,270,450,0,,,,,36100,3,00",
         Records{ex},
         {kExampleMessage}},
        {"NoCategory",
         exampleWithField(15, ""),
         Records{with(ex, {{"ecat", kNull}, {"icon", text("plane")}, {"icon_guessed", true}})},
         {message("DLH4XY", "1000", "36100.0", "450.0", "None")}},
        {"CategoryBeyondTable",
         exampleWithField(15, "25"),
         Records{with(ex, {{"ecat", text("25 Unknown")}, {"icon", text("plane")}})},
         {message("DLH4XY", "1000", "36100.0", "450.0", "25 Unknown")}},
        {"NegativeCategory",
         exampleWithField(15, "-1"),
         Records{with(ex, {{"ecat", text("-1 Unknown")}, {"icon", text("plane")}})},
         {message("DLH4XY", "1000", "36100.0", "450.0", "-1 Unknown")}},
        // The text reads as a decimal number but not as a whole one.
        {"FractionalCategory",
         exampleWithField(15, "2.5"),
         Records{with(ex, {{"ecat", text("2 Small (15500 - 75000 lbs.)")}, {"icon", text("plane")}})},
         {message("DLH4XY", "1000", "36100.0", "450.0", "2 Small (15500 - 75000 lbs.)")}},
        {"SmallNegativeFractionIsZero",
         exampleWithField(15, "-0.5"),
         Records{with(ex, {{"ecat", text("0 Unknown")}, {"icon", text("plane")}})},
         {message("DLH4XY", "1000", "36100.0", "450.0", "0 Unknown")}},
        {"CategoryWithBlanks",
         exampleWithField(15, " 7 "),
         Records{with(ex, {{"ecat", text("7 Rotorcraft")}, {"icon", text("helicopter")}})},
         {message("DLH4XY", "1000", "36100.0", "450.0", "7 Rotorcraft")}},
        {"CategoryLetters",
         exampleWithField(15, "A3"),
         Records{with(ex, {{"ecat", kNull}, {"icon", text("plane")}, {"icon_guessed", true}})},
         {message("DLH4XY", "1000", "36100.0", "450.0", "None")}},
        {"CategoryNotANumber",
         exampleWithField(15, "nan"),
         Records{with(ex, {{"ecat", kNull}, {"icon", text("plane")}, {"icon_guessed", true}})},
         {message("DLH4XY", "1000", "36100.0", "450.0", "None")}},
        {"LastCategory",
         exampleWithField(15, "21"),
         Records{with(ex, {{"ecat", text("21 Line obstacle")}, {"icon", text("obstacle")}})},
         {message("DLH4XY", "1000", "36100.0", "450.0", "21 Line obstacle")}},
        {"HugeCategoryKeepsItsDigits",
         exampleWithField(15, "1e20"),
         Records{with(ex, {{"ecat", text("100000000000000000000 Unknown")}, {"icon", text("plane")}})},
         {message("DLH4XY", "1000", "36100.0", "450.0", "100000000000000000000 Unknown")}},
        {"EmptyCallsignAndSquawkAreNull",
         "#A:3c6586,0,,,52.1,13.4,36000,270,450,0,,,,,36100,3,00",
         Records{with(ex, {{"callsign", kNull}, {"sq", kNull}})},
         {message("None", "None", "36100.0", "450.0", "3 Large (75000 - 300000 lbs.)")}},
        {"CallsignKeepsBlanks",
         exampleWithField(2, " DLH 4 "),
         Records{with(ex, {{"callsign", text(" DLH 4 ")}})},
         {message(" DLH 4 ", "1000", "36100.0", "450.0", "3 Large (75000 - 300000 lbs.)")}},
        {"NoGeometricAltitudeShowsBarometric",
         exampleWithField(14, ""),
         Records{with(ex, {{"alt_geo", kNull}})},
         {message("DLH4XY", "1000", "36000.0", "450.0", "3 Large (75000 - 300000 lbs.)")}},
        {"ZeroGeometricAltitudeShowsBarometric",
         exampleWithField(14, "0"),
         Records{with(ex, {{"alt_geo", 0.0}})},
         {message("DLH4XY", "1000", "36000.0", "450.0", "3 Large (75000 - 300000 lbs.)")}},
        {"UnreadableSpeedIsNull",
         exampleWithField(8, "N/A"),
         Records{with(ex, {{"velh", kNull}})},
         {message("DLH4XY", "1000", "36100.0", "None", "3 Large (75000 - 300000 lbs.)")}},
        {"InfiniteSpeedIsNull",
         exampleWithField(8, "inf"),
         Records{with(ex, {{"velh", kNull}})},
         {message("DLH4XY", "1000", "36100.0", "None", "3 Large (75000 - 300000 lbs.)")}},
        {"AddressUpperCasedNotTrimmed",
         exampleWithField(0, "3c6586 "),
         Records{with(ex, {{"unique_id", text("3C6586 ")}, {"icao24", text("3C6586 ")}})},
         {"Decoded plane: ICAO=3C6586 , Call=DLH4XY, Squawk=1000, Lat=52.1, Lon=13.4, Alt=36100.0, "
          "Track=270.0, "
          "VelH=450.0, VelV=0.0, Ecat=3 Large (75000 - 300000 lbs.)"}},
        {"TwentyFieldsLastThreeIgnored",
         "#A:3c6586,0,DLH4XY,1000,52.1,13.4,36000,270,450,0,,,,,36100,3,00,9,9,9",
         Records{ex},
         {kExampleMessage}},
        {"BlanksAroundTheLineRemoved",
         "#A:  3c6586,0,DLH4XY,1000,52.1,13.4,36000,270,450,0,,,,,36100,3,00  ",
         Records{ex},
         {kExampleMessage}},
        {"OnlyFiveFieldsNoLongitude", "#A:3c6586,0,DLH4XY,1000,52.1", Records{}, {}},
        {"UnreadableLatitude", exampleWithField(4, "N/A"), Records{}, {}},
        {"NotANumberLatitude", exampleWithField(4, "nan"), Records{}, {}},
        {"CommaDecimalLatitude",
         "#A:3c6586,0,DLH4XY,1000,52,1,13.4",
         Records{{with(ex, {{"lat", 52.0},
                            {"lon", 1.0},
                            {"alt_baro", 13.4},
                            {"alt_geo", kNull},
                            {"track", kNull},
                            {"velh", kNull},
                            {"velv", kNull},
                            {"ecat", kNull},
                            {"icon", text("plane")},
                            {"icon_guessed", true}})}},
         {"Decoded plane: ICAO=3C6586, Call=DLH4XY, Squawk=1000, Lat=52.0, Lon=1.0, Alt=13.4, Track=None, "
          "VelH=None, VelV=None, Ecat=None"}},
        {"EmptyAddress", "#A:,0,DLH4XY,1000,52.1,13.4", std::nullopt, {}},
        {"NothingAfterPrefix", "#A:", std::nullopt, {}},
        {"OnlyBlanksAfterPrefix", "#A:   ", std::nullopt, {}},
    };
}

class AdsbCsvTest : public ::testing::TestWithParam<CsvCase> {};

// The case's name becomes part of the test's name and its line is printed on failure, so a failing
// row can be found without a debugger.
TEST_P(AdsbCsvTest, DecodesLineAndAnnouncesRecord) {
    testing::expectCsvCase(&parseLineCsvAdsb, GetParam(), kNow);
}

// GoogleTest needs case names that are unique and made of letters, digits and underscores. These
// tests are registered under Lines/AdsbCsvTest, so they do not collide with the plain TEST below
// that uses the same suite name.
INSTANTIATE_TEST_SUITE_P(Lines, AdsbCsvTest, ::testing::ValuesIn(csvCases()), testing::csvCaseName);

TEST(AdsbCsvTest, NoMessageWhileTrafficLogIsClosed) {
    // The log is closed by default; a sink attached without opening it must receive nothing.
    struct Sink : LogSink {
        int n = 0;
        void write(const LogEntry&) override { ++n; }
    };
    auto sink = std::make_shared<Sink>();
    // Attaches the sink but leaves the threshold alone, which is the difference from
    // TrafficLogCapture.
    trafficLog().attach(sink);
    auto got = parseLineCsvAdsb("#A:3c6586,0,DLH4XY,1000,52.1,13.4,36000,270,450,0,,,,,36100,3,00", kNow);
    // Detached before the checks, because a failing ASSERT returns at once and would leave the
    // sink attached for later tests.
    trafficLog().detach(sink);
    // The record must still come out, so a count of zero below means that the message was held
    // back and not that decoding failed.
    ASSERT_TRUE(got && got->size() == 1);
    EXPECT_EQ(sink->n, 0);
}

// ---- JSON objects ----

Record baseJsonRecord(const std::string& station) {
    // The record for an object with nothing but address and position. Optional fields that the
    // object lacks are present as nulls. Without a category the icon is the plain plane and marked
    // as guessed. Beyond the CSV record it has the station name, in first place, and surf.
    return Record{{"src_station", station},
                  {"unique_id", text("4B1805")},
                  {"icao24", text("4B1805")},
                  {"callsign", kNull},
                  {"sq", kNull},
                  {"lat", 47.5},
                  {"lon", 8.5},
                  {"alt_baro", kNull},
                  {"alt_geo", kNull},
                  {"track", kNull},
                  {"velh", kNull},
                  {"velv", kNull},
                  {"ecat", kNull},
                  {"surf", kNull},
                  {"updated", kNow},
                  {"icon", text("plane")},
                  {"icon_guessed", true}};
}

struct JsonCase {
    const char* name;
    const char* json;
    std::optional<Record> expected;  // nullopt: an empty list
    // Left empty when expected is nullopt; the test then checks that nothing was logged at all.
    std::string message;
};

// The cases that yield a record share one address, so the fixed part covers it and a case writes
// the rest from "Call=" on.
std::string jsonMessage(const std::string& tail) {
    return "Decoded plane: ICAO=4B1805, " + tail;
}

// Several values have two names, with the second used when the first is missing or empty: ident
// then call, baroAlt then altBaro, hVelo then velH, vVelo then velV. An empty ident or a baroAlt
// of 0 counts as missing, so with no second name the result is null. geoAlt has no such rule: its
// 0 stays in the record, and just the message turns to the barometric altitude, 800 in that case.
std::vector<JsonCase> jsonCases() {
    // The station ST1 has to match the one that the test passes to the decoder.
    const Record base = baseJsonRecord("ST1");
    // Values keep the kind they have in the JSON: 47 stays an integer and 1600.0 a double, and a
    // latitude given as text passes through as text. In the message, surf prints as 0 when it is
    // null or false, as True when it is true, and as 1 for the number 1. A category of 2.5 sent as
    // a number selects the small plane icon, while the text "2.5" gives the same label with the
    // plain icon.
    return {
        {"EmptyIdentFallsBackToCall", R"({"icao":"4b1805","ident":"","call":"SWR12","lat":47.5,"lon":8.5})",
         with(base, {{"callsign", text("SWR12")}}),
         jsonMessage(
             "Call=SWR12, Squawk=None, Lat=47.5, Lon=8.5, Alt=None, Track=None, VelH=None, VelV=None, "
             "Ecat=None, Surf=0")},
        {"EmptyIdentWithoutCallIsNull", R"({"icao":"4b1805","ident":"","lat":47.5,"lon":8.5})", base,
         jsonMessage("Call=None, Squawk=None, Lat=47.5, Lon=8.5, Alt=None, Track=None, VelH=None, VelV=None, "
                     "Ecat=None, Surf=0")},
        {"AllFieldsKeepTheirJsonKind",
         R"({"icao":"4b1805","ident":"SWR12","call":"X","squawk":"7000","lat":47,"lon":8.5,"baroAlt":1500,)"
         R"("geoAlt":1600.0,"track":90,"hVelo":120.5,"vVelo":-64,"ecat":3,"surf":false})",
         with(base, {{"callsign", text("SWR12")},
                     {"sq", text("7000")},
                     {"lat", std::int64_t{47}},
                     {"alt_baro", std::int64_t{1500}},
                     {"alt_geo", 1600.0},
                     {"track", std::int64_t{90}},
                     {"velh", 120.5},
                     {"velv", std::int64_t{-64}},
                     {"ecat", text("3 Large (75000 - 300000 lbs.)")},
                     {"surf", false},
                     {"icon", text("plane_large")},
                     {"icon_guessed", false}}),
         jsonMessage("Call=SWR12, Squawk=7000, Lat=47, Lon=8.5, Alt=1600.0, Track=90, VelH=120.5, VelV=-64, "
                     "Ecat=3 Large (75000 - 300000 lbs.), Surf=0")},
        {"SecondNamesUsed",
         R"({"icao":"4b1805","lat":47.5,"lon":8.5,"altBaro":1200,"velH":99,"velV":5,"surf":true})",
         with(base, {{"alt_baro", std::int64_t{1200}},
                     {"velh", std::int64_t{99}},
                     {"velv", std::int64_t{5}},
                     {"surf", true}}),
         jsonMessage("Call=None, Squawk=None, Lat=47.5, Lon=8.5, Alt=1200, Track=None, VelH=99, VelV=5, "
                     "Ecat=None, Surf=True")},
        {"ZeroBaroAltWithoutSecondNameIsNull",
         R"({"icao":"4b1805","lat":47.5,"lon":8.5,"baroAlt":0,"surf":1})",
         with(base, {{"surf", std::int64_t{1}}}),
         jsonMessage("Call=None, Squawk=None, Lat=47.5, Lon=8.5, Alt=None, Track=None, VelH=None, VelV=None, "
                     "Ecat=None, Surf=1")},
        {"ZeroGeoAltShowsBaroInMessage", R"({"icao":"4b1805","lat":47.5,"lon":8.5,"baroAlt":800,"geoAlt":0})",
         with(base, {{"alt_baro", std::int64_t{800}}, {"alt_geo", std::int64_t{0}}}),
         jsonMessage("Call=None, Squawk=None, Lat=47.5, Lon=8.5, Alt=800, Track=None, VelH=None, VelV=None, "
                     "Ecat=None, Surf=0")},
        // A number is cut toward zero for both readings; text "2.5" is no whole number.
        {"FractionalNumberCategory", R"({"icao":"4b1805","lat":47.5,"lon":8.5,"ecat":2.5})",
         with(base, {{"ecat", text("2 Small (15500 - 75000 lbs.)")},
                     {"icon", text("plane_small")},
                     {"icon_guessed", false}}),
         jsonMessage("Call=None, Squawk=None, Lat=47.5, Lon=8.5, Alt=None, Track=None, VelH=None, VelV=None, "
                     "Ecat=2 Small (15500 - 75000 lbs.), Surf=0")},
        {"FractionalTextCategory", R"({"icao":"4b1805","lat":47.5,"lon":8.5,"ecat":"2.5"})",
         with(base, {{"ecat", text("2 Small (15500 - 75000 lbs.)")}, {"icon_guessed", false}}),
         jsonMessage("Call=None, Squawk=None, Lat=47.5, Lon=8.5, Alt=None, Track=None, VelH=None, VelV=None, "
                     "Ecat=2 Small (15500 - 75000 lbs.), Surf=0")},
        {"TextCategory", R"({"icao":"4b1805","lat":47.5,"lon":8.5,"ecat":" 14 "})",
         with(base,
              {{"ecat", text("14 Unmanned Aerial Vehicle")}, {"icon", text("uav")}, {"icon_guessed", false}}),
         jsonMessage("Call=None, Squawk=None, Lat=47.5, Lon=8.5, Alt=None, Track=None, VelH=None, VelV=None, "
                     "Ecat=14 Unmanned Aerial Vehicle, Surf=0")},
        {"UnreadableCategory", R"({"icao":"4b1805","lat":47.5,"lon":8.5,"ecat":"A1"})", base,
         jsonMessage("Call=None, Squawk=None, Lat=47.5, Lon=8.5, Alt=None, Track=None, VelH=None, VelV=None, "
                     "Ecat=None, Surf=0")},
        {"PositionAsTextPassesThrough", R"({"icao":"4b1805","lat":"47.5","lon":8.5})",
         with(base, {{"lat", text("47.5")}}),
         jsonMessage("Call=None, Squawk=None, Lat=47.5, Lon=8.5, Alt=None, Track=None, VelH=None, VelV=None, "
                     "Ecat=None, Surf=0")},
        {"NoAddress", R"({"lat":47.5,"lon":8.5})", std::nullopt, ""},
        {"NullAddress", R"({"icao":null,"lat":47.5,"lon":8.5})", std::nullopt, ""},
        {"EmptyAddress", R"({"icao":"","lat":47.5,"lon":8.5})", std::nullopt, ""},
        {"NullLatitude", R"({"icao":"4b1805","lat":null,"lon":8.5})", std::nullopt, ""},
        {"NoLongitude", R"({"icao":"4b1805","lat":47.5})", std::nullopt, ""},
    };
}

// GoogleTest finds this overload through the argument's namespace and prints the JSON for a
// failing case; otherwise it would fall back to dumping the bytes of the struct.
void PrintTo(const JsonCase& c, std::ostream* os) {
    *os << c.json;
}

class AdsbJsonTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(AdsbJsonTest, DecodesObjectAndAnnouncesRecord) {
    const auto& c = GetParam();
    TrafficLogCapture log;
    // The text is parsed here and not in the decoder, which takes a finished JSON value. Station
    // and time are the ones used in baseJsonRecord.
    Records got = parseLineJsonAdsb(nlohmann::json::parse(c.json), "ST1", kNow);
    // A missing address or position gives an empty list, not an exception, and must leave the
    // traffic log silent.
    if (!c.expected) {
        EXPECT_TRUE(got.empty()) << c.json;
        EXPECT_TRUE(log.messages().empty());
        return;
    }
    ASSERT_EQ(got.size(), 1u) << c.json;
    EXPECT_EQ(got[0], *c.expected) << c.json;
    // Comparing against a list of one also rules out a second message for the same object.
    EXPECT_EQ(log.messages(), std::vector<std::string>{c.message});
}

INSTANTIATE_TEST_SUITE_P(Objects, AdsbJsonTest, ::testing::ValuesIn(jsonCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Contrasts with the null and empty addresses in the table, which merely yield an empty list. An
// address of another JSON kind throws DecodeError, even the value false, and so does input that is
// an array instead of an object.
TEST(AdsbJsonTest, AddressThatIsNotTextAbandonsTheLine) {
    for (const char* j : {R"({"icao":1234,"lat":1.0,"lon":2.0})", R"({"icao":["a"],"lat":1.0,"lon":2.0})",
                          R"({"icao":false,"lat":1.0,"lon":2.0})"})
        EXPECT_THROW(parseLineJsonAdsb(nlohmann::json::parse(j), "ST1", kNow), DecodeError) << j;
    EXPECT_THROW(parseLineJsonAdsb(nlohmann::json::array(), "ST1", kNow), DecodeError);
}

TEST(AdsbJsonTest, StationNameGoesFirst) {
    Records got =
        parseLineJsonAdsb(nlohmann::json::parse(R"({"icao":"4b1805","lat":47.5,"lon":8.5})"), "", kNow);
    ASSERT_EQ(got.size(), 1u);
    // An empty station name is kept as an empty text in src_station; the decoder neither drops the
    // entry nor makes it null. Leaving out its line is up to the popup.
    EXPECT_EQ(got[0], baseJsonRecord(""));
}

// ---- popup ----

struct PopupCase {
    const char* name;
    // A function instead of a finished record, so the decoding happens inside the running test and
    // not while the table is being built. A decoder that throws then fails one test.
    std::function<Record()> record;
    std::string html;
};

// The line must decode to at least one record, since neither the optional nor the list is checked
// before front. Dropping the nulls matters: the popup is to see absent keys, as it does with
// records from the store.
Record csvRecord(const std::string& line) {
    return withoutNulls(parseLineCsvAdsb(line, kNow)->front());
}
// The same preparation for JSON; the object needs an address and a position, or the list would be
// empty.
Record jsonRecord(const char* j, const char* station) {
    return withoutNulls(parseLineJsonAdsb(nlohmann::json::parse(j), station, kNow).front());
}

// An absent value mostly keeps its label with nothing behind it, as for callsign, squawk or
// category. The geometric altitude is the exception and loses its line, whereas the barometric one
// keeps an empty line. A station name that is empty gives no source line.
std::vector<PopupCase> popupCases() {
    // The ground layout depends on surf being present, not on its value: false and 0 also lead to
    // the short form and are printed as they are. In the markup case the angle brackets, ampersand
    // and both kinds of quotes in the callsign must come out as HTML entities, while the popup's
    // own tags stay as they are.
    return {
        {"CsvWithBothAltitudes",
         [] { return csvRecord("#A:3c6586,0,DLH4XY,1000,52.1,13.4,36000,270,450,0,,,,,36100,3,00"); },
         "<b>ICAO: </b>3C6586<br><b>Callsign: </b>DLH4XY<br><b>Squawk: </b>1000<br><b>Lat: </b>52.1<br>"
         "<b>Lon: </b>13.4<br><b>Alt Geo [ft]: </b>36100.0<br><b>Alt Baro [ft]: </b>36000.0<br>"
         "<b>Vel H [kts]: </b>450.0<br><b>Vel V [ft/min]: </b>0.0<br><b>Track: </b>270.0<br>"
         "<b>Emitter Cat.: </b>3 Large (75000 - 300000 lbs.)<br>"},
        {"CsvWithoutGeometricAltitudeOrCallsign",
         [] { return csvRecord("#A:3c6586,0,,1000,52.1,13.4,1500,270,450,0,,,,,,,00"); },
         "<b>ICAO: </b>3C6586<br><b>Callsign: </b><br><b>Squawk: </b>1000<br><b>Lat: </b>52.1<br>"
         "<b>Lon: </b>13.4<br><b>Alt Baro [ft]: </b>1500.0<br>"
         "<b>Vel H [kts]: </b>450.0<br><b>Vel V [ft/min]: </b>0.0<br><b>Track: </b>270.0<br>"
         "<b>Emitter Cat.: </b><br>"},
        {"JsonAltitudeAsIntegerWithStation",
         [] {
             // A JSON integer is shown without decimals, 1500, where the CSV case above shows the
             // same altitude as 1500.0.
             return jsonRecord(R"({"icao":"4b1805","call":"SWR12","lat":47.5,"lon":8.5,"baroAlt":1500})",
                               "ST1");
         },
         "<b>Source: </b>ST1<br><b>ICAO: </b>4B1805<br><b>Callsign: </b>SWR12<br><b>Squawk: </b><br>"
         "<b>Lat: </b>47.5<br><b>Lon: </b>8.5<br><b>Alt Baro [ft]: </b>1500<br>"
         "<b>Vel H [kts]: </b><br><b>Vel V [ft/min]: </b><br><b>Track: </b><br><b>Emitter Cat.: </b><br>"},
        {"OnGroundLeavesOutAltitudesSpeedsAndTrack",
         [] {
             // Altitude and track are supplied on purpose, so their absence from the HTML shows
             // that the popup leaves them out and not that the data lacked them.
             return jsonRecord(
                 R"({"icao":"4b1805","lat":47.5,"lon":8.5,"geoAlt":100,"track":5,"ecat":17,"surf":false})",
                 "ST1");
         },
         "<b>Source: </b>ST1<br><b>ICAO: </b>4B1805<br><b>Callsign: </b><br><b>Squawk: </b><br>"
         "<b>Lat: </b>47.5<br><b>Lon: </b>8.5<br><b>On ground: </b>False<br>"
         "<b>Emitter Cat.: </b>17 Surface Vehicle - Emergency Vehicle<br>"},
        {"EmptyStationNameHasNoSourceLine",
         [] { return jsonRecord(R"({"icao":"4b1805","lat":47.5,"lon":8.5,"surf":0})", ""); },
         "<b>ICAO: </b>4B1805<br><b>Callsign: </b><br><b>Squawk: </b><br>"
         "<b>Lat: </b>47.5<br><b>Lon: </b>8.5<br><b>On ground: </b>0<br><b>Emitter Cat.: </b><br>"},
        {"CallsignMarkupIsShownAsText",
         [] { return csvRecord("#A:3c6586,0,<b>X'&\"</b>,1000,52.1,13.4,,,,,,,,,,,"); },
         "<b>ICAO: </b>3C6586<br><b>Callsign: </b>&lt;b&gt;X&#x27;&amp;&quot;&lt;/b&gt;<br><b>Squawk: "
         "</b>1000<br>"
         "<b>Lat: </b>52.1<br><b>Lon: </b>13.4<br><b>Alt Baro [ft]: </b><br>"
         "<b>Vel H [kts]: </b><br><b>Vel V [ft/min]: </b><br><b>Track: </b><br><b>Emitter Cat.: </b><br>"},
    };
}

void PrintTo(const PopupCase& c, std::ostream* os) {
    *os << c.name;
}

class AdsbPopupTest : public ::testing::TestWithParam<PopupCase> {};

TEST_P(AdsbPopupTest, WritesLinesInOrder) {
    // Compares the complete string, so a missing, extra or moved line fails the case.
    EXPECT_EQ(buildPopupAdsb(GetParam().record()), GetParam().html);
}

INSTANTIATE_TEST_SUITE_P(Records, AdsbPopupTest, ::testing::ValuesIn(popupCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AdsbPopupTest, MergedObjectKeepsOnGroundLayoutAndBothAltitudes) {
    // What the store holds after an airborne CSV frame followed by a JSON frame with surf.
    Record merged = csvRecord("#A:3c6586,0,DLH4XY,1000,52.1,13.4,36000,270,450,0,,,,,36100,3,00");
    // Adds the one key that CSV records lack, while both altitudes from the airborne frame remain
    // in the record.
    merged.set("surf", true);
    std::string html = buildPopupAdsb(merged);
    EXPECT_NE(html.find("<b>On ground: </b>True<br>"), std::string::npos);
    // Both altitude labels begin with Alt and no other label or value in this record contains it,
    // so one search covers the two.
    EXPECT_EQ(html.find("Alt"), std::string::npos);
    // Removing the key, not setting it to false, is what brings the airborne layout back. The
    // altitudes reappear because the ground layout hid them without touching the record.
    merged.erase("surf");
    html = buildPopupAdsb(merged);
    // Searching for both lines as one text also fixes their order, geometric before barometric,
    // with nothing in between.
    EXPECT_NE(html.find("<b>Alt Geo [ft]: </b>36100.0<br><b>Alt Baro [ft]: </b>36000.0<br>"),
              std::string::npos);
}

}  // namespace
}  // namespace tarvelo
