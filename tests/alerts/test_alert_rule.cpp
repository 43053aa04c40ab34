/*
 * Checks alert rules from the matching of one object up to the rules file on disk. Small builders
 * make rules and object facts, which the table-driven tests pass to the condition and zone checks,
 * and records are turned into facts the same way. The text tests parse JSON into rules, write it
 * back, and look for the reason and the field in the error of each refused text. The file tests
 * work in a temporary directory of their own and collect the reader's report lines, so that a file
 * which is ignored can be told from one which is absent.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "alerts/alert_rule.h"
#include "alerts/alert_rules_file.h"

namespace tarvelo {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// The zone is the same for each rule built here: 1000 m around 52.0, 4.0. The condition table
// relies on it when it checks a position inside and one outside, so moving this circle means
// changing those positions too.
AlertRule ruleOf(Condition c, std::optional<double> minAlt = {}, std::optional<double> maxAlt = {}) {
    return AlertRule{"r", Circle{{52.0, 4.0}, 1000.0}, minAlt, maxAlt, std::move(c)};
}
// The last member is the alarm level, which a rule on systems leaves at 0.
Condition systems(std::vector<std::string> s) {
    return Condition{ConditionKind::Systems, std::move(s), 0};
}
const Condition kEmergency{ConditionKind::Emergency, {}, 0};
// The level is a minimum: with 2, the table expects levels 2 and 3 to meet the rule and 1 not to.
Condition alarmAtLeast(int n) {
    return Condition{ConditionKind::FlarmAlarm, {}, n};
}
// Literals only: the facts hold views.
ObjectFacts facts(std::string_view system) {
    // Only the system is set. The other facts keep their defaults, which the tables use as "not
    // reported", for example in the row "emergency, no squawk".
    ObjectFacts f;
    f.system = system;
    return f;
}
ObjectFacts withSquawk(int sq) {
    ObjectFacts f = facts("aircraft");
    f.squawk = sq;
    return f;
}
// The text is kept as a view, so the caller's string has to outlive the facts; the table passes
// literals.
ObjectFacts withEmergency(std::string_view text) {
    ObjectFacts f = facts("uat");
    f.emergency = text;
    return f;
}
// `std::nullopt` stands for an object that reports no alarm level, which must not meet even a rule
// with a low minimum.
ObjectFacts withAlarm(std::optional<int> level) {
    ObjectFacts f = facts("flarm");
    f.alarmLevel = level;
    return f;
}
// An unknown altitude is passed as `std::nullopt`, not as 0, because the band treats the two
// differently: unknown meets a band of 500 m and up, 0 m would not.
ObjectFacts droneAt(std::optional<double> altitude) {
    ObjectFacts f = facts("drone");
    f.altitude = altitude;
    return f;
}

// One row of the table: a rule, the facts of an object, and whether the condition and altitude
// band are met. The zone is no part of `meets`, since the loop tries each row both inside and
// outside it.
struct ConditionCase {
    const char* name;
    AlertRule rule;
    ObjectFacts facts;
    bool meets;
};

// Both ends matter in the band rows: 150 m is still within 0-150 and 151 m is not. An object of
// unknown altitude counts as within the band, so a drone that sends no altitude still raises the
// alert. The last row shows that the band does not replace the condition: the system has to match
// as well.
TEST(AlertCondition, EachConditionAndTheAltitudeBand) {
    const std::vector<ConditionCase> cases = {
        {"drones rule, drone", ruleOf(systems({"drone", "operator"})), facts("drone"), true},
        {"drones rule, operator", ruleOf(systems({"drone", "operator"})), facts("operator"), true},
        {"drones rule, aircraft", ruleOf(systems({"drone", "operator"})), facts("aircraft"), false},
        {"drones rule, FLARM glider", ruleOf(systems({"drone", "operator"})), facts("flarm"), false},
        {"any rule, aircraft", ruleOf(systems({"any"})), facts("aircraft"), true},
        {"any rule, drone", ruleOf(systems({"any"})), facts("drone"), true},
        {"any rule, ground station", ruleOf(systems({"any"})), facts("groundstation"), false},
        {"emergency, squawk 7700", ruleOf(kEmergency), withSquawk(7700), true},
        {"emergency, squawk 7600", ruleOf(kEmergency), withSquawk(7600), true},
        {"emergency, squawk 7500", ruleOf(kEmergency), withSquawk(7500), true},
        {"emergency, squawk 1200", ruleOf(kEmergency), withSquawk(1200), false},
        {"emergency, no squawk", ruleOf(kEmergency), facts("aircraft"), false},
        {"emergency, decoded state", ruleOf(kEmergency), withEmergency("General emergency"), true},
        {"emergency, decoded 'No emergency'", ruleOf(kEmergency), withEmergency("No emergency"), false},
        {"emergency, decoded 'Undefined'", ruleOf(kEmergency), withEmergency("Undefined"), false},
        {"alarm >= 2, level 2", ruleOf(alarmAtLeast(2)), withAlarm(2), true},
        {"alarm >= 2, level 3", ruleOf(alarmAtLeast(2)), withAlarm(3), true},
        {"alarm >= 2, level 1", ruleOf(alarmAtLeast(2)), withAlarm(1), false},
        {"alarm >= 2, no level", ruleOf(alarmAtLeast(2)), withAlarm(std::nullopt), false},
        {"band 0-150, at 100 m", ruleOf(systems({"drone"}), 0.0, 150.0), droneAt(100.0), true},
        {"band 0-150, at 150 m", ruleOf(systems({"drone"}), 0.0, 150.0), droneAt(150.0), true},
        {"band 0-150, at 151 m", ruleOf(systems({"drone"}), 0.0, 150.0), droneAt(151.0), false},
        {"band 0-150, at -1 m", ruleOf(systems({"drone"}), 0.0, 150.0), droneAt(-1.0), false},
        {"band 0-150, altitude unknown", ruleOf(systems({"drone"}), 0.0, 150.0), droneAt(std::nullopt), true},
        {"band above 500, at 600 m", ruleOf(systems({"drone"}), 500.0), droneAt(600.0), true},
        {"band above 500, at 400 m", ruleOf(systems({"drone"}), 500.0), droneAt(400.0), false},
        {"band below 500, at 400 m", ruleOf(systems({"drone"}), std::nullopt, 500.0), droneAt(400.0), true},
        {"band met but wrong system", ruleOf(systems({"drone"}), 0.0, 150.0), facts("aircraft"), false},
    };
    for (const ConditionCase& c : cases) {
        EXPECT_EQ(meetsCondition(c.rule, c.facts), c.meets) << c.name;
        // At the centre of the circle the zone is met, so the full check must give the same answer
        // as the condition alone.
        EXPECT_EQ(meets(c.rule, {52.0, 4.0}, c.facts), c.meets) << c.name << " (in the zone)";
        // 0.1 degree of latitude is about 11 km, far beyond the 1000 m radius, so the answer is
        // false even for the rows whose condition is met.
        EXPECT_FALSE(meets(c.rule, {52.1, 4.0}, c.facts)) << c.name << " (out of the zone)";
    }
}

TEST(AlertCondition, FactsAsTheDecodersWriteThem) {
    // A record as a decoder fills it, beside the facts expected from it. The system comes out the
    // same for different icons of one kind: "flarm_glider" and "flarm" both give "flarm".
    struct FactsCase {
        const char* name;
        Record record;
        ObjectFacts expected;
    };
    ObjectFacts uatEmergency = facts("uat");
    uatEmergency.emergency = "Minimum fuel";
    ObjectFacts squawk = facts("aircraft");
    squawk.squawk = 7700;
    // The alarm level arrives either as a label or as an integer, and both have to end up as a
    // number: "HIGH DANGER" becomes 3, the integer 2 stays 2.
    ObjectFacts alarmText = facts("flarm");
    alarmText.alarmLevel = 3;
    ObjectFacts alarmNumber = facts("flarm");
    alarmNumber.alarmLevel = 2;
    const std::vector<FactsCase> cases = {
        {"drone", Record(TrafficSystem::RemoteId, {{"icon", "drone"s}}), facts("drone")},
        {"operator", Record(TrafficSystem::Operator, {{"icon", "doperator"s}}), facts("operator")},
        {"ADS-B with squawk text", Record{{"icon", "plane_light"s}, {"sq", "7700"s}}, squawk},
        {"UAT emergency state",
         Record(TrafficSystem::Uat, {{"icon", "uat_small"s}, {"emergency", "Minimum fuel"s}}), uatEmergency},
        {"FLARM alarm as a label",
         Record(TrafficSystem::Flarm, {{"icon", "flarm_glider"s}, {"alarm_lvl", "HIGH DANGER"s}}), alarmText},
        {"FLARM alarm as a number",
         Record(TrafficSystem::Flarm, {{"icon", "flarm"s}, {"alarm_lvl", std::int64_t{2}}}), alarmNumber},
        {"ground station", Record(TrafficSystem::Station, {{"icon", "groundstation"s}}),
         facts("groundstation")},
        {"no icon", Record{{"lat", 1.0}}, facts("other")},
    };
    // The row is taken by reference so that its record outlives the facts, which may hold views
    // into it. No altitude is passed, and none is compared.
    for (const FactsCase& c : cases) {
        const ObjectFacts f = factsOf(c.record, std::nullopt);
        EXPECT_EQ(f.system, c.expected.system) << c.name;
        EXPECT_EQ(f.squawk, c.expected.squawk) << c.name;
        EXPECT_EQ(f.emergency, c.expected.emergency) << c.name;
        EXPECT_EQ(f.alarmLevel, c.expected.alarmLevel) << c.name;
    }
}

// Covers both zone shapes and the three kinds of condition. The first rule has an upper altitude
// only, so that a missing lower limit is tested too, and the polygon crosses the antimeridian with
// a longitude of 181.
const char* const kGoodRules = R"({"rules": [
  {"name": "Airfield", "zone": {"type": "circle", "lat": 52.0, "lon": 4.0, "radius": 1500},
   "condition": {"type": "systems", "systems": ["drone", "operator"]}, "altitude": {"max": 150}},
  {"name": "Pacific", "zone": {"type": "polygon", "points": [[-1, 179], [-1, 181], [1, 181]]},
   "condition": {"type": "emergency"}},
  {"name": "Gliders", "zone": {"type": "circle", "lat": 47, "lon": 8, "radius": 20000},
   "condition": {"type": "flarm_alarm", "level": 2}}
]})";

TEST(AlertRulesText, ReadsWritesAndReadsBackTheSame) {
    const std::vector<AlertRule> rules = rulesFromJson(kGoodRules);
    // An assertion, not an expectation, since the lines below index the list.
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].name, "Airfield");
    EXPECT_EQ(rules[0].maxAltitude, 150.0);
    EXPECT_FALSE(rules[0].minAltitude);
    EXPECT_EQ(std::get<Circle>(rules[0].zone).radius, 1500.0);
    EXPECT_EQ(rules[1].condition.kind, ConditionKind::Emergency);
    // Longitudes past the antimeridian, as a map panned across it gives them, are brought back.
    EXPECT_DOUBLE_EQ(std::get<Polygon>(rules[1].zone).points[1].lon, -179.0);
    EXPECT_EQ(rules[2].condition.alarmLevel, 2);
    // The rules are compared, not the texts, so the writer is free to choose its layout and key
    // order. The longitude already brought back to -179 must come through the second reading
    // unchanged.
    const std::vector<AlertRule> again = rulesFromJson(rulesToJson(rules));
    EXPECT_EQ(again, rules);
    // An empty list is valid input and gives no rules; it is not an error.
    EXPECT_EQ(rulesFromJson(R"({"rules": []})").size(), 0u);
}

TEST(AlertRulesText, RefusesWrongShapesWithTheReason) {
    // `extra` goes straight after the condition, inside the rule's object, so it must begin with
    // its own comma, as in `, "altitude": 100`.
    auto ruleWith = [](const std::string& zone, const std::string& condition, const std::string& extra = "") {
        return R"({"rules": [{"name": "A", "zone": )" + zone + R"(, "condition": )" + condition + extra +
               "}]}";
    };
    const std::string circle = R"({"type": "circle", "lat": 52, "lon": 4, "radius": 100})";
    const std::string drones = R"({"type": "systems", "systems": ["drone"]})";
    // 65 rules, one more than the limit, with the names R0 to R64. The names differ so that the
    // text is refused for the number of rules and not for a repeated name.
    std::string tooMany = R"({"rules": [)";
    for (int i = 0; i < 65; ++i)
        tooMany += std::string(i ? "," : "") + R"({"name": "R)" + std::to_string(i) + R"(", "zone": )" +
                   circle + R"(, "condition": )" + drones + "}";
    tooMany += "]}";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{rules: nope", "not JSON"},
        {"[]", "\"rules\" list"},
        {R"({"rules": {}})", "\"rules\" list"},
        {R"({"rules": [5]})", "rule 1: must be an object"},
        {R"({"rules": [{"zone": {}, "condition": {}}]})", "\"name\""},
        {ruleWith(R"({"type": "square"})", drones), "\"zone\" needs"},
        {ruleWith(R"({"type": "circle", "lat": 52, "lon": 4, "radius": 0})", drones), "\"radius\""},
        {ruleWith(R"({"type": "circle", "lat": 52, "lon": 4, "radius": -5})", drones), "\"radius\""},
        {ruleWith(R"({"type": "circle", "lat": 52, "lon": 4})", drones), "\"radius\" must be a number"},
        {ruleWith(R"({"type": "circle", "lat": 95, "lon": 4, "radius": 10})", drones), "latitude"},
        {ruleWith(R"({"type": "circle", "lat": "52", "lon": 4, "radius": 10})", drones), "\"lat\""},
        {ruleWith(R"({"type": "polygon", "points": [[1, 2], [3, 4]]})", drones), "3 to"},
        {ruleWith(R"({"type": "polygon", "points": [[1, 2], [3, 4], [5]]})", drones), "[lat, lon]"},
        {ruleWith(circle, R"({"type": "systems", "systems": ["boats"]})"), "unknown system"},
        {ruleWith(circle, R"({"type": "systems", "systems": []})"), "\"systems\""},
        {ruleWith(circle, R"({"type": "flarm_alarm", "level": 4})"), "\"level\""},
        {ruleWith(circle, R"({"type": "flarm_alarm", "level": "2"})"), "\"level\""},
        {ruleWith(circle, R"({"type": "weather"})"), "\"condition\" needs"},
        {ruleWith(circle, drones, R"(, "altitude": {"min": 200, "max": 100})"), "\"min\" is above"},
        {ruleWith(circle, drones, R"(, "altitude": 100)"), "\"altitude\""},
        {R"({"rules": [{"name": "A", "zone": )" + circle + R"(, "condition": )" + drones +
             R"(}, {"name": "A", "zone": )" + circle + R"(, "condition": )" + drones + "}]}",
         "rule 2: another rule has the name"},
        {tooMany, "more than 64 rules"},
    };
    // Each reason is only a part of the message, so the wording around it may change. An exception
    // of a type other than `RuleError` is not caught here and fails the test.
    for (const auto& [text, reason] : cases) {
        try {
            rulesFromJson(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const RuleError& e) {
            EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what() << " for " << text;
            // The file reader reports a bad file in one line, so the reason must not bring a line
            // break of its own, even where the text it refuses has some.
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "one line: " << e.what();
        }
    }
}

TEST(AlertRulesText, NumbersOutOfTheirRangeAreRefusedNamingTheField) {
    // The numbers are passed as text so that they reach the parser exactly as written, such as
    // 1e308.
    auto circle = [](const std::string& lat, const std::string& lon, const std::string& radius) {
        return R"({"rules": [{"name": "A", "zone": {"type": "circle", "lat": )" + lat + R"(, "lon": )" + lon +
               R"(, "radius": )" + radius + R"(}, "condition": {"type": "emergency"}}]})";
    };
    auto polygon = [](const std::string& points) {
        return R"({"rules": [{"name": "A", "zone": {"type": "polygon", "points": )" + points +
               R"(}, "condition": {"type": "emergency"}}]})";
    };
    auto band = [&](const std::string& altitude) {
        return R"({"rules": [{"name": "A", "zone": {"type": "circle", "lat": 1, "lon": 1, "radius": 9},
          "condition": {"type": "emergency"}, "altitude": )" +
               altitude + "}]}";
    };
    const std::string flarm =
        R"({"rules": [{"name": "A", "zone": {"type": "circle", "lat": 1, "lon": 1, "radius": 9},
          "condition": {"type": "flarm_alarm", "level": 7}}]})";
    const std::vector<std::pair<std::string, std::string>> refused = {
        {circle("95", "4", "10"), "\"lat\" must be a latitude from -90 to 90"},
        {circle("-90.5", "4", "10"), "\"lat\""},
        {circle("52", "1e308", "10"), "\"lon\" must be a longitude from -360 to 360"},
        {circle("52", "-361", "10"), "\"lon\""},
        {circle("52", "4", "0"), "\"radius\" must be above 0 and at most 20000000 metres"},
        {circle("52", "4", "20000001"), "\"radius\""},
        {circle("52", "4", "1e308"), "\"radius\""},
        {polygon("[[1, 2], [91, 2], [1, 3]]"), "\"points\" item 2: the latitude"},
        {polygon("[[1, 2], [1, 3], [2, 400]]"), "\"points\" item 3: the longitude"},
        {polygon("[[1, 2], [1, 3], [2, -1e300]]"), "\"points\" item 3: the longitude"},
        {band(R"({"min": -5000})"), "\"altitude\" \"min\" must be from -1000 to 100000 metres"},
        {band(R"({"max": 1e6})"), "\"altitude\" \"max\""},
        {flarm, "\"level\" must be a whole number from 0 to 3"},
    };
    // Here the type of the error counts as well as its text: a value of the right kind but out of
    // range must give `RuleRangeError`.
    for (const auto& [text, field] : refused) {
        try {
            rulesFromJson(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const RuleRangeError& e) {
            EXPECT_NE(std::string(e.what()).find(field), std::string::npos) << e.what();
            // `rfind` with position 0 can match only at the start, so this checks that the message
            // begins with the number of the rule, counted from 1.
            EXPECT_EQ(std::string(e.what()).rfind("rule 1: ", 0), 0u) << e.what();
        } catch (const std::exception& e) {
            // Reported instead of left to escape, so that the remaining cases still run.
            ADD_FAILURE() << "not a range error: " << e.what();
        }
    }
    // The ends of each range are taken; a longitude past 180 comes back round.
    const std::vector<AlertRule> edges = rulesFromJson(
        R"({"rules": [{"name": "A", "zone": {"type": "circle", "lat": 90, "lon": 360, "radius": 20000000},
            "condition": {"type": "flarm_alarm", "level": 3}, "altitude": {"min": -1000, "max": 100000}},
          {"name": "B", "zone": {"type": "polygon", "points": [[-90, -360], [0, 190], [10, 0]]},
            "condition": {"type": "emergency"}}]})");
    ASSERT_EQ(edges.size(), 2u);
    // 360 comes round to 0, and 190 below to 190 - 360 = -170. Both values are exact, so plain
    // equality is enough.
    EXPECT_EQ(std::get<Circle>(edges[0].zone).centre.lon, 0.0);
    EXPECT_EQ(std::get<Polygon>(edges[1].zone).points[1].lon, -170.0);
}

TEST(AlertRulesText, DeepNestingIsRefusedBeforeItIsParsed) {
    // 100000 open brackets, each closed again: well-formed JSON, so the depth alone is the reason
    // to refuse it. A parser or a destructor that recursed once per level could run out of stack
    // on it.
    const std::string deep =
        R"({"rules": [{"name": "A", "zone": {"type": "circle", "lat": 1, "lon": 1, "radius": 9},
        "condition": {"type": "systems", "systems": )" +
        std::string(100000, '[') + std::string(100000, ']') + "}}]}";
    try {
        rulesFromJson(deep);
        ADD_FAILURE() << "accepted";
    } catch (const RuleError& e) {
        // The whole message is compared. It names no rule, as the text is turned down before there
        // are rules to number.
        EXPECT_STREQ(e.what(), "nested more than 64 levels deep");
    }
    // A rules text as deep as its own shape needs is read.
    EXPECT_EQ(rulesFromJson(
                  R"({"rules": [{"name": "A", "zone": {"type": "polygon", "points": [[1, 1], [1, 2], [2, 2]]},
        "condition": {"type": "systems", "systems": ["drone"]}}]})")
                  .size(),
              1u);
}

// Gives each test an empty place for its rules file and keeps the lines the reader reports. The
// file itself is not created, so a test that writes nothing reads a missing one.
class RulesFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep tests running at the same time, in one build or
        // several, out of each other's files.
        dir = fs::temp_directory_path() / ("tarvelo-rules-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        file = dir / "alert_rules.json";
    }
    // `remove_all` deletes a symbolic link itself and does not follow it, so the link to /dev/zero
    // made by one test is removed without touching the device.
    void TearDown() override { fs::remove_all(dir); }
    // The stream is a temporary, closed at the end of the statement, so the text is on file before
    // the next read. Earlier contents are replaced.
    void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
    // Lines are added to `reports` and never cleared here; a test that reads several times clears
    // them itself where it counts them.
    std::vector<AlertRule> read() {
        return readRulesFile(file, [this](const std::string& line) { reports.push_back(line); });
    }
    fs::path dir, file;
    std::vector<std::string> reports;
};

// Having no file is the normal state before rules are saved, so unlike a bad file it must stay
// silent.
TEST_F(RulesFile, MissingFileIsNoRulesAndNoReport) {
    EXPECT_TRUE(read().empty());
    EXPECT_TRUE(reports.empty());
}

// The three texts fail at different stages: not JSON at all, JSON with "rules" of the wrong type,
// and a list whose one rule is incomplete.
TEST_F(RulesFile, BadFilesAreReportedInOneLineAndIgnored) {
    for (const char* text : {"this is not json", "{\"rules\": 3}",
                             R"({"rules": [{"name": "A", "zone": {"type": "circle"}, "condition": {}}]})"}) {
        reports.clear();
        write(text);
        EXPECT_TRUE(read().empty()) << text;
        ASSERT_EQ(reports.size(), 1u) << text;
        EXPECT_NE(reports[0].find(file.string()), std::string::npos) << reports[0];
        EXPECT_NE(reports[0].find("ignored"), std::string::npos) << reports[0];
        EXPECT_EQ(reports[0].find('\n'), std::string::npos) << reports[0];
    }
}

// A named pipe would wait for a writer for ever, /dev/zero never ends, a huge file fills memory:
// none of them is read, and the report says why.
TEST_F(RulesFile, WhatIsNotASmallRegularFileIsNeitherReadNorWaitedFor) {
    // The rules are valid, so in the padded file only the size can be the reason to ignore it.
    const std::string valid = R"({"rules": [{"name": "A", "zone": {"type": "circle", "lat": 1, "lon": 1,
        "radius": 9}, "condition": {"type": "emergency"}}]})";
    // Functions and not ready-made files, because all the cases use the same path: each is made
    // just before it is read. An `ASSERT_EQ` inside one returns from that function only, not from
    // the test.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "it is not a regular file"},
        {[&] { fs::create_symlink("/dev/zero", file); }, "it is not a regular file"},
        {[&] { fs::create_directory(file); }, "it is not a regular file"},
        // Valid rules, padded past the limit.
        {[&] { write(valid + std::string(kMaxRulesFileBytes, ' ')); }, "it is larger than 4 MB"},
    };
    for (const auto& [make, reason] : cases) {
        // Clears away the pipe, link or directory of the case before; creating the next one would
        // fail on a path that exists. On the first round there is nothing to remove, which is no
        // error.
        fs::remove_all(file);
        reports.clear();
        make();
        EXPECT_TRUE(read().empty()) << reason;
        ASSERT_EQ(reports.size(), 1u) << reason;
        EXPECT_NE(reports[0].find(file.string() + " ignored: " + reason), std::string::npos) << reports[0];
    }
    // Exactly at the limit is read, and a link to a regular file too.
    fs::remove_all(file);
    reports.clear();
    // The padding is the limit less the length of the rules, so the file has exactly
    // `kMaxRulesFileBytes` bytes; trailing spaces are valid after JSON.
    write(valid + std::string(kMaxRulesFileBytes - valid.size(), ' '));
    EXPECT_EQ(read().size(), 1u);
    const fs::path real = dir / "real.json";
    fs::rename(file, real);
    fs::create_symlink(real, file);
    EXPECT_EQ(read().size(), 1u);
    // The streamed message is evaluated only when the check fails, and then there is a first
    // report to show.
    EXPECT_TRUE(reports.empty()) << reports[0];
}

TEST_F(RulesFile, WrittenRulesReadBackAndNoTemporaryIsLeft) {
    const std::vector<AlertRule> rules = rulesFromJson(kGoodRules);
    writeRulesFile(file, rules);
    EXPECT_EQ(read(), rules);
    EXPECT_TRUE(reports.empty());
    // Written over the file from above, so this also shows that the old rules are replaced and
    // that an empty list can be saved.
    writeRulesFile(file, {});
    EXPECT_TRUE(read().empty());
    // `concat` appends without a separator, giving "alert_rules.json.new" beside the file.
    EXPECT_FALSE(fs::exists(fs::path(file).concat(".new")));
    // The directory does not exist and is not created: a failed write has to reach the caller as
    // an exception.
    EXPECT_THROW(writeRulesFile(dir / "missing" / "alert_rules.json", rules), std::runtime_error);
}

}  // namespace
}  // namespace tarvelo
