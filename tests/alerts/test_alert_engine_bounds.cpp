// What the engine keeps stays bounded: a rule lists at most so many active alerts and counts the
// objects beyond them, with one log line when the counting begins and one when it ends; what it
// kept per object goes with the objects and with the rules; and an object reported many times a
// second is checked once a second.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "alerts/alert_engine.h"
#include "support/clock.h"

namespace tarvelo {
namespace {

constexpr double kStart = 1'800'000'000.0;

const char* const kTwoZones = R"({"rules": [
  {"name": "Wide", "zone": {"type": "circle", "lat": 50.0, "lon": 7.0, "radius": 100000},
   "condition": {"type": "systems", "systems": ["any"]}},
  {"name": "Drones", "zone": {"type": "polygon", "points": [[49, 6], [49, 8], [51, 8], [51, 6]]},
   "condition": {"type": "systems", "systems": ["drone"]}}
]})";

class BoundedAlerts : public ::testing::Test {
  protected:
    BoundedAlerts() {
        AlertEngineOptions options;
        options.log = [this](const std::string& line) { lines.push_back(line); };
        engine = std::make_unique<AlertEngine>(options);
        engine->setRules(rulesFromJson(kTwoZones));
    }
    // Object `i` at its place (each its own) inside both zones, at `time`.
    void move(int i, double time, double lat = 50.0) {
        const std::string key = fmt::format("D{:04d}", i);
        engine->moved(ObjectMove{key, drone, lat, 7.0 + 0.001 * i, 40.0, time});
    }
    std::size_t linesWith(const std::string& text) const {
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }
    std::size_t listedActive() const {
        std::size_t n = 0;
        for (const Alert& a : engine->alerts()) n += a.ended ? 0 : 1;
        return n;
    }

    const Record drone{TrafficSystem::RemoteId, {{"icon", std::string("drone")}}};
    std::vector<std::string> lines;
    std::unique_ptr<AlertEngine> engine;
};

TEST_F(BoundedAlerts, EachRuleListsItsMaximumAndCountsTheRest) {
    const std::size_t limit = kMaxListedAlertsPerRule;
    const int objects = static_cast<int>(limit) + 50;
    for (int i = 0; i < objects; ++i) move(i, kStart);
    engine->settle(ManualClock(kStart));

    EXPECT_EQ(listedActive(), 2 * limit);
    const AlertPage page = engine->alertPage(5000);
    EXPECT_EQ(page.active, 2u * objects);
    EXPECT_EQ(page.counted, 2u * (objects - limit));
    ASSERT_EQ(page.rules.size(), 2u);
    for (const RuleAlertCount& r : page.rules) {
        EXPECT_EQ(r.listed, limit) << r.rule;
        EXPECT_EQ(r.counted, objects - limit) << r.rule;
    }
    EXPECT_EQ(linesWith("entered the zone"), 2 * limit);
    EXPECT_EQ(linesWith(fmt::format("Alert: Wide: more than {} objects meet the rule at once", limit)), 1u);
    EXPECT_EQ(linesWith(fmt::format("Alert: Drones: more than {} objects meet the rule at once", limit)), 1u);
    EXPECT_EQ(engine->trackedObjects(), static_cast<std::size_t>(objects));

    // The listed ones leave the map: their alerts end, the counted ones stay counted.
    for (int i = 0; i < static_cast<int>(limit); ++i) engine->gone(fmt::format("D{:04d}", i), kStart + 1);
    EXPECT_EQ(engine->alertPage(1).active, 2u * (objects - limit));
    EXPECT_EQ(engine->alertPage(1).counted, 2u * (objects - limit));

    // The counted ones stay away from the zones: counting ends with one line per rule.
    engine->settle(ManualClock(kStart + 31));
    EXPECT_EQ(engine->alertPage(1).active, 0u);
    EXPECT_EQ(linesWith(fmt::format("Alert ended: Wide: no object is counted beyond the {} listed", limit)),
              1u);
    EXPECT_EQ(linesWith(fmt::format("Alert ended: Drones: no object is counted beyond the {} listed", limit)),
              1u);
    EXPECT_EQ(engine->trackedObjects(), 0u);

    // A newcomer is listed again.
    move(objects, kStart + 40);
    EXPECT_EQ(listedActive(), 2u);
    EXPECT_EQ(engine->alertPage(1).counted, 0u);
}

TEST_F(BoundedAlerts, RulesRemovedOrReplacedTakeTheirStateWithThem) {
    const int objects = static_cast<int>(kMaxListedAlertsPerRule) + 20;
    for (int i = 0; i < objects; ++i) move(i, kStart);
    ASSERT_EQ(engine->trackedObjects(), static_cast<std::size_t>(objects));

    // The drone rule goes, the wide one stays: its alerts carry on, the others end.
    std::vector<AlertRule> wideOnly = rulesFromJson(kTwoZones);
    wideOnly.pop_back();
    engine->setRules(wideOnly);
    engine->settle(ManualClock(kStart));
    EXPECT_EQ(engine->alertPage(1).active, static_cast<std::size_t>(objects));
    EXPECT_EQ(linesWith("Alert ended: Drones: 20 objects counted beyond the 100 listed (the rule was changed "
                        "or removed)"),
              1u);
    EXPECT_EQ(linesWith("Alert ended: Drones: D"), kMaxListedAlertsPerRule);
    EXPECT_EQ(linesWith("Alert ended: Wide:"), 0u);

    // Replaced by a rule far away: nothing of the old rules is kept.
    engine->setRules(rulesFromJson(R"({"rules": [{"name": "Far", "zone": {"type": "circle", "lat": -30,
        "lon": 100, "radius": 1000}, "condition": {"type": "systems", "systems": ["any"]}}]})"));
    EXPECT_EQ(engine->trackedObjects(), 0u);
    const AlertPage page = engine->alertPage(1000);
    EXPECT_EQ(page.active, 0u);
    EXPECT_EQ(page.counted, 0u);
    EXPECT_TRUE(page.rules.empty());
    EXPECT_LE(page.total, AlertEngineOptions{}.keepEnded) << "only the ended alerts kept for the pages";

    engine->setRules({});
    EXPECT_EQ(engine->trackedObjects(), 0u);
}

TEST_F(BoundedAlerts, ThePageOfAlertsIsTheNewestOnesOldestFirst) {
    for (int i = 0; i < 30; ++i) move(i, kStart + i);
    const AlertPage all = engine->alertPage(1000);
    ASSERT_EQ(all.alerts.size(), 60u);
    const AlertPage newest = engine->alertPage(10);
    ASSERT_EQ(newest.alerts.size(), 10u);
    EXPECT_EQ(newest.total, 60u);
    EXPECT_EQ(newest.alerts.front().id, all.alerts[50].id);
    EXPECT_EQ(newest.alerts.back().id, all.alerts.back().id);
    const AlertPage before = engine->alertPage(10, newest.alerts.front().id);
    ASSERT_EQ(before.alerts.size(), 10u);
    EXPECT_EQ(before.alerts.back().id, all.alerts[49].id);
    EXPECT_EQ(engine->alertPage(10, all.alerts.front().id).alerts.size(), 0u);
}

TEST_F(BoundedAlerts, AnObjectReportedManyTimesASecondIsCheckedOnceASecond) {
    // A thousand reports a second, each with the time of the one before, as the store gives them.
    auto report = [&](double time, double previous, double lat) {
        engine->moved(ObjectMove{"FAST", drone, lat, 7.0, 40.0, time, previous});
    };
    report(kStart + 0.2, 0.0, 40.0);  // first report, far from both zones
    double previous = kStart + 0.2;
    for (int ms = 201; ms < 1000; ++ms) {
        report(kStart + ms / 1000.0, previous, 50.0);  // in the zones from 0.201 s
        previous = kStart + ms / 1000.0;
    }
    EXPECT_TRUE(engine->alerts().empty()) << "not checked again within the second";
    report(kStart + 1.0, previous, 50.0);
    ASSERT_EQ(listedActive(), 2u) << "checked on the first report of the next second";
    EXPECT_EQ(engine->alerts()[0].started, kStart + 1.0);

    // New rules: the next report is checked at once.
    previous = kStart + 1.0;
    report(kStart + 1.5, previous, 50.0);
    engine->setRules(rulesFromJson(R"({"rules": [{"name": "Other", "zone": {"type": "circle", "lat": 50,
        "lon": 7, "radius": 5000}, "condition": {"type": "systems", "systems": ["drone"]}}]})"));
    report(kStart + 1.6, kStart + 1.5, 50.0);
    ASSERT_EQ(listedActive(), 1u);
    EXPECT_EQ(engine->alerts().back().rule, "Other");
    EXPECT_EQ(engine->alerts().back().started, kStart + 1.6);
}

}  // namespace
}  // namespace tarvelo
