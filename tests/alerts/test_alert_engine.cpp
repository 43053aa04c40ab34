// The evaluation as the program runs it: receiver lines go through the real decoders into a real
// store, which reports every moved object to the engine.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "alerts/alert_engine.h"
#include "store/store_inspection.h"
#include "store/traffic_service.h"
#include "store/traffic_store.h"
#include "support/clock.h"

namespace tarvelo {
namespace {

// ADS-B receiver line; altitude in feet.
std::string adsbLine(const std::string& icao, double lat, double lon, const std::string& squawk = "",
                     const std::string& alt = "") {
    // Empty squawk or altitude text still leaves its commas in place, so the later fields keep
    // their positions and the value reads as absent, not as zero.
    return fmt::format("#A:{},0,TEST,{},{:.6f},{:.6f},{},90,300,0,,,,,,1,00", icao, squawk, lat, lon, alt);
}

// FLARM alarm line: positions in 1e-7 degrees, altitude in metres.
std::string flarmLine(const std::string& id, int alarm, double lat, double lon) {
    // Rounding, not truncation, turns degrees into the integer fields: 47.0 becomes 470000000, and
    // a product that lands a hair below a whole number is not cut down by one.
    return fmt::format("#ALRM:0,{},2,1,{},{},{},1500,270,25.5,-150,5,0,0,100,10,100,90,0,1,AB", id, alarm,
                       static_cast<long long>(std::llround(lat * 1e7)),
                       static_cast<long long>(std::llround(lon * 1e7)));
}

// Remote ID frame of one drone (serial number, MAC) with its operator's position.
std::string droneLine(double lat, double lon, double height = 50.0, double opLat = 0.0, double opLon = 0.0) {
    // An opLat of exactly 0.0 stands for "no operator position". The lone comma then keeps both
    // fields present but empty, so the fields after them do not shift. An operator on the equator
    // cannot be expressed this way.
    const std::string op = opLat == 0.0 ? std::string(",") : fmt::format("{:.6f},{:.6f}", opLat, opLon);
    // The identity fields are fixed, so every call describes the same drone, and successive lines
    // move one object instead of adding new ones.
    return fmt::format(
        "#B4:1581F5FJC23,1,2,{:.6f},{:.6f},{},100.5,110,90,5.5,-1,2,FIN87astrdge12k8,0,{},1,1700000000,-70,0,"
        "Survey,15,"
        "60:60:1F:AA:BB:CC,6,0",
        lat, lon, height, op);
}

constexpr double kStart = 1'800'000'000.0;

// The zones lie apart, so one position can meet at most one rule. Airfield has to stay first,
// because two tests pick it by index. Dateline runs its longitudes past 180 to stay in one piece:
// -179.5 has to be matched as 180.5, between 179 and 181.
const char* const kRules = R"({"rules": [
  {"name": "Airfield", "zone": {"type": "circle", "lat": 52.0, "lon": 4.0, "radius": 1000},
   "condition": {"type": "systems", "systems": ["drone", "operator"]}},
  {"name": "Approach", "zone": {"type": "polygon", "points": [[51, 5], [51, 6], [52, 6], [52, 5]]},
   "condition": {"type": "emergency"}},
  {"name": "Ridge", "zone": {"type": "circle", "lat": 47.0, "lon": 8.0, "radius": 20000},
   "condition": {"type": "flarm_alarm", "level": 2}},
  {"name": "Low", "zone": {"type": "circle", "lat": 48.0, "lon": 11.0, "radius": 5000},
   "condition": {"type": "systems", "systems": ["any"]}, "altitude": {"max": 300}},
  {"name": "Dateline", "zone": {"type": "polygon", "points": [[-1, 179], [-1, 181], [1, 181], [1, 179]]},
   "condition": {"type": "systems", "systems": ["drone"]}}
]})";

