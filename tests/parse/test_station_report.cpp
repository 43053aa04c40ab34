/*
 * Feeds JSON station reports to parseLinesJson and compares both the records and the messages
 * logged meanwhile. One table holds reports that decode or quietly give nothing, the other holds
 * reports whose values are of the wrong kind and make the decoder throw DecodeError. The last test
 * turns station records, some built by hand and one decoded from text, into popup HTML. A change
 * to field names, number kinds or log wording in the decoder therefore shows up here as a plain
 * mismatch.
 */
#include <gtest/gtest.h>

#include "decoder_test_support.h"
#include "parse/decoders.h"

namespace tarvelo {
namespace {

using namespace std::string_literals;
using testing::TrafficLogCapture;

// The decoder gets this as the current time, so the expected "updated" fields can be exact.
constexpr std::int64_t kNow = 1'700'000'123;

// One row of the table. The name ends up in the GoogleTest test name, so it must be unique and
// hold only letters, digits and underscores.
struct StationCase {
    const char* name;
    const char* text;
    // Compared as a whole. An empty list means the text gives no record and also does not throw,
    // unlike the texts of StationReportFailureTest.
    Records expected;
    // Compared as a whole too, so an empty list demands that the capture saw no message: a report
    // that gives nothing must not be announced as decoded.
    std::vector<std::string> messages;
};

class StationReportTest : public ::testing::TestWithParam<StationCase> {};

// The capture has to exist before the parse and be read after it, or the messages of the decode
// would be missed.
TEST_P(StationReportTest, DecodesStationReports) {
    TrafficLogCapture log;
    EXPECT_EQ(parseLinesJson(GetParam().text, kNow), GetParam().expected);
    EXPECT_EQ(log.messages(), GetParam().messages);
}

// The record expected when a station has no GNSS fix. Position is 0.0/0.0 whatever the report
// says: in NoFixForcesZeroZero the text gives 52.5 and 13.4, and both are dropped. For "GS7" the
// unique_id is "gsGS7" while self_id stays "GS7".
Record noFix(const std::string& name) {
    return Record(TrafficSystem::Station, {{"unique_id", "gs" + name},
                                           {"self_id", name},
                                           {"lat", 0.0},
                                           {"lon", 0.0},
                                           {"updated", kNow},
                                           {"icon", "groundstation"s}});
}

// JSON number kinds survive decoding: 52.5 is expected as a double, 13 as an int64. A fix may be
// true or 1, while the text "1" counts as no fix. The number 1.0 counts as a fix as well: with a
// null lon it gives nothing, where no fix would have given the 0/0 record. Inside StationParams a
// "sensor" object beats "gnss", and the separate sensors only add fields to the position record.
// Power changes form: 2500 becomes the text "2.50", a division by 1000 kept to two decimals.
INSTANTIATE_TEST_SUITE_P(
    Reports, StationReportTest,
    ::testing::Values(
        StationCase{"NoFixForcesZeroZero",
                    R"({"ver": 1, "src": "GS7", "gnss": {"fix": 0, "lat": 52.5, "lon": 13.4}})",
                    {noFix("GS7")},
                    {"Decoded groundstation: src=GS7, no GNSS fix, Lat/Lon forced to 0,0"}},
        StationCase{"FixGivenAsTextIsNoFix",
                    R"({"ver": 1, "src": "GS7", "gnss": {"fix": "1", "lat": 5}})",
                    {noFix("GS7")},
                    {"Decoded groundstation: src=GS7, no GNSS fix, Lat/Lon forced to 0,0"}},
        StationCase{"FixWithPosition",
                    R"({"ver": 1, "src": "GS7", "gnss": {"fix": true, "lat": 52.5, "lon": 13}})",
                    {Record(TrafficSystem::Station, {{"unique_id", "gsGS7"s},
                                                     {"self_id", "GS7"s},
                                                     {"lat", 52.5},
                                                     {"lon", std::int64_t{13}},
                                                     {"updated", kNow},
                                                     {"icon", "groundstation"s}})},
                    {"Decoded groundstation: src=GS7, Lat=52.5, Lon=13"}},
        StationCase{"FixWithoutLatGivesNothing",
                    R"({"ver": 1, "src": "GS7", "gnss": {"fix": 1, "lon": 13}})",
                    {},
                    {}},
        StationCase{"FixWithNullLonGivesNothing",
                    R"({"ver": 1, "src": "GS7", "gnss": {"fix": 1.0, "lat": 1, "lon": null}})",
                    {},
                    {}},
        StationCase{"Sensor",
                    R"({"ver": 1, "src": "GS7", "sensor": {"temp": 21.5, "humidity": 40}})",
                    {Record(TrafficSystem::Station, {{"unique_id", "gsGS7"s},
                                                     {"self_id", "GS7"s},
                                                     {"TemperatureHum", 21.5},
                                                     {"Humidity", std::int64_t{40}},
                                                     {"updated", kNow},
                                                     {"icon", "groundstation"s}})},
                    {"Decoded groundstation: src=GS7, Humidity=40, Temperature=21.5"}},
        StationCase{"SensorWithoutHumidity", R"({"ver": 1, "src": "GS7", "sensor": {"temp": 21.5}})", {}, {}},
        StationCase{"NoSourceGivesNothing", R"({"ver": 1, "gnss": {"fix": 0}})", {}, {}},
        StationCase{"EmptySourceGivesNothing",
                    R"({"ver": 1, "src": "", "sensor": {"temp": 1, "humidity": 2}})",
                    {},
                    {}},
        StationCase{"ParamsSensorWinsOverGnss",
                    R"({"ver": 1, "src": "S", "StationParams": {"gnss": {"fix": 1, "lat": 1, "lon": 2},)"
                    R"("sensor": {"temp": 3.5, "humidity": 4.5}}})",
                    {Record(TrafficSystem::Station, {{"unique_id", "gsS"s},
                                                     {"self_id", "S"s},
                                                     {"TemperatureHum", 3.5},
                                                     {"Humidity", 4.5},
                                                     {"updated", kNow},
                                                     {"icon", "groundstation"s}})},
                    {"Decoded groundstation: src=S, Humidity=4.5, Temperature=3.5"}},
        StationCase{"ParamsGnssWithEverySensor",
                    R"({"ver": 1, "src": "S", "StationParams": {"gnss": {"fix": 1, "lat": 1.5, "lon": 2.5},)"
                    R"("PowerSensor": {"Power": 2500, "BusVoltage": 12.1},)"
                    R"("HumiditySensor": {"Temperature": 20.5, "Humidity": 55},)"
                    R"("PressureSensor": {"Temperature": 19.5, "Pressure": 1013.2}}})",
                    {Record(TrafficSystem::Station, {{"unique_id", "gsS"s},
                                                     {"self_id", "S"s},
                                                     {"lat", 1.5},
                                                     {"lon", 2.5},
                                                     {"updated", kNow},
                                                     {"icon", "groundstation"s},
                                                     {"Power", "2.50"s},
                                                     {"BusVoltage", 12.1},
                                                     {"TemperatureHum", 20.5},
                                                     {"Humidity", std::int64_t{55}},
                                                     {"TemperaturePre", 19.5},
                                                     {"Pressure", 1013.2}})},
                    {"Decoded groundstation: src=S, Lat=1.5, Lon=2.5"}},
        StationCase{
            "ParamsNoFixStillGetsParameters",
            R"({"ver": 1, "src": "S", "StationParams": {"gnss": {}, "PowerSensor": {"Power": 1234.5},)"
            R"("HumiditySensor": {}, "PressureSensor": null}})",
            {[] {
                // An empty gnss object has no "fix" and so counts as no fix. The empty
                // HumiditySensor and the null PressureSensor add no fields and raise no error. The
                // lambda is called on the spot because the table needs a finished Record as a
                // value.
                Record r = noFix("S");
                // 1234.5 / 1000 is 1.2345, which two decimals cut to "1.23". The field is a
                // string, not a number.
                r.set("Power", "1.23"s);
                return r;
            }()},
            {"Decoded groundstation: src=S, no GNSS fix, Lat/Lon forced to 0,0"}},
        StationCase{"ParamsWithNullValuesSkipsThem",
                    R"({"ver": 1, "src": "S", "StationParams": {"gnss": {"fix": 0},)"
                    R"("PowerSensor": {"Power": null, "BusVoltage": 5}, "PressureSensor": ""}})",
                    {[] {
                        // A null value drops only its own field: Power is missing from the record,
                        // but BusVoltage from the same sensor is kept.
                        Record r = noFix("S");
                        // Written as 5 in the JSON, so an integer is expected here, whereas 12.1
                        // in the case with every sensor is a double.
                        r.set("BusVoltage", std::int64_t{5});
                        return r;
                    }()},
                    {"Decoded groundstation: src=S, no GNSS fix, Lat/Lon forced to 0,0"}},
        StationCase{"ParamsWithoutGnssOrSensor",
                    R"({"ver": 1, "src": "S", "StationParams": {"PowerSensor": {}}})",
                    {},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The parameter is just the bad line. No name generator is given below, so GoogleTest numbers
// these cases by position and a new text in the middle shifts the numbers after it.
class StationReportFailureTest : public ::testing::TestWithParam<const char*> {};

// The good line would give a no-fix record by itself. Joined to the bad one by a newline, both go
// through a single parseLinesJson call, and its exception leaves no result to return.
TEST_P(StationReportFailureTest, AbandonsTheWholeText) {
    // A good report in front of the bad one is lost with it.
    std::string text = std::string(R"({"ver": 1, "src": "OK", "gnss": {"fix": 0}})") + "\n" + GetParam();
    // Only DecodeError passes; an exception of another type fails the test just as no exception
    // does.
    EXPECT_THROW(parseLinesJson(text, kNow), DecodeError);
}

// The line between "nothing" and "error" is fine, and these texts mark the error side. A missing
// src gives nothing, but the number 7 as src throws. A null PressureSensor is skipped, but a null
// top-level gnss throws. A fix given as text reads as no fix, but Power given as the text "2"
// throws.
INSTANTIATE_TEST_SUITE_P(
    WrongKinds, StationReportFailureTest,
    ::testing::Values(
        R"({"ver": 1, "src": "S", "gnss": [1]})", R"({"ver": 1, "src": "S", "gnss": null})",
        R"({"ver": 1, "src": "S", "sensor": "warm"})", R"({"ver": 1, "src": 7, "gnss": {"fix": 0}})",
        R"({"ver": 1, "src": "S", "StationParams": 3})",
        R"({"ver": 1, "src": "S", "StationParams": {"gnss": 1}})",
        R"({"ver": 1, "src": "S", "StationParams": {"sensor": [1]}})",
        R"({"ver": 1, "src": "S", "StationParams": {"gnss": {"fix": 0}, "PowerSensor": 5}})",
        R"({"ver": 1, "src": "S", "StationParams": {"gnss": {"fix": 0}, "PowerSensor": {"Power": "2"}}})",
        R"({"ver": 1, "src": "S", "StationParams": {"gnss": {"fix": 0}, "HumiditySensor": [1]}})"));

// The ID, Lat and Lon rows appear in all three popups, even without a position. The other rows
// appear only when the record has the field.
TEST(StationPopupTest, ShowsOnlyWhatTheStationReported) {
    // The angle brackets in self_id check that the popup escapes HTML: "S<1>" must come out as
    // "S&lt;1&gt;". A zero coordinate must read "0.0", not "0" or blank.
    Record minimal{{"unique_id", "gsS"s}, {"self_id", "S<1>"s}, {"lat", 0.0}, {"lon", 0.0}};
    EXPECT_EQ(buildPopupStation(minimal), "<b>ID: </b>S&lt;1&gt;<br><b>Lat: </b>0.0<br><b>Lon: </b>0.0<br>");

    // Same text as the case ParamsGnssWithEverySensor, so the popup is built from the decoder's
    // own field names and value kinds, not from a copy made by hand.
    Records all = parseLinesJson(
        R"({"ver": 1, "src": "S", "StationParams": {"gnss": {"fix": 1, "lat": 1.5, "lon": 2.5},)"
        R"("PowerSensor": {"Power": 2500, "BusVoltage": 12.1},)"
        R"("HumiditySensor": {"Temperature": 20.5, "Humidity": 55},)"
        R"("PressureSensor": {"Temperature": 19.5, "Pressure": 1013.2}}})",
        kNow);
    // ASSERT rather than EXPECT, since all[0] below must not be touched when the list is empty.
    ASSERT_EQ(all.size(), 1u);
    // The popup has its own row order: voltage comes before power although the report lists Power
    // first. The two temperatures stay apart because the decoder stores them as TemperatureHum and
    // TemperaturePre.
    EXPECT_EQ(buildPopupStation(all[0]),
              "<b>ID: </b>S<br><b>Lat: </b>1.5<br><b>Lon: </b>2.5<br>"
              "<b>Voltage [V]: </b>12.1<br>"
              "<b>Power [W]: </b>2.50<br>"
              "<b>Humidity [%]: </b>55<br>"
              "<b>Pressure [hPa]: </b>1013.2<br>"
              "<b>Temperature (humidity sensor) [C]: </b>20.5<br>"
              "<b>Temperature (pressure sensor) [C]: </b>19.5<br>");

    // Without lat and lon the two rows keep their labels and have empty values.
    Record sensorOnly{{"unique_id", "gsS"s}, {"self_id", "S"s}, {"Humidity", std::int64_t{40}}};
    EXPECT_EQ(buildPopupStation(sensorOnly),
              "<b>ID: </b>S<br><b>Lat: </b><br><b>Lon: </b><br><b>Humidity [%]: </b>40<br>");
}

}  // namespace
}  // namespace tarvelo
