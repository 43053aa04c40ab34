/*
 * Checks how Remote ID traffic, as CSV lines and as JSON objects, becomes drone and operator
 * records, and the popup text made from such records. Table cases generally start from one
 * complete frame, baseFields() or baseJson(), change a few fields, and expect a baseline record
 * altered in the matching places. The CSV cases hand the decoder over directly and also list the
 * expected traffic messages; the position cases go through parseLine and look at messages and
 * coordinates. The popup tests build their records by hand and call no decoder.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "decoder_test_support.h"
#include "parse/decoders.h"
#include "parse/object_statistics.h"

namespace tarvelo {
namespace {

using namespace std::string_literals;
using testing::CsvCase;
using testing::csvLine;

// Receive time handed to the decoders, which must come back as "updated". The frame's own time,
// 1700000000, goes to "timestamp"; the two differ by 123 seconds, so mixing them up fails the
// comparison.
constexpr std::int64_t kNow = 1'700'000'123;

// One Remote ID frame as a receiver sends it; tests change single fields.
std::vector<std::string> baseFields() {
    // The values stand in the order of the line, and the Field constants are positions in this
    // list. Both operator coordinates are empty, which is why the unchanged frame gives a drone
    // record and no operator record although it carries an operator id.
    return {"1581F5FJC23",
            "1",
            "2",
            "52.5",
            "13.25",
            "50",
            "100.5",
            "110",
            "90",
            "5.5",
            "-1",
            "2",
            "FIN87astrdge12k8",
            "0",
            "",
            "",
            "1",
            "1700000000",
            "-70",
            "0",
            "Survey",
            "15",
            "60:60:1F:AA:BB:CC",
            "6",
            "0"};
}
// Positions in baseFields() of the fields that cases change; a value inserted or moved there must
// be followed here. The enum is unscoped so that line() can use an enumerator directly as a vector
// index.
enum Field {
    Id = 0,
    IdType = 1,
    UasType = 2,
    Lat = 3,
    Lon = 4,
    Status = 11,
    OpLat = 14,
    OpLon = 15,
    Times = 17,
    SelfIdType = 19,
    SelfId = 20,
    Ftype = 21,
    Mac = 22
};

// The prefix is passed with its hash sign and colon, as "#B4:", whereas the record helpers take
// the bare "B4" that ends up in frame_prefix.
std::string line(const std::string& prefix,
                 std::initializer_list<std::pair<Field, std::string>> changes = {}) {
    auto f = baseFields();
    // The index is not checked, so it must stay below the 25 values of the base frame. Changes are
    // applied in order, and a field given twice keeps its last value.
    for (const auto& [i, v] : changes) f[i] = v;
    return csvLine(prefix, f);
}

// The drone record of baseFields() up to and including drone_identity.
Record baseDrone(const std::string& framePrefix, TextList identity) {
    // Measurements are expected as doubles, so the text "50" becomes 50.0, while the status flag
    // and the time stay text. Codes become names from tables: drone type 2, self id type 0 and
    // frame type 15 give the three descriptions here. The keys that depend on the id type,
    // unique_id and the drone_id_ ones, are left for the caller to add.
    return Record(TrafficSystem::RemoteId, {{"drone_type", "Helicopter or Multirotor"s},
                                            {"drone_mac", "60:60:1F:AA:BB:CC"s},
                                            {"lat", 52.5},
                                            {"lon", 13.25},
                                            {"height", 50.0},
                                            {"alt_baro", 100.5},
                                            {"alt_geo", 110.0},
                                            {"track", 90.0},
                                            {"velh", 5.5},
                                            {"velv", -1.0},
                                            {"status_flag", "2"s},
                                            {"timestamp", "1700000000"s},
                                            {"rssi", -70.0},
                                            {"self_id_type", "Text Description."s},
                                            {"self_id", "Survey"s},
                                            {"frame_type", "Packed all in one"s},
                                            {"frame_prefix", framePrefix},
                                            {"updated", kNow},
                                            {"icon", "drone"s},
                                            {"drone_identity", std::move(identity)}});
}
// The record is taken by value, so the baseline handed in stays as it was. A change to Value{}
// asks for a null under the key; cases that expect a key to be gone call erase() instead.
Record with(Record r, std::initializer_list<Record::Entry> changes) {
    for (const auto& [k, v] : changes) r.set(k, v);
    return r;
}
// Of the id types tested, only type 1, the serial number, also gives a unique_id. The cases for
// types 2, 3, 4 and 7 expect their own drone_id_ key without one.
Record serialDrone(const std::string& prefix = "B4") {
    return with(baseDrone(prefix, {"serial:1581F5FJC23"}),
                {{"drone_id_serial", "1581F5FJC23"s}, {"unique_id", "1581F5FJC23"s}});
}
// unique_id is the word "operator" joined to the drone's MAC, so without a MAC there is no
// operator record. The track is the integer 0 even though the frame's own track is 90. Both
// coordinates are parameters because an operator whose position is half readable is still
// expected, with null for both.
Record operatorRecord(Value lat, Value lon) {
    return Record(TrafficSystem::Operator, {{"unique_id", "operator60:60:1F:AA:BB:CC"s},
                                            {"operator_of", "60:60:1F:AA:BB:CC"s},
                                            {"operator_id", "FIN87astrdge12k8"s},
                                            {"operator_id_type", "0"s},
                                            {"lat", std::move(lat)},
                                            {"lon", std::move(lon)},
                                            {"loc_type", "1"s},
                                            {"track", std::int64_t{0}},
                                            {"updated", kNow},
                                            {"icon", "doperator"s}});
}

// The decoder always returns a list, so every case expects one.
class RemoteIdCsvTest : public ::testing::TestWithParam<CsvCase> {};

// The cases fix how codes are read. The id type is trimmed, so " 3 " is still type 3, but the
// frame type is not: " 1" gives "other( 1)" where "1" gives "Location". A drone type that is
// unreadable or outside the table gives the text "None", while an empty field gives a null. Self
// id type 300 gives an empty text, and a blank one a null.
TEST_P(RemoteIdCsvTest, DecodesRecordsAndAnnouncesEach) {
    ASSERT_TRUE(GetParam().expected.has_value()) << GetParam().name;
    // The decoder is handed over directly, so these cases do not depend on parseLine choosing it
    // from the prefix.
    testing::expectCsvCase(&parseLineCsvRemoteId, GetParam(), kNow);
}

// The message prints the id without its type when the type is 1, 2, 3, empty or "None", so those
// cases share this text. For type 7 the type is added after the id, and that case spells out its
// own message.
const std::string kSerialMsg = "Decoded drone: ID=1581F5FJC23, MAC=60:60:1F:AA:BB:CC, Lat=52.5, Lon=13.25";

// An empty drone latitude makes no drone record, but "N/A" or a single blank counts as sent and
// makes one with lat and lon both null; the message still prints the readable longitude, 13.25.
// The operator position works alike: latitude 52.51 with longitude "x" gives a record holding
// neither. A MAC of two blanks counts as none, which leaves drone_mac null and drops the operator
// record. When a frame gives both records the drone comes first, and the messages follow the same
// order.
INSTANTIATE_TEST_SUITE_P(
    Lines, RemoteIdCsvTest,
    ::testing::Values(
        CsvCase{"SerialNumber", line("#B4:"), Records{serialDrone()}, {kSerialMsg}},
        CsvCase{"CaaIdHasNoUniqueId",
                line("#B4:", {{IdType, "2"}}),
                Records{with(baseDrone("B4", {"caa:1581F5FJC23"}), {{"drone_id_caa", "1581F5FJC23"s}})},
                {kSerialMsg}},
        CsvCase{"UtmId",
                line("#B5:", {{IdType, " 3 "}}),
                Records{with(baseDrone("B5", {"uuid:1581F5FJC23"}), {{"drone_id_uuid", "1581F5FJC23"s}})},
                {kSerialMsg}},
        CsvCase{"SessionId",
                line("#B5:", {{IdType, "4"}, {Id, "  S-1  "}}),
                Records{with(baseDrone("B5", {"session:S-1"}), {{"drone_id_session", "S-1"s}})},
                {"Decoded drone: ID=S-1, MAC=60:60:1F:AA:BB:CC, Lat=52.5, Lon=13.25"}},
        CsvCase{"OtherTypeNamesTheType",
                line("#B4:", {{IdType, "7"}}),
                Records{with(baseDrone("B4", {"other:7:1581F5FJC23"}),
                             {{"drone_id_other", "1581F5FJC23 of type 7"s}})},
                {"Decoded drone: ID=1581F5FJC23 of type 7, MAC=60:60:1F:AA:BB:CC, Lat=52.5, Lon=13.25"}},
        CsvCase{"EmptyTypeGivesTwoColons",
                line("#B4:", {{IdType, ""}}),
                Records{with(baseDrone("B4", {"other::1581F5FJC23"}), {{"drone_id_other", "1581F5FJC23"s}})},
                {kSerialMsg}},
        CsvCase{
            "TypeTextNoneIsLikeEmpty",
            line("#B4:", {{IdType, "None"}}),
            Records{with(baseDrone("B4", {"other:None:1581F5FJC23"}), {{"drone_id_other", "1581F5FJC23"s}})},
            {kSerialMsg}},
        CsvCase{"NoIdGivesEmptyIdentityAndQuestionMark",
                line("#B4:", {{Id, "   "}}),
                Records{baseDrone("B4", {})},
                {"Decoded drone: ID=?, MAC=60:60:1F:AA:BB:CC, Lat=52.5, Lon=13.25"}},
        CsvCase{"WifiNan", line("#WN:"), Records{serialDrone("WN")}, {kSerialMsg}},
        CsvCase{"WifiBeacon", line("#WB:"), Records{serialDrone("WB")}, {kSerialMsg}},
        CsvCase{"OperatorAloneWhenNoDronePosition",
                line("#B4:", {{Lat, ""}, {OpLat, "52.51"}, {OpLon, "13.26"}}),
                Records{operatorRecord(52.51, 13.26)},
                {"Decoded operator of drone MAC=60:60:1F:AA:BB:CC operator: ID=FIN87astrdge12k8, Lat=52.51, "
                 "Lon=13.26"}},
        CsvCase{"DroneThenOperator",
                line("#B4:", {{OpLat, "52.51"}, {OpLon, "x"}}),
                Records{serialDrone(), operatorRecord(Value{}, Value{})},
                {kSerialMsg,
                 "Decoded operator of drone MAC=60:60:1F:AA:BB:CC operator: ID=FIN87astrdge12k8, Lat=52.51, "
                 "Lon=None"}},
        CsvCase{"NoOperatorWithoutMac",
                line("#B4:", {{OpLat, "52.51"}, {OpLon, "13.26"}, {Mac, "  "}}),
                Records{with(serialDrone(), {{"drone_mac", Value{}}})},
                {"Decoded drone: ID=1581F5FJC23, MAC=None, Lat=52.5, Lon=13.25"}},
        CsvCase{"UnreadableLatStillMakesDrone",
                line("#B4:", {{Lat, "N/A"}}),
                Records{with(serialDrone(), {{"lat", Value{}}, {"lon", Value{}}})},
                {"Decoded drone: ID=1581F5FJC23, MAC=60:60:1F:AA:BB:CC, Lat=None, Lon=13.25"}},
        CsvCase{"BlankLatCountsAsSent",
                line("#B4:", {{Lat, " "}}),
                Records{with(serialDrone(), {{"lat", Value{}}, {"lon", Value{}}})},
                {"Decoded drone: ID=1581F5FJC23, MAC=60:60:1F:AA:BB:CC, Lat=None, Lon=13.25"}},
        CsvCase{"CodesOutsideTheTables",
                line("#B4:", {{UasType, "20"}, {SelfIdType, "300"}, {Ftype, "2"}}),
                Records{with(serialDrone(),
                             {{"drone_type", "None"s}, {"self_id_type", ""s}, {"frame_type", "other(2)"s}})},
                {kSerialMsg}},
        CsvCase{"EmergencySelfIdAndLocationFrame",
                line("#B4:", {{SelfIdType, "3"}, {Ftype, "1"}, {UasType, "x"}}),
                Records{with(serialDrone(), {{"drone_type", "None"s},
                                             {"self_id_type", "emergency 3"s},
                                             {"frame_type", "Location"s}})},
                {kSerialMsg}},
        CsvCase{
            "PrivateSelfIdTypeAndUntrimmedFrameKind",
            line("#B4:", {{SelfIdType, "201"}, {Ftype, " 1"}}),
            Records{with(serialDrone(), {{"self_id_type", "privat use 201"s}, {"frame_type", "other( 1)"s}})},
            {kSerialMsg}},
        CsvCase{"SelfIdTypeRowsAndEdges",
                line("#B4:", {{SelfIdType, "2"}, {UasType, "15"}, {Ftype, "5"}}),
                Records{with(serialDrone(), {{"drone_type", "Other"s},
                                             {"self_id_type", "Extended Status Description"s},
                                             {"frame_type", "Operator ID"s}})},
                {kSerialMsg}},
        CsvCase{
            "EmptyCodesAndTextsAreNull",
            line("#B4:",
                 {{UasType, ""}, {SelfIdType, " "}, {Ftype, ""}, {Status, ""}, {SelfId, ""}, {Times, ""}}),
            Records{with(serialDrone(), {{"drone_type", Value{}},
                                         {"status_flag", Value{}},
                                         {"timestamp", ""s},
                                         {"self_id_type", Value{}},
                                         {"self_id", Value{}},
                                         {"frame_type", Value{}}})},
            {kSerialMsg}},
        CsvCase{"StatusZeroStaysText",
                line("#B4:", {{Status, "0"}}),
                Records{with(serialDrone(), {{"status_flag", "0"s}})},
                {kSerialMsg}},
        CsvCase{"PrefixOnlyGivesEmptyList", "#B4:", Records{}, {}},
        CsvCase{"ShortLineIsPadded",
                "#B5:X,1,0,1,2",
                Records{
                    [] {
                        // A line that stops after its fifth field is read as if the others were
                        // empty: their values are null, except for timestamp, which is an empty
                        // text. The drone type was sent as 0, so it gives the text "None" and not
                        // a null.
                        Record r(TrafficSystem::RemoteId, {{"drone_type", "None"s},
                                                           {"drone_mac", Value{}},
                                                           {"lat", 1.0},
                                                           {"lon", 2.0},
                                                           {"height", Value{}},
                                                           {"alt_baro", Value{}},
                                                           {"alt_geo", Value{}},
                                                           {"track", Value{}},
                                                           {"velh", Value{}},
                                                           {"velv", Value{}},
                                                           {"status_flag", Value{}},
                                                           {"timestamp", ""s},
                                                           {"rssi", Value{}},
                                                           {"self_id_type", Value{}},
                                                           {"self_id", Value{}},
                                                           {"frame_type", Value{}},
                                                           {"frame_prefix", "B5"s},
                                                           {"updated", kNow},
                                                           {"icon", "drone"s},
                                                           {"drone_identity", TextList{"serial:X"}},
                                                           {"drone_id_serial", "X"s},
                                                           {"unique_id", "X"s}});
                        return r;
                    }()},
                {"Decoded drone: ID=X, MAC=None, Lat=1.0, Lon=2.0"}}),
    testing::csvCaseName);

// No log capture is set up here, so just the records are compared and no message is looked at.
TEST(RemoteIdCsvTest, NothingIsBuiltWhileTrafficLogIsOff) {
    // The decoder must still decode with the logger at its default threshold.
    DecodeResult got = parseLineCsvRemoteId(line("#B4:"), kNow);
    // Ends the test on a missing result, because the next line dereferences it.
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, Records{serialDrone()});
}

// ---- JSON form ----

nlohmann::json baseJson() {
    // Carries the values of the CSV base frame apart from the longitude, 13, and the frame prefix,
    // which is a member here because there is no line prefix to take it from. Whole numbers and
    // decimals are mixed, so a case can show that each keeps its kind. There is no operator
    // member; cases that need one add it.
    return nlohmann::json::parse(R"({
        "mac": "60:60:1F:AA:BB:CC", "idType": 1, "aircraftID": "1581F5FJC23", "uasType": 2,
        "lat": 52.5, "lon": 13, "height": 50, "baroAlt": 100.5, "geoAlt": 110, "track": 90,
        "hVelo": 5.5, "vVelo": -1, "statusFlag": 2, "times": 1700000000, "rssi": -70,
        "selfIdType": 0, "selfId": "Survey", "frameType": 15, "framePrefix": "B5"})");
}

// JSON numbers keep the kind they were sent in: height 50 is expected as an integer and baroAlt
// 100.5 as a double, whereas the CSV form gives doubles for both. The status flag and the time
// stay numbers too. src_station comes from the station argument of the decoder and not from the
// object.
Record jsonDrone() {
    return Record(TrafficSystem::RemoteId, {{"src_station", "GS7"s},
                                            {"drone_type", "Helicopter or Multirotor"s},
                                            {"drone_mac", "60:60:1F:AA:BB:CC"s},
                                            {"lat", 52.5},
                                            {"lon", std::int64_t{13}},
                                            {"height", std::int64_t{50}},
                                            {"alt_baro", 100.5},
                                            {"alt_geo", std::int64_t{110}},
                                            {"track", std::int64_t{90}},
                                            {"velh", 5.5},
                                            {"velv", std::int64_t{-1}},
                                            {"status_flag", std::int64_t{2}},
                                            {"timestamp", std::int64_t{1700000000}},
                                            {"rssi", std::int64_t{-70}},
                                            {"self_id_type", "Text Description."s},
                                            {"self_id", "Survey"s},
                                            {"frame_type", "Packed all in one"s},
                                            {"frame_prefix", "B5"s},
                                            {"updated", kNow},
                                            {"icon", "drone"s},
                                            {"drone_identity", TextList{"serial:1581F5FJC23"}},
                                            {"drone_id_serial", "1581F5FJC23"s},
                                            {"unique_id", "1581F5FJC23"s}});
}

struct JsonCase {
    const char* name;
    nlohmann::json patch;  // merged into baseJson(); null members are removed
    // An empty list means that the object is accepted but makes no record. Objects that are
    // refused with a DecodeError are tested apart, in RemoteIdJsonFailures.
    Records expected;
};

class RemoteIdJsonTest : public ::testing::TestWithParam<JsonCase> {};

// The cases also fix which JSON kinds work as codes. uasType 2.9 is cut to 2, and selfIdType true
// counts as 1. frameType behaves as if matched by its text: 15 and "1" are found in the table, but
// 1.0 becomes "other(1.0)".
TEST_P(RemoteIdJsonTest, KeepsJsonKindsAndAppliesTables) {
    nlohmann::json obj = baseJson();
    for (const auto& [k, v] : GetParam().patch.items()) {
        // Only this marker text removes a member. A null in the patch is stored as a JSON null, so
        // a case can test a null member and a missing one separately.
        if (v.is_string() && v == "<absent>")
            obj.erase(k);
        else
            obj[k] = v;
    }
    EXPECT_EQ(parseLineJsonRemoteId(obj, "GS7", kNow), GetParam().expected);
}

// Zero, false and empty text often count as not sent: statusFlag 0 gives a null here, while the
// CSV status "0" stays text, and a mac of false, 0 or "" means there is no MAC. A drone needs lat
// and lon that are present and not null. An operator needs both of its coordinates and a MAC.
// Without a MAC the operator member is not examined, so the number 5 is ignored there, and with a
// MAC an empty text still means no operator.
INSTANTIATE_TEST_SUITE_P(
    Objects, RemoteIdJsonTest,
    ::testing::Values(
        JsonCase{"Serial", nlohmann::json::object(), {jsonDrone()}},
        JsonCase{
            "FalsyFlagsAndMacAreNull",
            {{"statusFlag", 0}, {"selfId", ""}, {"mac", false}},
            {with(jsonDrone(), {{"status_flag", Value{}}, {"self_id", Value{}}, {"drone_mac", Value{}}})}},
        JsonCase{"IdTypeAsTextOrFloat", {{"idType", 1.0}}, {[] {
                     // The float 1.0 is not taken as id type 1. It lands among the other types
                     // with its text "1.0" in the identity, so the two keys that belong to a
                     // serial number have to go from the baseline.
                     Record j = jsonDrone();
                     j.set("drone_identity", TextList{"other:1.0:1581F5FJC23"});
                     j.erase("drone_id_serial");
                     j.erase("unique_id");
                     j.set("drone_id_other", "1581F5FJC23 of type 1.0"s);
                     return j;
                 }()}},
        JsonCase{"NullIdMeansNoIdentity", {{"aircraftID", nullptr}, {"idType", "<absent>"}}, {[] {
                     // Without an id the identity list is empty and no id key exists, yet the
                     // drone record is still made, because its position is there.
                     Record j = jsonDrone();
                     j.set("drone_identity", TextList{});
                     j.erase("drone_id_serial");
                     j.erase("unique_id");
                     return j;
                 }()}},
        JsonCase{"CodesByIfSentRule",
                 {{"uasType", ""}, {"selfIdType", 201}, {"frameType", "1"}},
                 {with(jsonDrone(), {{"drone_type", Value{}},
                                     {"self_id_type", "privat use 201"s},
                                     {"frame_type", "Location"s}})}},
        JsonCase{"FloatFrameKindIsNotACode",
                 {{"frameType", 1.0}, {"uasType", 2.9}, {"selfIdType", true}},
                 {with(jsonDrone(), {{"frame_type", "other(1.0)"s},
                                     {"drone_type", "Helicopter or Multirotor"s},
                                     {"self_id_type", "Emergency Description"s}})}},
        JsonCase{"NullLatMakesNoDrone", {{"lat", nullptr}}, {}},
        JsonCase{"AbsentLonMakesNoDrone", {{"lon", "<absent>"}}, {}},
        JsonCase{
            "Operator",
            {{"lat", nullptr},
             {"operator", {{"lat", 52.51}, {"lon", 13.26}, {"id", "OP1"}, {"idType", 0}, {"locType", 1}}}},
            {Record(TrafficSystem::Operator, {{"src_station", "GS7"s},
                                              {"unique_id", "operator60:60:1F:AA:BB:CC"s},
                                              {"operator_of", "60:60:1F:AA:BB:CC"s},
                                              {"operator_id", "OP1"s},
                                              {"operator_id_type", std::int64_t{0}},
                                              {"lat", 52.51},
                                              {"lon", 13.26},
                                              {"loc_type", std::int64_t{1}},
                                              {"track", std::int64_t{0}},
                                              {"updated", kNow},
                                              {"icon", "doperator"s}})}},
        JsonCase{"OperatorNeedsItsPosition",
                 {{"lat", nullptr}, {"operator", {{"lat", 52.51}, {"lon", nullptr}}}},
                 {}},
        JsonCase{"OperatorNeedsMac",
                 {{"lat", nullptr}, {"mac", ""}, {"operator", {{"lat", 52.51}, {"lon", 13.26}}}},
                 {}},
        JsonCase{"OperatorOfAnyKindIgnoredWithoutMac",
                 {{"mac", 0}, {"operator", 5}},
                 {with(jsonDrone(), {{"drone_mac", Value{}}})}},
        JsonCase{"EmptyOperatorIgnored", {{"operator", ""}}, {jsonDrone()}}),
    [](const auto& info) { return std::string(info.param.name); });

// Both refused objects hold a drone that would decode on its own. The exception leaves the call
// before anything is returned, so that drone is lost with the operator.
TEST(RemoteIdJsonFailures, WrongKindsAbandonTheLine) {
    nlohmann::json notObject = baseJson();
    // A non-empty array is neither an object nor one of the empty values that mean no operator,
    // and the MAC is present, so the member is examined and refused.
    notObject["operator"] = nlohmann::json::array({1});
    EXPECT_THROW(parseLineJsonRemoteId(notObject, "GS7", kNow), DecodeError);

    nlohmann::json numericMac = baseJson();
    // The drone record accepts a number as its MAC. The operator record joins the MAC to a text
    // for its unique_id, so there it has to be text.
    numericMac["mac"] = 1234;
    numericMac["operator"] = {{"lat", 1.0}, {"lon", 2.0}};
    EXPECT_THROW(parseLineJsonRemoteId(numericMac, "GS7", kNow), DecodeError);

    // Without an operator position the MAC's kind does not matter.
    numericMac["operator"] = {{"lat", 1.0}};
    auto got = parseLineJsonRemoteId(numericMac, "GS7", kNow);
    ASSERT_EQ(got.size(), 1u);
    // Compares only the kind held, through the index of the alternative: the MAC is still an
    // integer and was not turned into text. The 1 is just a sample integer; the number sent was
    // 1234.
    EXPECT_EQ(got[0].find("drone_mac")->index(), Value{std::int64_t{1}}.index());
}

// ---- half a position ----

// A frame whose position is only half readable (or out of range) still makes its record, without a
// position; its traffic message shows each coordinate as read and None only for the unreadable one.
struct PositionLogCase {
    const char* name;
    std::string line;  // through the dispatch, CSV or JSON
    // The length of this list is also the number of records the test expects, one message for each
    // record.
    std::vector<std::string> messages;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the input line for a
// failing case instead of the raw bytes of the struct.
void PrintTo(const PositionLogCase& c, std::ostream* os) {
    *os << c.line;
}

std::string jsonLine(nlohmann::json frame) {
    // The braces make a JSON object because each element is a pair that starts with a string.
    // dump() without an indent writes it on one line, so it can go through parseLine just as a CSV
    // line does.
    return nlohmann::json{{"ver", 1}, {"src", "GS7"}, {"remoteid", std::move(frame)}}.dump();
}
// Members can be replaced or added here but not removed. A nullptr is stored as a JSON null, which
// is enough to keep the drone record from being made in the operator case.
nlohmann::json jsonFrame(std::initializer_list<std::pair<const char*, nlohmann::json>> changes) {
    nlohmann::json obj = baseJson();
    for (const auto& [k, v] : changes) obj[k] = v;
    return obj;
}

class RemoteIdPositionLogTest : public ::testing::TestWithParam<PositionLogCase> {};

// parseLine picks the decoder from the line itself, so these cases also cover the dispatch for the
// JSON envelope and for the prefixes B4, B5, WN and WB.
TEST_P(RemoteIdPositionLogTest, ShowsTheReadCoordinateButKeepsNoPosition) {
    // The capture has to exist before parseLine runs, or the messages would be gone by the time
    // they are compared.
    testing::TrafficLogCapture log;
    DecodeResult got = parseLine(GetParam().line, kNow);
    EXPECT_EQ(log.messages(), GetParam().messages);
    ASSERT_TRUE(got);
    // Without this check an empty list would pass, since the loop below would have nothing to look
    // at.
    ASSERT_EQ(got->size(), GetParam().messages.size());
    for (const Record& r : *got) {
        // The keys must be present and hold null; a record that lacks them fails here. Stopping at
        // this point also keeps the dereferences below from using a null pointer.
        ASSERT_NE(r.find("lat"), nullptr);
        ASSERT_NE(r.find("lon"), nullptr);
        EXPECT_TRUE(isNull(*r.find("lat"))) << displayText(*r.find("lat"));
        EXPECT_TRUE(isNull(*r.find("lon"))) << displayText(*r.find("lon"));
    }
}

const std::string kDroneMsgHead = "Decoded drone: ID=1581F5FJC23, MAC=60:60:1F:AA:BB:CC, ";
// Both heads repeat the ids and the MAC of the base frame, so a case that uses them must leave
// those fields alone. The JSON operator case sends this same operator id to match.
const std::string kOperatorMsgHead =
    "Decoded operator of drone MAC=60:60:1F:AA:BB:CC operator: ID=FIN87astrdge12k8, ";

// A coordinate out of range is read but not kept. Latitude 95 appears in the message as 95.0 from
// CSV and as 95 from JSON, where it stays an integer, and the record has null for both coordinates
// even though longitude 7.1 is valid. Longitude -181 is treated the same way. The operator cases
// send the drone latitude empty or null, so that the operator gives the single record and message.
INSTANTIATE_TEST_SUITE_P(
    Frames, RemoteIdPositionLogTest,
    ::testing::Values(
        PositionLogCase{"CsvLatUnreadable",
                        line("#B4:", {{Lat, "N/A"}, {Lon, "7.1"}}),
                        {kDroneMsgHead + "Lat=None, Lon=7.1"}},
        PositionLogCase{"CsvLonUnreadable",
                        line("#WN:", {{Lat, "52.5"}, {Lon, "x"}}),
                        {kDroneMsgHead + "Lat=52.5, Lon=None"}},
        PositionLogCase{"CsvBothUnreadable",
                        line("#B5:", {{Lat, "x"}, {Lon, " "}}),
                        {kDroneMsgHead + "Lat=None, Lon=None"}},
        PositionLogCase{"CsvLatOutOfRangeIsStillRead",
                        line("#WB:", {{Lat, "95"}, {Lon, "7.1"}}),
                        {kDroneMsgHead + "Lat=95.0, Lon=7.1"}},
        PositionLogCase{"CsvOperatorLatUnreadable",
                        line("#B4:", {{Lat, ""}, {OpLat, "n/a"}, {OpLon, "7.1"}}),
                        {kOperatorMsgHead + "Lat=None, Lon=7.1"}},
        PositionLogCase{"CsvOperatorLonOutOfRange",
                        line("#B4:", {{Lat, ""}, {OpLat, "52.51"}, {OpLon, "-181"}}),
                        {kOperatorMsgHead + "Lat=52.51, Lon=-181.0"}},
        // A JSON member is read as sent, so an unplaceable one is shown in its own kind.
        PositionLogCase{"JsonLatOutOfRange",
                        jsonLine(jsonFrame({{"lat", 95}, {"lon", 7.1}})),
                        {kDroneMsgHead + "Lat=95, Lon=7.1"}},
        PositionLogCase{"JsonLatText",
                        jsonLine(jsonFrame({{"lat", "N/A"}, {"lon", 7.1}})),
                        {kDroneMsgHead + "Lat=N/A, Lon=7.1"}},
        PositionLogCase{
            "JsonOperatorLonText",
            jsonLine(jsonFrame({{"lat", nullptr},
                                {"operator", {{"lat", 52.51}, {"lon", "x"}, {"id", "FIN87astrdge12k8"}}}})),
            {kOperatorMsgHead + "Lat=52.51, Lon=x"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- popups ----

TEST(RemoteIdPopupTest, DroneShowsIdsMacsAndFrameShares) {
    Record r = serialDrone();
    // A record can hold more than one kind of id. Each one present gets a line of its own, so this
    // appears below the serial number.
    r.set("drone_id_caa", "CAA<1>"s);
    // A list with entries takes the place of drone_mac in the popup: the entries are joined by a
    // comma and a blank, and their special characters are escaped.
    r.set("drone_macs", TextList{"60:60:1F:AA:BB:CC", "<m&2>"});
    r.set("self_id", "Inspection <b>bold</b>"s);
    ObjectStatistics stats;
    // The last popup line comes from these counts and not from the record's own prefix: three of
    // four are B4, which gives 75.0%, and one is WN, which gives 25.0%.
    for (const char* p : {"B4", "B4", "B4", "WN"}) stats.count(Record{{"frame_prefix", std::string(p)}});

    // The whole text is compared, so any change to the order or the labels of the popup has to be
    // made here too. Coordinates appear in their plain form, 52.5, without a fixed number of
    // decimals.
    EXPECT_EQ(buildPopupRemoteIdDrone(r, &stats),
              "<b>ID: </b>1581F5FJC23<br>"
              "<b>ID CAA: </b>CAA&lt;1&gt;<br>"
              "<b>MAC: </b>60:60:1F:AA:BB:CC, &lt;m&amp;2&gt;<br>"
              "<b>Self ID: </b>Inspection &lt;b&gt;bold&lt;/b&gt;<br>"
              "<b>Self ID type: </b>Text Description.<br>"
              "<b>Lat: </b>52.5<br>"
              "<b>Lon: </b>13.25<br>"
              "<b>Height [m]: </b>50.0<br>"
              "<b>Alt geo [m]: </b>110.0<br>"
              "<b>Alt baro [m]: </b>100.5<br>"
              "<b>Track [deg]: </b>90.0<br>"
              "<b>Horizontal velocity [m/s]: </b>5.5<br>"
              "<b>Vertical velocity [m/s]: </b>-1.0<br>"
              "<b>Status flag: </b>2<br>"
              "<b>Frame type: </b>Packed all in one<br>"
              "<b>RSSI [dBm]: </b>-70.0<br>"
              "<b>Timestamp: </b>1700000000<br>"
              "<b>Radio technology: </b>B4: 75.0%, WN: 25.0%, Total: 4<br>");
}

// Lines for the source and for the ids depend on their key being present, so no serial number line
// appears here. The measurements keep their label even without a value, and so does the radio
// technology line when the statistics pointer is null.
TEST(RemoteIdPopupTest, StationViewWithoutMacListOrStatistics) {
    // The MAC list is present but empty, so the popup falls back to drone_mac and shows M1.
    Record r{{"src_station", "GS<7>"s},
             {"drone_id_other", "X of type 7"s},
             {"drone_mac", "M1"s},
             {"drone_macs", TextList{}},
             {"lat", 1.5}};
    EXPECT_EQ(
        buildPopupRemoteIdDrone(r, nullptr),
        "<b>Source: </b>GS&lt;7&gt;<br>"
        "<b>ID other: </b>X of type 7<br>"
        "<b>MAC: </b>M1<br>"
        "<b>Self ID: </b><br><b>Self ID type: </b><br>"
        "<b>Lat: </b>1.5<br><b>Lon: </b><br>"
        "<b>Height [m]: </b><br><b>Alt geo [m]: </b><br><b>Alt baro [m]: </b><br>"
        "<b>Track [deg]: </b><br><b>Horizontal velocity [m/s]: </b><br><b>Vertical velocity [m/s]: </b><br>"
        "<b>Status flag: </b><br><b>Frame type: </b><br><b>RSSI [dBm]: </b><br><b>Timestamp: </b><br>"
        "<b>Radio technology: </b><br>");
}

// The first comparison uses a record without src_station and expects no source line at all, not an
// empty one.
TEST(RemoteIdPopupTest, Operator) {
    Record r = operatorRecord(52.51, 13.26);
    EXPECT_EQ(buildPopupRemoteIdOperator(r),
              "<b>Operator of: </b>60:60:1F:AA:BB:CC<br>"
              "<b>Operator id: </b>FIN87astrdge12k8<br>"
              "<b>Operator id type: </b>0<br>"
              "<b>Lat: </b>52.51<br>"
              "<b>Lon: </b>13.26<br>"
              "<b>Location type: </b>1<br>");
    r.set("src_station", "GS7"s);
    // rfind with position 0 can match only at the very start, so the result 0 means that the
    // source line comes before the others.
    EXPECT_EQ(buildPopupRemoteIdOperator(r).rfind("<b>Source: </b>GS7<br><b>Operator of: </b>", 0), 0u);
}

}  // namespace
}  // namespace tarvelo