// Joins a hand-moved clock, an engine and a store, and collects the engine's log lines. Time
// passes only when a test advances the clock, so the limits in seconds are tested exactly and
// without waiting.
class AlertEngineWithStore : public ::testing::Test {
  protected:
    AlertEngineWithStore() : clock(kStart) { build(30.0); }
    // A fresh engine and store; an alert ends after `endAfter` seconds without meeting its rule.
    void build(double endAfter) {
        AlertEngineOptions options;
        options.endAfter = endAfter;
        options.log = [this](const std::string& line) { lines.push_back(line); };
        engine = std::make_shared<AlertEngine>(options);
        // The rules are in place before the store exists, so the first line fed is already judged
        // by them.
        engine->setRules(rulesFromJson(kRules));
        StoreHooks hooks = defaultStoreHooks();
        hooks.observer = engine;
        store = std::make_unique<TrafficStore>(clock, hooks);
    }
    void feed(const std::string& line) { store->parseLineAndUpdateStore(line); }
    // Lines fed once a second for `seconds` seconds.
    void feedFor(int seconds, const std::function<std::string(int)>& line) {
        // The clock moves before each line, so the first arrives one second after the call and the
        // last exactly `seconds` after it.
        for (int s = 0; s < seconds; ++s) {
            clock.advance(1.0);
            feed(line(s));
        }
    }
    // Ended alerts stay in the engine's list with a flag, so tests for what is still going on have
    // to filter them out.
    std::vector<Alert> active() const {
        std::vector<Alert> out;
        for (const Alert& a : engine->alerts())
            if (!a.ended) out.push_back(a);
        return out;
    }
    // Counts lines, not occurrences. "Alert: X" and "Alert ended: X" never match each other's
    // lines, so starts and ends can be counted separately.
    std::size_t linesWith(const std::string& text) const {
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }

    ManualClock clock;
    // Declared before the engine and so destroyed after it, since the engine's log callback writes
    // here.
    std::vector<std::string> lines;
    std::shared_ptr<AlertEngine> engine;
    std::unique_ptr<TrafficStore> store;
};

TEST_F(AlertEngineWithStore, DroneEnteringFiresOnceAndHoveringRaisesNoStorm) {
    feed(droneLine(52.05, 4.0));  // 5.5 km north: outside
    ASSERT_EQ(inspect(*store).objectCount(), 1u);
    // The key is read back from the store, so the test does not depend on how keys are formed.
    const std::string drone = inspect(*store).keys().at(0);
    EXPECT_TRUE(engine->alerts().empty());
    EXPECT_TRUE(lines.empty());

    clock.advance(1.0);
    feed(droneLine(52.001, 4.0));
    ASSERT_EQ(active().size(), 1u);
    EXPECT_EQ(active()[0].rule, "Airfield");
    EXPECT_EQ(active()[0].object, drone);
    EXPECT_EQ(active()[0].system, "drone");
    EXPECT_EQ(active()[0].started, kStart + 1.0);
    ASSERT_EQ(lines.size(), 1u);
    // rfind from position 0 with result 0 is a prefix test; whatever follows the height is left
    // open.
    EXPECT_EQ(
        lines[0].rfind(
            fmt::format("Alert: Airfield: {} entered the zone (drone at 52.00100, 4.00000, 50 m", drone), 0),
        0u)
        << lines[0];

    // Hovering on the edge for two minutes: in, out for ten seconds, in again.
    feedFor(120, [](int s) { return droneLine(s % 20 < 10 ? 52.0085 : 52.0095, 4.0); });
    // 52.0085 is about 945 m from the centre and 52.0095 about 1056 m, either side of the 1000 m
    // radius. Each spell outside lasts ten seconds, short of the 30 that end an alert, so the
    // first alert carries on.
    EXPECT_EQ(linesWith("Alert: Airfield"), 1u);
    EXPECT_EQ(linesWith("Alert ended"), 0u);
    ASSERT_EQ(engine->alerts().size(), 1u);
    EXPECT_FALSE(engine->alerts()[0].ended);
}

// The page replaces the rules while the parse thread merges moves: the check reads the rule set
// without the engine's lock, so a replaced set must outlive every check still reading it, and an
// alert of a rule that stayed must carry on (run this under ThreadSanitizer too).
TEST_F(AlertEngineWithStore, RulesReplacedWhileObjectsMove) {
    const std::vector<AlertRule> all = rulesFromJson(kRules);
    const std::vector<AlertRule> airfieldOnly(all.begin(), all.begin() + 1);
    std::atomic<bool> done{false};
    std::thread editor([&] {
        for (int i = 0; i < 300; ++i) {
            // Airfield is in both sets, so its alert must survive each swap. The last pass, i =
            // 299, is odd and leaves the full set.
            engine->setRules(i % 2 ? all : airfieldOnly);
            EXPECT_LE(engine->alerts().size(), 1u);
        }
        done = true;
    });
    int moves = 0;
    // Runs until the editor has finished, and for at least 100 moves even if it finishes early.
    while (!done || moves < 100) {
        clock.advance(0.01);
        // The offset stays within 0.0009 degrees, about 100 m, so the drone never leaves the zone
        // and a second alert could only come from a rule swap.
        feed(droneLine(52.0 + (moves % 10) * 0.0001, 4.0));
        ++moves;
    }
    editor.join();
    engine->setRules(all);
    clock.advance(0.01);
    feed(droneLine(52.0, 4.0));
    ASSERT_EQ(active().size(), 1u);
    EXPECT_EQ(active()[0].rule, "Airfield");
    EXPECT_EQ(linesWith("Alert: Airfield"), 1u);
}

TEST_F(AlertEngineWithStore, AlertEndsAfterTheObjectStaysOutAndFiresAgainOnReturn) {
    feed(droneLine(52.0, 4.0));
    ASSERT_EQ(active().size(), 1u);
    feedFor(29, [](int) { return droneLine(52.05, 4.0); });
    EXPECT_EQ(active().size(), 1u) << "29 s outside is not yet long enough";
    // These reports come 30 and 31 seconds after the last one inside, which takes the drone past
    // the limit.
    feedFor(2, [](int) { return droneLine(52.05, 4.0); });
    EXPECT_TRUE(active().empty());
    ASSERT_EQ(engine->alerts().size(), 1u);
    EXPECT_TRUE(engine->alerts()[0].ended);
    EXPECT_EQ(linesWith("Alert ended: Airfield: "), 1u);
    EXPECT_EQ(linesWith("left the zone"), 1u);

    feedFor(1, [](int) { return droneLine(52.0, 4.0); });
    ASSERT_EQ(active().size(), 1u);
    EXPECT_EQ(linesWith("Alert: Airfield: "), 2u);
    // The ended alert is still first in the list; the return makes a new alert with a higher id
    // and does not revive the old one.
    EXPECT_GT(active()[0].id, engine->alerts()[0].id);
}

TEST_F(AlertEngineWithStore, AlertEndsWhenTheObjectExpiresWithoutAnotherReport) {
    build(600.0);  // longer than the store keeps a silent object

    feed(droneLine(52.0, 4.0));
    ASSERT_EQ(active().size(), 1u);
    clock.advance(kExpiry + 2.0);
    // No further line arrives, so only the store's removal of the object can end this alert.
    store->expire();
    EXPECT_EQ(inspect(*store).objectCount(), 0u);
    EXPECT_TRUE(active().empty());
    EXPECT_EQ(linesWith("is no longer on the map"), 1u);
}

TEST_F(AlertEngineWithStore, EachConditionWithDecodedTraffic) {
    struct Step {
        const char* name;
        std::string line;
        const char* rule;  // the rule expected to fire, or null
    };
    // Each line has an identity of its own, so no step continues an earlier alert. The Low limit
    // of 300 is in metres while the lines carry feet: 5000 ft is 1524 m and stays silent, 900 ft
    // is about 274 m and fires.
    const std::vector<Step> steps = {
        {"aircraft in the drone zone", adsbLine("3c0001", 52.0, 4.0), nullptr},
        {"squawk 1200 in the emergency zone", adsbLine("3c0002", 51.5, 5.5, "1200"), nullptr},
        {"squawk 7700 in the emergency zone", adsbLine("3c0003", 51.5, 5.5, "7700"), "Approach"},
        {"squawk 7700 outside the emergency zone", adsbLine("3c0004", 50.5, 5.5, "7700"), nullptr},
        {"FLARM alarm 1 on the ridge", flarmLine("DD0001", 1, 47.0, 8.0), nullptr},
        {"FLARM alarm 3 on the ridge", flarmLine("DD0002", 3, 47.0, 8.0), "Ridge"},
        {"aircraft at 5000 ft over the low zone", adsbLine("3c0005", 48.0, 11.0, "", "5000"), nullptr},
        {"aircraft at 900 ft over the low zone", adsbLine("3c0006", 48.0, 11.0, "", "900"), "Low"},
        {"drone across the antimeridian", droneLine(0.5, -179.5), "Dateline"},
    };
    for (const Step& s : steps) {
        // Alerts of earlier steps remain listed, so a step is judged by growth: unchanged for a
        // null rule, one more otherwise, with the newest last.
        const std::size_t before = engine->alerts().size();
        clock.advance(1.0);
        feed(s.line);
        const std::vector<Alert> now = engine->alerts();
        if (!s.rule) {
            EXPECT_EQ(now.size(), before) << s.name;
            continue;
        }
        ASSERT_EQ(now.size(), before + 1) << s.name;
        EXPECT_EQ(now.back().rule, s.rule) << s.name;
        EXPECT_EQ(linesWith(std::string("Alert: ") + s.rule + ": "), 1u) << s.name;
    }
}

