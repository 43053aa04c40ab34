/*
 * Checks the ADS-L traffic decoders and their popup. A generated CSV line and a set of JSON
 * objects go through parseLineCsvAdslTraffic and parseLineJsonAdslTraffic, and the records and log
 * messages are compared with base records changed case by case. Much of the table concerns numeric
 * codes that the decoder turns into text, and what it does with a code that is missing, unreadable
 * or out of range. The popup cases feed decoded records, with nulls removed, to buildPopupAdsl and
 * compare the whole HTML.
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

// Expected back as an integer under updated. The example line carries the same digits in field 2,
// but those are expected as text under timestamp, so the two fields differ in type though not in
// digits.
constexpr std::int64_t kNow = 1'700'000'000;
// Stands for a value that was not sent or could not be read; the code fields with a text for that
// situation expect the text instead.
const Value kNull{};

std::string text(const char* s) {
    return std::string(s);
}

// The record is copied in and returned, so ex and base stay unchanged from one case to the next.
Record with(Record r, std::initializer_list<Record::Entry> changes) {
    for (const auto& [k, v] : changes) r.set(k, v);
    return r;
}

// Fields 0..21 of the example line; cases change some of them.
std::string line(std::initializer_list<std::pair<std::size_t, const char*>> changes = {}) {
    // Fields 0 and 1 are the identifier and its type, 2 the timestamp, 3 the flight state, 4 to 6
    // position and altitude, 7 to 9 track and speeds, 10 and 11 the signal values, 12 to 19 the
    // codes from category to velocity accuracy, and 20 the reserved text. Field 21 does not show
    // up in the expected record.
    std::vector<std::string> f{"3F1A2B", "1",    "1700000000", "2", "47.25", "8.5", "1200", "90",
                               "25",     "-1.5", "-80",        "7", "4",     "1",   "3",    "2",
                               "10",     "6",    "2",          "2", "",      "ab"};
    // Positions must stay within 0 to 21, as operator[] does not check them. If a position is
    // given twice, the later value wins.
    for (const auto& [pos, value] : changes) f[pos] = value;
    std::string out = "#ADSLT:";
    for (std::size_t i = 0; i < f.size(); ++i) out += (i ? "," : "") + f[i];
    return out;
}

Record exampleRecord() {
    // unique_id joins a fixed prefix, the identifier and its type, so 3F1A2B with type 1 becomes
    // adsl_3F1A2B_1. The type and the timestamp stay text, while altitude, track, speeds and
    // signal values become doubles. Codes are stored as their table text: flight state 2 is
    // Airborne and category 4 is a glider, which also picks the icon.
    return Record(TrafficSystem::Adsl, {{"unique_id", text("adsl_3F1A2B_1")},
                                        {"drone_id", text("3F1A2B")},
                                        {"drone_id_type", text("1")},
                                        {"timestamp", text("1700000000")},
                                        {"flight_state", text("Airborne")},
                                        {"lat", 47.25},
                                        {"lon", 8.5},
                                        {"alt", 1200.0},
                                        {"track", 90.0},
                                        {"velh", 25.0},
                                        {"velv", -1.5},
                                        {"sig_s", -80.0},
                                        {"sig_q", 7.0},
                                        {"aircraft_category", text("Glider / sailplane")},
                                        {"emergency", text("No emergency")},
                                        {"sil", text("below 1E-7 per flight hour")},
                                        {"da", text("C")},
                                        {"nav_int", text("Rc < 75 m")},
                                        {"hor_pos_acc", text("HFOM < 10 m")},
                                        {"vert_pos_acc", text("VFOM < 45 m")},
                                        {"velo_acc", text("AccVel < 3 m/s")},
                                        {"reserved", kNull},
                                        {"updated", kNow},
                                        {"icon", text("adsl_glider")},
                                        {"icon_guessed", false}});
}

// The defaults fit the example line, so a case passes an argument just when the identifier or
// altitude changes. The altitude is in printed form, "None" for a null. CSV messages end at the
// track; the JSON ones add a station.
std::string message(const char* id = "3F1A2B", const char* alt = "1200.0") {
    return std::string("Decoded ADS-L drone: ID=") + id + ", Lat=47.25, Lon=8.5, Alt=" + alt + ", Track=90.0";
}

std::vector<CsvCase> csvCases() {
    // Emergency and flight state give Undefined for a code outside their tables, and so does an
    // empty emergency. Navigation integrity keeps the number, so 13 becomes Reserved 13, but
    // letters give Undefined. The remaining tables fall back to their row 0 for negative, too
    // large and unreadable codes alike.
    const Record ex = exampleRecord();
    // An empty or blank category counts as not sent: the text is null and the icon is a guess.
    const Record noCategory =
        with(ex, {{"aircraft_category", kNull}, {"icon", text("adsl_uav")}, {"icon_guessed", true}});
    // A category that was sent but is 0, negative or not a whole number reads as row 0. The icon
    // is the same adsl_uav as above, but icon_guessed stays false from the example.
    const Record rowZeroCategory =
        with(ex, {{"aircraft_category", text("No emitter category information available")},
                  {"icon", text("adsl_uav")}});
    // Text is kept as sent: blanks in the identifier and in the reserved field survive, and an
    // empty timestamp stays empty text, while an empty reserved field becomes null. Codes tolerate
    // blanks, so " 1" reads as flight state 1. An altitude or signal value that is unreadable or
    // infinite becomes null and the record survives, but a latitude or longitude that cannot be
    // read, such as "8.5x", yields an empty list.
    return {
        {"Example", line(), Records{ex}, {message()}},
        {"EmptyIdType",
         line({{1, ""}}),
         Records{with(ex, {{"unique_id", text("adsl_3F1A2B_")}, {"drone_id_type", text("")}})},
         {message()}},
        {"IdKeepsBlanks",
         line({{0, "3F1A2B "}}),
         Records{with(ex, {{"unique_id", text("adsl_3F1A2B _1")}, {"drone_id", text("3F1A2B ")}})},
         {message("3F1A2B ")}},
        {"CategoryEmpty", line({{12, ""}}), Records{noCategory}, {message()}},
        {"CategoryBlank", line({{12, "  "}}), Records{noCategory}, {message()}},
        {"CategoryZero", line({{12, "0"}}), Records{rowZeroCategory}, {message()}},
        {"CategoryBeyondTable",
         line({{12, "18"}}),
         Records{with(ex, {{"aircraft_category", text("Reserved 18")}, {"icon", text("adsl_uav")}})},
         {message()}},
        {"CategoryNegative", line({{12, "-2"}}), Records{rowZeroCategory}, {message()}},
        {"CategoryLetters", line({{12, "x"}}), Records{rowZeroCategory}, {message()}},
        {"CategoryFractionText", line({{12, "3.9"}}), Records{rowZeroCategory}, {message()}},
        {"CategoryParaglider",
         line({{12, "7"}}),
         Records{with(ex, {{"aircraft_category", text("Paraglider")}, {"icon", text("adsl_ultralight")}})},
         {message()}},
        {"CategoryLargeFixedWing",
         line({{12, "2"}}),
         Records{with(ex, {{"aircraft_category", text("Small to heavy fixed wing (≥ 7031 kg / 15500 lbs)")},
                           {"icon", text("adsl_large")}})},
         {message()}},
        {"CategoryLastRow",
         line({{12, "17"}}),
         Records{with(ex, {{"aircraft_category", text("Paramotor")}, {"icon", text("adsl_ultralight")}})},
         {message()}},
        {"NavIntegrityBeyondTable",
         line({{16, "13"}}),
         Records{with(ex, {{"nav_int", text("Reserved 13")}})},
         {message()}},
        {"NavIntegrityLetters",
         line({{16, "x"}}),
         Records{with(ex, {{"nav_int", text("Undefined")}})},
         {message()}},
        {"NavIntegrityLastRow",
         line({{16, "12"}}),
         Records{with(ex, {{"nav_int", text("Rc < 7.5 m")}})},
         {message()}},
        {"EmergencyEmptyIsUndefined",
         line({{13, ""}}),
         Records{with(ex, {{"emergency", text("Undefined")}})},
         {message()}},
        {"EmergencyGeneral",
         line({{13, "2"}}),
         Records{with(ex, {{"emergency", text("General emergency")}})},
         {message()}},
        {"EmergencyBeyondTable",
         line({{13, "8"}}),
         Records{with(ex, {{"emergency", text("Undefined")}})},
         {message()}},
        {"FlightStateBeyondTable",
         line({{3, "5"}}),
         Records{with(ex, {{"flight_state", text("Undefined")}})},
         {message()}},
        {"FlightStateOnGround",
         line({{3, " 1"}}),
         Records{with(ex, {{"flight_state", text("On ground")}})},
         {message()}},
        {"VelocityAccuracyBeyondTable",
         line({{19, "4"}}),
         Records{with(ex, {{"velo_acc", text("Unknown / no fix or AccVel ≥ 10 m/s")}})},
         {message()}},
        {"OtherTablesRowZero",
         line({{14, "-1"}, {15, "9"}, {17, "8"}, {18, "z"}}),
         Records{with(ex, {{"sil", text("Undefined or over 1E-3 per flight hour")},
                           {"da", text("Undefined/none")},
                           {"hor_pos_acc", text("Unknown / no fix or HFOM ≥ 0.5 NM")},
                           {"vert_pos_acc", text("Unknown / no fix or VFOM ≥ 150 m")}})},
         {message()}},
        {"LastRows",
         line({{14, "3"}, {15, "3"}, {17, "7"}, {18, "3"}, {19, "3"}}),
         Records{with(ex, {{"da", text("B")},
                           {"hor_pos_acc", text("HFOM < 3 m")},
                           {"vert_pos_acc", text("VFOM < 10 m")},
                           {"velo_acc", text("AccVel < 1 m/s")}})},
         {message()}},
        {"ReservedAsSent",
         line({{20, " r1 "}}),
         Records{with(ex, {{"reserved", text(" r1 ")}})},
         {message()}},
        {"TimestampEmptyStaysText",
         line({{2, ""}}),
         Records{with(ex, {{"timestamp", text("")}})},
         {message()}},
        {"UnreadableNumbersAreNull",
         line({{6, "N/A"}, {10, "-inf"}, {11, "q"}}),
         Records{with(ex, {{"alt", kNull}, {"sig_s", kNull}, {"sig_q", kNull}})},
         {message("3F1A2B", "None")}},
        {"AllCodesMissing",
         "#ADSLT:3F1A2B,1,,,47.25,8.5",
         Records{Record(TrafficSystem::Adsl, {{"unique_id", text("adsl_3F1A2B_1")},
                                              {"drone_id", text("3F1A2B")},
                                              {"drone_id_type", text("1")},
                                              {"timestamp", text("")},
                                              {"flight_state", text("Undefined")},
                                              {"lat", 47.25},
                                              {"lon", 8.5},
                                              {"alt", kNull},
                                              {"track", kNull},
                                              {"velh", kNull},
                                              {"velv", kNull},
                                              {"sig_s", kNull},
                                              {"sig_q", kNull},
                                              {"aircraft_category", kNull},
                                              {"emergency", text("Undefined")},
                                              {"sil", text("Undefined or over 1E-3 per flight hour")},
                                              {"da", text("Undefined/none")},
                                              {"nav_int", text("Undefined")},
                                              {"hor_pos_acc", text("Unknown / no fix or HFOM ≥ 0.5 NM")},
                                              {"vert_pos_acc", text("Unknown / no fix or VFOM ≥ 150 m")},
                                              {"velo_acc", text("Unknown / no fix or AccVel ≥ 10 m/s")},
                                              {"reserved", kNull},
                                              {"updated", kNow},
                                              {"icon", text("adsl_uav")},
                                              {"icon_guessed", true}})},
         {"Decoded ADS-L drone: ID=3F1A2B, Lat=47.25, Lon=8.5, Alt=None, Track=None"}},
        {"NoLatitude", line({{4, ""}}), Records{}, {}},
        {"UnreadableLongitude", line({{5, "8.5x"}}), Records{}, {}},
        {"EmptyId", line({{0, ""}}), std::nullopt, {}},
        {"NothingAfterPrefix", "#ADSLT:", std::nullopt, {}},
    };
}

class AdslCsvTest : public ::testing::TestWithParam<CsvCase> {};

TEST_P(AdslCsvTest, DecodesLineAndAnnouncesRecord) {
    testing::expectCsvCase(&parseLineCsvAdslTraffic, GetParam(), kNow);
}

// Case names such as Example also occur in the ADS-B table; they don't clash because the fixture's
// name is part of the full test name.
INSTANTIATE_TEST_SUITE_P(Lines, AdslCsvTest, ::testing::ValuesIn(csvCases()), testing::csvCaseName);

// ---- JSON objects ----

Record baseJson() {
    // The result for an object with just id, idType, lat and lon. idType keeps its JSON kind and
    // is the integer 1 here, where the CSV route gives text, and a missing timestamp is null
    // rather than empty text. Strings with ≥ are compared byte for byte, so the decoder's tables
    // must use the same encoding.
    return Record(TrafficSystem::Adsl, {{"src_station", text("GS9")},
                                        {"unique_id", text("adsl_3F1A2B_1")},
                                        {"drone_id", text("3F1A2B")},
                                        {"drone_id_type", std::int64_t{1}},
                                        {"timestamp", kNull},
                                        {"flight_state", text("Undefined")},
                                        {"lat", 47.25},
                                        {"lon", 8.5},
                                        {"alt", kNull},
                                        {"track", kNull},
                                        {"velh", kNull},
                                        {"velv", kNull},
                                        {"sig_s", kNull},
                                        {"sig_q", kNull},
                                        {"aircraft_category", kNull},
                                        {"emergency", text("Undefined")},
                                        {"sil", text("Undefined or over 1E-3 per flight hour")},
                                        {"da", text("Undefined/none")},
                                        {"nav_int", text("Undefined")},
                                        {"hor_pos_acc", text("Unknown / no fix or HFOM ≥ 0.5 NM")},
                                        {"vert_pos_acc", text("Unknown / no fix or VFOM ≥ 150 m")},
                                        {"velo_acc", text("Unknown / no fix or AccVel ≥ 10 m/s")},
                                        {"reserved", kNull},
                                        {"updated", kNow},
                                        {"icon", text("adsl_uav")},
                                        {"icon_guessed", true}});
}

struct JsonCase {
    const char* name;
    const char* json;
    // nullopt means the decoder returns an empty list; a missing id and a missing position are not
    // told apart here.
    std::optional<Record> expected;
    std::string message;
};

void PrintTo(const JsonCase& c, std::ostream* os) {
    *os << c.json;
}

// Shared by the cases that change neither the id's text nor altitude or track, because codes,
// category and id type don't appear in the message.
const char* kBaseMessage =
    "Decoded ADS-L drone: ID=3F1A2B, Lat=47.25, Lon=8.5, Alt=None, Track=None, Station=GS9";

std::vector<JsonCase> jsonCases() {
    // The key uses the printed form of both parts: a missing idType gives adsl_3F1A2B_None, and id
    // 4660 with idType 2.0 gives adsl_4660_2.0. A numeric id is therefore accepted and stored as a
    // number.
    const Record base = baseJson();
    // The category depends on the JSON type. The number 3.9 is cut to 3, Light Rotorcraft, whereas
    // the CSV text "3.9" falls back to row 0. false counts as a sent 0, so icon_guessed is false,
    // but null and blank text count as not sent. For the other codes, an unreadable text or even
    // an array gives the same result as a missing field and does not abandon the object.
    return {
        {"Minimal", R"({"id":"3F1A2B","idType":1,"lat":47.25,"lon":8.5})", base, kBaseMessage},
        {"AllFields",
         R"({"id":"3F1A2B","idType":"1","timestamp":1700000000,"flightState":2,"lat":47.25,"lon":8.5,"alt":1200,)"
         R"("track":90.5,"hVelo":25,"vVelo":-1.5,"sigStr":-80,"sigQ":7,"ecat":4,"emergency":2,"sil":3,"da":2,)"
         R"("navInt":10,"horAcc":6,"verAcc":2,"velAcc":2,"reserved":"r"})",
         with(base, {{"drone_id_type", text("1")},
                     {"timestamp", std::int64_t{1700000000}},
                     {"flight_state", text("Airborne")},
                     {"alt", std::int64_t{1200}},
                     {"track", 90.5},
                     {"velh", std::int64_t{25}},
                     {"velv", -1.5},
                     {"sig_s", std::int64_t{-80}},
                     {"sig_q", std::int64_t{7}},
                     {"aircraft_category", text("Glider / sailplane")},
                     {"emergency", text("General emergency")},
                     {"sil", text("below 1E-7 per flight hour")},
                     {"da", text("C")},
                     {"nav_int", text("Rc < 75 m")},
                     {"hor_pos_acc", text("HFOM < 10 m")},
                     {"vert_pos_acc", text("VFOM < 45 m")},
                     {"velo_acc", text("AccVel < 3 m/s")},
                     {"reserved", text("r")},
                     {"icon", text("adsl_glider")},
                     {"icon_guessed", false}}),
         "Decoded ADS-L drone: ID=3F1A2B, Lat=47.25, Lon=8.5, Alt=1200, Track=90.5, Station=GS9"},
        {"NoIdTypeGivesNoneInKey", R"({"id":"3F1A2B","lat":47.25,"lon":8.5})",
         with(base, {{"unique_id", text("adsl_3F1A2B_None")}, {"drone_id_type", kNull}}), kBaseMessage},
        {"NumericIdInDisplayText", R"({"id":4660,"idType":2.0,"lat":47.25,"lon":8.5})",
         with(base, {{"unique_id", text("adsl_4660_2.0")},
                     {"drone_id", std::int64_t{4660}},
                     {"drone_id_type", 2.0}}),
         "Decoded ADS-L drone: ID=4660, Lat=47.25, Lon=8.5, Alt=None, Track=None, Station=GS9"},
        {"CategoryNumberCutTowardZero", R"({"id":"3F1A2B","idType":1,"lat":47.25,"lon":8.5,"ecat":3.9})",
         with(base, {{"aircraft_category", text("Light Rotorcraft")},
                     {"icon", text("adsl_helicopter")},
                     {"icon_guessed", false}}),
         kBaseMessage},
        {"CategoryBlankTextNotSent", R"({"id":"3F1A2B","idType":1,"lat":47.25,"lon":8.5,"ecat":" "})", base,
         kBaseMessage},
        {"CategoryNullNotSent", R"({"id":"3F1A2B","idType":1,"lat":47.25,"lon":8.5,"ecat":null})", base,
         kBaseMessage},
        {"CategoryFalseIsSentAsZero", R"({"id":"3F1A2B","idType":1,"lat":47.25,"lon":8.5,"ecat":false})",
         with(base, {{"aircraft_category", text("No emitter category information available")},
                     {"icon_guessed", false}}),
         kBaseMessage},
        {"CategoryBeyondTable", R"({"id":"3F1A2B","idType":1,"lat":47.25,"lon":8.5,"ecat":40})",
         with(base, {{"aircraft_category", text("Reserved 40")}, {"icon_guessed", false}}), kBaseMessage},
        {"CodesAsText", R"({"id":"3F1A2B","idType":1,"lat":47.25,"lon":8.5,"navInt":"13","emergency":" 1"})",
         with(base, {{"nav_int", text("Reserved 13")}, {"emergency", text("No emergency")}}), kBaseMessage},
        {"UnreadableCodes", R"({"id":"3F1A2B","idType":1,"lat":47.25,"lon":8.5,"sil":"high","velAcc":[1]})",
         base, kBaseMessage},
        {"NoId", R"({"idType":1,"lat":47.25,"lon":8.5})", std::nullopt, ""},
        {"EmptyId", R"({"id":"","idType":1,"lat":47.25,"lon":8.5})", std::nullopt, ""},
        {"NullId", R"({"id":null,"lat":47.25,"lon":8.5})", std::nullopt, ""},
        {"NoLongitude", R"({"id":"3F1A2B","lat":47.25})", std::nullopt, ""},
    };
}

class AdslJsonTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(AdslJsonTest, DecodesObjectAndAnnouncesRecord) {
    const auto& c = GetParam();
    // Opens the traffic log for this scope and has to come before the decoder call, or the message
    // checked below would be missing.
    TrafficLogCapture log;
    Records got = parseLineJsonAdslTraffic(nlohmann::json::parse(c.json), "GS9", kNow);
    if (!c.expected) {
        EXPECT_TRUE(got.empty());
        // An object that gives no record must not be announced either.
        EXPECT_TRUE(log.messages().empty());
        return;
    }
    // Ends the test if the count is wrong, so got[0] is not read from an empty list.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], *c.expected);
    // The whole list is compared, so an extra message fails the case too.
    EXPECT_EQ(log.messages(), std::vector<std::string>{c.message});
}

INSTANTIATE_TEST_SUITE_P(Objects, AdslJsonTest, ::testing::ValuesIn(jsonCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- popup ----

const char* kPopupTail =
    "<b>Alt [m]: </b>1200.0<br><b>Track: </b>90.0<br><b>Ground speed [m/s]: </b>25.0<br>"
    "<b>Vertical rate [m/s]: </b>-1.5<br><b>Signal strength: </b>-80.0<br><b>Signal quality: </b>7.0<br>"
    "<b>Timestamp [s]: </b>1700000000<br><b>SIL: </b>below 1E-7 per flight hour<br><b>DA: </b>C<br>"
    "<b>Navigation Integrity: </b>Rc &lt; 75 m<br><b>Horizontal Position Accuracy: </b>HFOM &lt; 10 m<br>"
    "<b>Vertical Position Accuracy: </b>VFOM &lt; 45 m<br><b>Velocity Accuracy: </b>AccVel &lt; 3 m/s<br>";

struct PopupCase {
    const char* name;
    // Holds a finished record, so the input is decoded while the cases are being registered and
    // the test body just builds the popup.
    Record record;
    std::string html;
};

// Printing the name keeps a failure short, since the full record and its HTML would bury the
// difference.
void PrintTo(const PopupCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<PopupCase> popupCases() {
    // Turns field changes into the record a popup would get. The changes must leave the identifier
    // and position readable, because the optional is dereferenced and front() taken without a
    // check.
    auto csv = [](std::initializer_list<std::pair<std::size_t, const char*>> changes) {
        return withoutNulls(parseLineCsvAdslTraffic(line(changes), kNow)->front());
    };
    // Combines inputs the CSV route cannot give: latitude as text, longitude as an integer and a
    // reserved value of 0. The id in angle brackets checks that markup is shown as text.
    Record json =
        withoutNulls(parseLineJsonAdslTraffic(
                         nlohmann::json::parse(
                             R"({"id":"<X>","idType":1,"lat":"47.25","lon":8,"emergency":6,"reserved":0})"),
                         "GS9", kNow)
                         .front());
    // Coordinates that are numbers get seven decimals, so 8 becomes 8.0000000, while the text
    // "47.25" is shown unchanged. Lines without a value keep their label, Source included, which
    // the ADS-B popup drops. The emergency line is the exception: it is left out for No emergency
    // and shown in bold for other texts, Undefined among them. The std::string around the first
    // literal is needed because two char pointers cannot be added to kPopupTail.
    return {
        {"NoEmergencyAndNoStation", csv({}),
         std::string("<b>Source: </b><br><b>ID: </b>3F1A2B<br><b>ID type: </b>1<br>"
                     "<b>Category: </b>Glider / sailplane<br><b>Flight state: </b>Airborne<br>"
                     "<b>Lat: </b>47.2500000<br><b>Lon: </b>8.5000000<br>") +
             kPopupTail + "<b>Reserved: </b><br>"},
        {"UndefinedEmergencyIsShownBold", csv({{13, ""}, {12, ""}, {20, "rv"}}),
         std::string("<b>Source: </b><br><b>ID: </b>3F1A2B<br><b>ID type: </b>1<br>"
                     "<b>Category: </b><br><b>Flight state: </b>Airborne<br>"
                     "<b>Emergency: </b><b>Undefined</b><br>"
                     "<b>Lat: </b>47.2500000<br><b>Lon: </b>8.5000000<br>") +
             kPopupTail + "<b>Reserved: </b>rv<br>"},
        {"JsonWithStationTextLatitudeAndMarkupId", json,
         "<b>Source: </b>GS9<br><b>ID: </b>&lt;X&gt;<br><b>ID type: </b>1<br>"
         "<b>Category: </b><br><b>Flight state: </b>Undefined<br>"
         "<b>Emergency: </b><b>Downed aircraft</b><br>"
         "<b>Lat: </b>47.25<br><b>Lon: </b>8.0000000<br>"
         "<b>Alt [m]: </b><br><b>Track: </b><br><b>Ground speed [m/s]: </b><br>"
         "<b>Vertical rate [m/s]: </b><br><b>Signal strength: </b><br><b>Signal quality: </b><br>"
         "<b>Timestamp [s]: </b><br><b>SIL: </b>Undefined or over 1E-3 per flight hour<br>"
         "<b>DA: </b>Undefined/none<br><b>Navigation Integrity: </b>Undefined<br>"
         "<b>Horizontal Position Accuracy: </b>Unknown / no fix or HFOM ≥ 0.5 NM<br>"
         "<b>Vertical Position Accuracy: </b>Unknown / no fix or VFOM ≥ 150 m<br>"
         "<b>Velocity Accuracy: </b>Unknown / no fix or AccVel ≥ 10 m/s<br><b>Reserved: </b>0<br>"},
    };
}

class AdslPopupTest : public ::testing::TestWithParam<PopupCase> {};

TEST_P(AdslPopupTest, WritesEveryLineInOrder) {
    // The comparison is exact, so a changed label, unit or line order in the popup has to be
    // followed in the cases and in kPopupTail.
    EXPECT_EQ(buildPopupAdsl(GetParam().record), GetParam().html);
}

INSTANTIATE_TEST_SUITE_P(Records, AdslPopupTest, ::testing::ValuesIn(popupCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvelo
