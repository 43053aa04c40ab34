// Alert rules: what checking them costs the parse thread, per decoded and merged line, with no
// observer, with the alert engine and no rules, and with 20 rules over the traffic's own area.
// Run: cmake --build build --target bench_alerts && ./build/bench/bench_alerts
// (docs/performance.md, "Alert rules", has the figures and the exact invocation.)

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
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

// rules < 0: the store has no observer at all.
void parseAndMerge(benchmark::State& state, int rules, double spread = 4.0) {
    StoreHooks hooks = defaultStoreHooks();
    std::shared_ptr<AlertEngine> engine;
    if (rules >= 0) {
        AlertEngineOptions options;
        options.log = [](const std::string&) {};
        engine = std::make_shared<AlertEngine>(options);
        if (rules > 0) engine->setRules(twentyRules());
        hooks.observer = engine;
    }
    TrafficStore store(SystemClock::instance(), hooks);
    std::vector<std::string> lines;
    for (int step = 0; step <= kSteps; ++step)
        for (int a = 0; a < kAircraft; ++a) lines.push_back(adsbLine(a, step, spread));
    for (int a = 0; a < kAircraft; ++a) store.parseLineAndUpdateStore(lines[static_cast<std::size_t>(a)]);
    for (auto _ : state) {
        const double t0 = threadCpuSeconds();
        for (std::size_t i = kAircraft; i < lines.size(); ++i) store.parseLineAndUpdateStore(lines[i]);
        state.SetIterationTime(threadCpuSeconds() - t0);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size() - kAircraft));
    if (engine) {
        std::size_t active = 0;
        for (const AlertRecord& a : engine->alerts()) active += a.ended ? 0 : 1;
        state.counters["active_alerts"] = static_cast<double>(active);
    }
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

}  // namespace
}  // namespace tarvelo
