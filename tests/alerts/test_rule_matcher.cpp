// The rule set made ready for the check after every move answers, rule by rule, what meets() says,
// for every kind of condition, altitude band and zone, including sets so large that its cells must
// be coarser to stay within their memory; and the largest sets within the limits stay small.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <random>

#include <fmt/format.h>

#include "alerts/rule_matcher.h"

namespace tarvelo {
namespace {

// Views into these stay valid: the facts hold views.
constexpr std::string_view kSystems[] = {"drone", "operator",      "aircraft", "flarm",
                                         "uat",   "groundstation", "other"};
constexpr std::string_view kEmergencies[] = {"", "No emergency", "General emergency"};

Polygon wavyRing(LatLon centre, double radius, int n, int k) {
    Polygon p;
    for (int i = 0; i < n; ++i) {
        const double t = 2 * std::numbers::pi * i / n;
        const double r = radius * (1 + 0.08 * std::sin(7 * t + k) + 0.05 * std::sin(23 * t + 2 * k));
        p.points.push_back({centre.lat + r * std::sin(t), centre.lon + 1.5 * r * std::cos(t)});
    }
    return p;
}

// Rules of every kind around 50 N, 7 E: circles and polygons of a few and of 1,000 corners, each
// condition, with and without an altitude band.
std::vector<AlertRule> mixedRules(std::mt19937_64& rng, int count) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<AlertRule> rules;
    for (int i = 0; i < count; ++i) {
        AlertRule r;
        r.name = fmt::format("R{}", i);
        const LatLon centre{49.0 + 2.0 * u(rng), 5.0 + 4.0 * u(rng)};
        switch (i % 4) {
            case 0:
                r.zone = Circle{centre, 2'000.0 + 100'000.0 * u(rng)};
                break;
            case 1:
                r.zone = wavyRing(centre, 0.1 + u(rng), 1000, i);
                break;
            case 2:
                r.zone = Polygon{{{centre.lat - 0.3, centre.lon - 0.2},
                                  {centre.lat - 0.3, centre.lon + 0.4},
                                  {centre.lat + 0.2, centre.lon + 0.1},
                                  {centre.lat + 0.3, centre.lon - 0.3}}};
                break;
            default:
                r.zone = Circle{centre, 500'000.0 * u(rng) + 1'000.0};
        }
        switch (i % 5) {
            case 0:
                r.condition = Condition{ConditionKind::Systems, {"any"}, 0};
                break;
            case 1:
                r.condition = Condition{ConditionKind::Systems, {"drone", "operator"}, 0};
                break;
            case 2:
                r.condition = Condition{ConditionKind::Emergency, {}, 0};
                break;
            case 3:
                r.condition = Condition{ConditionKind::FlarmAlarm, {}, i % 4};
                break;
            default:
                r.condition = Condition{ConditionKind::Systems, {"groundstation", "aircraft"}, 0};
        }
        if (i % 3 == 0) r.maxAltitude = 500.0;
        if (i % 7 == 0) r.minAltitude = 100.0;
        rules.push_back(std::move(r));
    }
    return rules;
}

ObjectFacts randomFacts(std::mt19937_64& rng) {
    std::uniform_int_distribution<int> pick(0, 1000);
    ObjectFacts f;
    f.system = kSystems[pick(rng) % std::size(kSystems)];
    if (pick(rng) % 3) f.altitude = pick(rng) * 1.0 - 50.0;
    if (pick(rng) % 4 == 0) f.squawk = pick(rng) % 2 ? 7700 : 1200;
    f.emergency = kEmergencies[pick(rng) % std::size(kEmergencies)];
    if (pick(rng) % 3 == 0) f.alarmLevel = pick(rng) % 5;
    return f;
}

void expectSameAsMeets(const std::vector<AlertRule>& rules, const char* what, std::mt19937_64& rng,
                       LatLonBox area) {
    const RuleMatcher matcher(rules);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::size_t met = 0, differ = 0;
    for (int i = 0; i < 30000; ++i) {
        const LatLon p{area.south + (area.north - area.south) * u(rng),
                       area.west + (area.east - area.west) * u(rng)};
        const ObjectFacts f = randomFacts(rng);
        std::uint64_t expected = 0;
        for (std::size_t r = 0; r < rules.size(); ++r)
            if (meets(rules[r], p, f)) expected |= std::uint64_t{1} << r;
        const std::uint64_t got = matcher.met(p, f);
        met += static_cast<std::size_t>(std::popcount(expected));
        if (got != expected && ++differ <= 3)
            ADD_FAILURE() << what << ": at " << p.lat << ", " << p.lon << " rules " << std::hex << got
                          << " instead of " << expected;
    }
    EXPECT_EQ(differ, 0u) << what;
    EXPECT_GT(met, 1000u) << what << ": the points must meet rules";
}

TEST(RuleMatcher, MeetsWhatEachRuleMeets) {
    std::mt19937_64 rng(64);
    expectSameAsMeets(mixedRules(rng, 64), "64 mixed rules", rng, {47.0, 53.0, 2.0, 12.0});
    expectSameAsMeets(mixedRules(rng, 5), "5 mixed rules", rng, {48.0, 52.0, 4.0, 10.0});
}

TEST(RuleMatcher, RulesTooLargeForTheFinestCellsStillMeetAsTheyShould) {
    // 64 circles of a few thousand kilometres: their edges cross so many one-degree cells that
    // the finer cells must be coarser to stay within their budget.
    std::mt19937_64 rng(4096);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<AlertRule> rules;
    for (int i = 0; i < 64; ++i)
        rules.push_back(
            {fmt::format("W{}", i),
             Circle{{-60.0 + 120.0 * u(rng), -180.0 + 360.0 * u(rng)}, 1'000'000.0 + 9'000'000.0 * u(rng)},
             std::nullopt, std::nullopt, Condition{ConditionKind::Systems, {"any"}, 0}});
    const RuleMatcher matcher(rules);
    EXPECT_LT(matcher.fineCells(), 32);
    expectSameAsMeets(rules, "64 circles of thousands of kilometres", rng, {-90.0, 90.0, -180.0, 180.0});
}

TEST(RuleMatcher, NothingIsMetWithoutRulesOrAwayFromThem) {
    ObjectFacts f;
    f.system = "drone";
    EXPECT_EQ(RuleMatcher().met({50.0, 7.0}, f), 0u);
    std::mt19937_64 rng(1);
    const RuleMatcher matcher(mixedRules(rng, 8));
    EXPECT_EQ(matcher.met({-40.0, -120.0}, f), 0u);
    EXPECT_EQ(matcher.met({std::nan(""), 7.0}, f), 0u);
    EXPECT_EQ(matcher.met({50.0, std::numeric_limits<double>::infinity()}, f), 0u);
}

TEST(RuleMatcher, TheLargestRuleSetsStayWithinTheirMemory) {
    // The limits: 64 rules, 1,000 corners each. Wavy rings over one area, combs whose every edge
    // spans the zone's height, and circles round the whole earth.
    std::vector<AlertRule> rings, combs, circles;
    for (int k = 0; k < 64; ++k) {
        const Condition any{ConditionKind::Systems, {"any"}, 0};
        rings.push_back(
            {fmt::format("Ring {}", k), wavyRing({50.0 + 0.01 * k, 7.0}, 2.0, 1000, k), {}, {}, any});
        Polygon comb;
        for (int i = 0; i < 499; ++i) {
            comb.points.push_back({10.0 + 0.01 * k, 0.01 * i});
            comb.points.push_back({12.0, 0.01 * i + 0.005});
        }
        comb.points.push_back({9.0, 5.0});
        comb.points.push_back({9.0, 0.0});
        combs.push_back({fmt::format("Comb {}", k), comb, {}, {}, any});
        circles.push_back(
            {fmt::format("Circle {}", k), Circle{{-80.0 + 2.5 * k, 5.0 * k}, 19'000'000.0}, {}, {}, any});
    }
    for (const auto& [what, rules] : {std::pair{"rings", &rings}, {"combs", &combs}, {"circles", &circles}}) {
        const RuleMatcher matcher(*rules);
        EXPECT_LT(matcher.bytes(), 24u << 20) << what << ": " << matcher.bytes() << " bytes";
    }
}

}  // namespace
}  // namespace tarvelo