TEST_F(AlertEngineWithStore, OperatorInTheZoneIsReported) {
    feed(droneLine(52.05, 4.0, 50.0, 52.0, 4.0));  // drone outside, its operator inside
    const std::vector<Alert> alerts = engine->alerts();
    // The rule names both systems, but the drone is 5.5 km out, so only its operator's position
    // may fire.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].system, "operator");
    EXPECT_EQ(linesWith("(operator at 52.00000, 4.00000"), 1u);
}

TEST_F(AlertEngineWithStore, ChangedRulesEndTheirAlertsAndUnchangedOnesCarryOn) {
    feed(droneLine(52.0, 4.0));
    feed(adsbLine("3c0003", 51.5, 5.5, "7700"));
    ASSERT_EQ(active().size(), 2u);
    std::vector<AlertRule> rules = rulesFromJson(kRules);
    // The drone at the centre lies inside both the old and the new radius, so the alert can end
    // only because the rule changed.
    std::get<Circle>(rules[0].zone).radius = 2000.0;  // the airfield rule changes
    engine->setRules(rules);
    // Only the aircraft reports again. The drone stays silent, so Airfield has not yet had a
    // chance to fire anew.
    feed(adsbLine("3c0003", 51.5, 5.5, "7700"));
    ASSERT_EQ(active().size(), 1u);
    EXPECT_EQ(active()[0].rule, "Approach");
    EXPECT_EQ(linesWith("Alert ended: Airfield: "), 1u);
    EXPECT_EQ(linesWith("Alert: Approach: "), 1u) << "the unchanged rule does not fire again";

    // The changed rule is a new one: the drone still inside fires it afresh.
    feed(droneLine(52.0, 4.0));
    EXPECT_EQ(active().size(), 2u);
    EXPECT_EQ(linesWith("Alert: Airfield: "), 2u);

    engine->setRules({});
    EXPECT_TRUE(active().empty());
    feed(droneLine(52.0, 4.0));
    EXPECT_TRUE(active().empty());
}

TEST(AlertEngine, KeepsABoundedListOfEndedAlerts) {
    std::vector<std::string> lines;
    AlertEngineOptions options;
    options.keepEnded = 3;
    options.log = [&](const std::string& l) { lines.push_back(l); };
    AlertEngine engine(options);
    engine.setRules(rulesFromJson(kRules));
    const Record drone(TrafficSystem::RemoteId, {{"icon", std::string("drone")}});
    // Each object fires and is gone at the same instant, which makes ten ended alerts without a
    // store.
    for (int i = 0; i < 10; ++i) {
        const std::string key = "d" + std::to_string(i);
        engine.moved(ObjectMove{key, drone, 52.0, 4.0, std::nullopt, kStart + i});
        engine.gone(key, kStart + i);
    }
    engine.settle(ManualClock(kStart + 10));
    EXPECT_EQ(engine.alerts().size(), 3u);
    // Of d0 to d9 the last three remain, oldest first: d7, d8, d9.
    EXPECT_EQ(engine.alerts().front().object, "d7");
    // Ten starts and ten ends: the bound drops alerts from the list, not lines from the log.
    EXPECT_EQ(lines.size(), 20u);
}

}  // namespace
}  // namespace tarvelo
