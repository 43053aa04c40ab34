// Alert rules: what checking them costs the parse thread, per decoded and merged line, with no
// observer, with the alert engine and no rules, with 20 rules over the traffic's own area, and
// with 64 polygons of 1,000 points over 10,000 aircraft, most of them inside most zones.
// Run: cmake --build build --target bench_alerts && ./build/bench/bench_alerts
// (docs/performance.md, "Alert rules", has the figures and the exact invocation.)

#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "alerts/alert_engine.h"
#include "store/traffic_service.h"
#include "store/traffic_store.h"
#include "support/clock.h"

namespace tarvelo {
namespace {

constexpr int kAircraft = 1000;
constexpr int kSteps = 20;

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// 1,000 aircraft at 30,000 ft squawking 1000, spread evenly over `spread` degrees of latitude and
// 1.5 times that of longitude from 48 N, 11 E: 1 puts all of them among the zones below, 4 is the
// coverage of a receiver around them (about 440 by 450 km).
std::string adsbLine(int a, int step, double spread) {
    const double lat = 48.5 - spread / 2 + (a % 40) * 0.025 * spread;
    const double lon = 11.75 - spread * 0.75 + (a / 40) * 0.04 * spread * 1.5;
    return fmt::format("#A:{:06X},0,DLH{:04d},1000,{:.5f},{:.5f},{},271.5,450,0,,,,,{},3,00", 0x3C0000 + a, a,
                       lat + step * 0.0001, lon + step * 0.0001, 30000 + step, 30100 + step);
}

// Twenty rules over the same area, as an operator would set them: drone zones, emergency and
// FLARM zones, two "any aircraft" zones with an altitude band, and two with no band, through
// which some aircraft fly, so that active alerts are checked on every merge of those aircraft.
std::vector<AlertRule> twentyRules() {
    std::vector<AlertRule> rules;
    for (int i = 0; i < 20; ++i) {
        AlertRule r;
        r.name = fmt::format("Zone {}", i);
        const double lat = 48.05 + (i % 5) * 0.2, lon = 11.05 + (i / 5) * 0.25;
        if (i % 2 == 0)
            r.zone = Circle{{lat, lon}, 3000.0 + 500.0 * i};
        else
            r.zone = Polygon{{{lat - 0.03, lon - 0.04},
                              {lat - 0.03, lon + 0.04},
                              {lat + 0.03, lon + 0.05},
                              {lat + 0.04, lon},
                              {lat + 0.03, lon - 0.05}}};
        if (i < 12)
            r.condition = Condition{ConditionKind::Systems, {"drone", "operator"}, 0};
        else if (i < 14)
            r.condition = Condition{ConditionKind::Emergency, {}, 0};
        else if (i < 16)
            r.condition = Condition{ConditionKind::FlarmAlarm, {}, 2};
        else {
            r.condition = Condition{ConditionKind::Systems, {"any"}, 0};
            if (i < 18) r.maxAltitude = 1000.0;
        }
        rules.push_back(std::move(r));
    }
    return rules;
}

// A store fed with the aircraft's lines, with no observer (rules < 0) or the alert engine with
// no rules or the twenty.
struct Feed {
    std::shared_ptr<AlertEngine> engine;
    std::unique_ptr<TrafficStore> store;
    std::vector<std::string> lines;

    Feed(int rules, double spread) {
        StoreHooks hooks = defaultStoreHooks();
        if (rules >= 0) {
            AlertEngineOptions options;
            options.log = [](const std::string&) {};
            engine = std::make_shared<AlertEngine>(options);
            if (rules > 0) engine->setRules(twentyRules());
            hooks.observer = engine;
        }
        store = std::make_unique<TrafficStore>(SystemClock::instance(), hooks);
        for (int step = 0; step <= kSteps; ++step)
            for (int a = 0; a < kAircraft; ++a) lines.push_back(adsbLine(a, step, spread));
        for (int a = 0; a < kAircraft; ++a)
            store->parseLineAndUpdateStore(lines[static_cast<std::size_t>(a)]);
    }
    // One pass over the moving steps; the parse thread's CPU seconds it took.
    double pass() {
        const double t0 = threadCpuSeconds();
        for (std::size_t i = kAircraft; i < lines.size(); ++i) store->parseLineAndUpdateStore(lines[i]);
        return threadCpuSeconds() - t0;
    }
    std::int64_t linesPerPass() const { return static_cast<std::int64_t>(lines.size()) - kAircraft; }
    double activeAlerts() const {
        std::size_t active = 0;
        if (engine)
            for (const Alert& a : engine->alerts()) active += a.ended ? 0 : 1;
        return static_cast<double>(active);
    }
};

void parseAndMerge(benchmark::State& state, int rules, double spread = 4.0) {
    Feed feed(rules, spread);
    for (auto _ : state) state.SetIterationTime(feed.pass());
    state.SetItemsProcessed(state.iterations() * feed.linesPerPass());
    if (feed.engine) state.counters["active_alerts"] = feed.activeAlerts();
}

// The rules' cost as a share of the same work without them, each pass with rules right beside one
// without, so that both meet the same load on a busy machine; the separate cases above drift
// apart by more than the difference they measure when other work shares the cores.
void BM_TwentyRulesOverheadPaired(benchmark::State& state) {
    Feed plainSpread(-1, 4.0), rulesSpread(20, 4.0), plainDense(-1, 1.0), rulesDense(20, 1.0);
    double base = 0, spread = 0, baseDense = 0, dense = 0;
    bool rulesFirst = false;  // each goes first every other time: neither gains from its place
    for (auto _ : state) {
        rulesFirst = !rulesFirst;
        double b = 0, s = 0, bd = 0, d = 0;
        if (rulesFirst) {
            s = rulesSpread.pass(), b = plainSpread.pass();
            d = rulesDense.pass(), bd = plainDense.pass();
        } else {
            b = plainSpread.pass(), s = rulesSpread.pass();
            bd = plainDense.pass(), d = rulesDense.pass();
        }
        state.SetIterationTime(b + s + bd + d);
        base += b;
        spread += s;
        baseDense += bd;
        dense += d;
    }
    state.counters["spread_pct"] = (spread / base - 1) * 100;
    state.counters["dense_pct"] = (dense / baseDense - 1) * 100;
    state.counters["active_dense"] = rulesDense.activeAlerts();
}

// 64 polygons of 1,000 points: rings 3 to 5 degrees of latitude across around centres over the
// traffic below, their edges waving in and out at three scales, three decimals to a number (as
// bench/e2e/alert_rules_load.js posts them to the real program).
std::vector<AlertRule> sixtyFourPolygons() {
    std::vector<AlertRule> rules;
    for (int k = 0; k < 64; ++k) {
        const double cLat = 50.0 + 0.8 * std::sin(k * 1.7), cLon = 7.0 + 1.2 * std::cos(k * 2.3);
        const double r = 1.5 + (k % 5) * 0.25;
        Polygon poly;
        for (int i = 0; i < 1000; ++i) {
            const double t = 2 * std::numbers::pi * i / 1000;
            const double jag = 1 + 0.08 * std::sin(7 * t + k) + 0.05 * std::sin(23 * t + 2 * k) +
                               0.02 * std::sin(61 * t + 3 * k);
            poly.points.push_back({std::round((cLat + r * jag * std::sin(t)) * 1000) / 1000,
                                   std::round((cLon + 1.5 * r * jag * std::cos(t)) * 1000) / 1000});
        }
        AlertRule rule;
        rule.name = fmt::format("Zone {}", k);
        rule.zone = std::move(poly);
        rule.condition = Condition{ConditionKind::Systems, {"any"}, 0};
        rules.push_back(std::move(rule));
    }
    return rules;
}

// 10,000 aircraft on a 100 x 100 grid over 48.5-51.5 N, 5-9 E, each line a small step of one.
struct WideFeed {
    static constexpr int kObjects = 10'000;
    static constexpr int kWideSteps = 10;
    std::shared_ptr<AlertEngine> engine;
    std::unique_ptr<TrafficStore> store;
    std::vector<std::string> lines;

    explicit WideFeed(bool rules) {
        StoreHooks hooks = defaultStoreHooks();
        AlertEngineOptions options;
        options.log = [](const std::string&) {};
        engine = std::make_shared<AlertEngine>(options);
        if (rules) engine->setRules(sixtyFourPolygons());
        hooks.observer = engine;
        store = std::make_unique<TrafficStore>(SystemClock::instance(), hooks);
        for (int step = 0; step <= kWideSteps; ++step)
            for (int a = 0; a < kObjects; ++a)
                lines.push_back(fmt::format("#A:{:06X},0,L{},1000,{:.5f},{:.5f},3000,90,300,0,,,,,3100,3,00",
                                            0x400000 + a, a, 48.5 + 3.0 * (a % 100) / 100 + step * 0.0002,
                                            5.0 + 4.0 * (a / 100) / 100 + step * 0.0002));
        for (int a = 0; a < kObjects; ++a) store->parseLineAndUpdateStore(lines[static_cast<std::size_t>(a)]);
    }
    double pass() {
        const double t0 = threadCpuSeconds();
        for (std::size_t i = kObjects; i < lines.size(); ++i) store->parseLineAndUpdateStore(lines[i]);
        return threadCpuSeconds() - t0;
    }
};

// The 64 polygons' cost as a share of the same lines with the engine and no rules, in turn.
void BM_SixtyFourPolygonsOverheadPaired(benchmark::State& state) {
    WideFeed plain(false), ruled(true);
    double base = 0, withRules = 0;
    bool rulesFirst = false;
    for (auto _ : state) {
        rulesFirst = !rulesFirst;
        double b = 0, r = 0;
        if (rulesFirst) {
            r = ruled.pass(), b = plain.pass();
        } else {
            b = plain.pass(), r = ruled.pass();
        }
        state.SetIterationTime(b + r);
        base += b;
        withRules += r;
    }
    state.counters["overhead_pct"] = (withRules / base - 1) * 100;
    state.counters["ns_per_line_rules"] =
        withRules / static_cast<double>(state.iterations()) / (ruled.lines.size() - WideFeed::kObjects) * 1e9;
    state.counters["active"] = static_cast<double>(ruled.engine->alertPage(1).active);
}

void BM_ParseAndMergeNoObserver(benchmark::State& state) {
    parseAndMerge(state, -1);
}
void BM_ParseAndMergeAlertsNoRules(benchmark::State& state) {
    parseAndMerge(state, 0);
}
void BM_ParseAndMergeTwentyRules(benchmark::State& state) {
    parseAndMerge(state, 20);
}
// Every aircraft flies among the zones: a third of them inside some rule's box at every merge.
void BM_ParseAndMergeTwentyRulesDense(benchmark::State& state) {
    parseAndMerge(state, 20, 1.0);
}
BENCHMARK(BM_ParseAndMergeNoObserver)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndMergeAlertsNoRules)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndMergeTwentyRules)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndMergeTwentyRulesDense)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwentyRulesOverheadPaired)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixtyFourPolygonsOverheadPaired)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvelo
