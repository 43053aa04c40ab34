// The demo traffic generator: deterministic per seed, every format, well-formed lines, objects that
// fall silent and new ones, and the load mode's rate.

#include <gtest/gtest.h>

#include <set>

#include "demo_lines.h"
#include "demo_traffic.h"

namespace tarvelo::test {
namespace {

using demo::DemoOptions;
using demo::DemoTraffic;

// Each call builds its own generator and moves simulated time, so no test waits on the real clock.
// The loop runs while s is below seconds: 60 s in steps of 0.25 makes 240 calls to advance, whose
// lines are joined in the order they came.
std::vector<std::string> run(const DemoOptions& opt, double seconds, double step = 0.25) {
    DemoTraffic t(opt);
    std::vector<std::string> all;
    for (double s = 0; s < seconds; s += step) {
        auto lines = t.advance(step);
        all.insert(all.end(), lines.begin(), lines.end());
    }
    return all;
}

TEST(DemoTraffic, SameSeedSameLinesOtherSeedOtherLines) {
    DemoOptions a;
    a.seed = 7;
    // Both runs start from a new generator, so equality covers the text, the number and the order
    // of the lines over 240 steps.
    EXPECT_EQ(run(a, 60), run(a, 60));
    DemoOptions b = a;
    b.seed = 8;
    EXPECT_NE(run(a, 20), run(b, 20));
}

TEST(DemoTraffic, EveryFormatAppearsAndEveryLineIsWellFormed) {
    const auto lines = run(DemoOptions{}, 60);
    std::set<std::string> kinds;
    for (const auto& line : lines) {
        const LineKind k = classifyLine(line);
        ASSERT_EQ(k.error, "") << line;
        kinds.insert(k.kind);
    }
    const std::set<std::string> expected = {
        "#A:",        "#U:",       "#ALRM:",      "#ADSLT:",           "#B4:",          "#B5:",
        "#WN:",       "#WB:",      "json:adsb",   "json:flarm",        "json:remoteid", "json:uat",
        "json:adslt", "json:gnss", "json:sensor", "json:StationParams"};
    EXPECT_EQ(kinds, expected);
}

TEST(DemoTraffic, RemoteIdSendsFramesWithoutIdAndADroneChangesItsMac) {
    const auto lines = run(DemoOptions{}, 400);
    bool withoutId = false;
    std::map<std::string, std::set<std::string>> macsById;
    for (const auto& line : lines) {
        if (line.rfind("#B", 0) != 0 && line.rfind("#W", 0) != 0) continue;
        // The prefixes #B4:, #B5:, #WN: and #WB: are all four characters long, so after the cut
        // field 0 is the ID and field 22 the MAC. The indexing is unchecked and needs at least 23
        // fields.
        const auto f = splitFields(line.substr(4));
        if (f[0].empty())
            withoutId = true;
        else
            macsById[f[0]].insert(f[22]);
    }
    EXPECT_TRUE(withoutId);
    bool changed = false;
    // One ID seen with two different MACs is enough to set the flag.
    for (const auto& [id, macs] : macsById) changed |= macs.size() > 1;
    EXPECT_TRUE(changed);
}

TEST(DemoTraffic, ObjectsFallSilentAndNewOnesAppear) {
    DemoTraffic t(DemoOptions{});
    // The generator is captured by reference, so successive calls continue one timeline: 0 to 30
    // s, then 30 to 730 s, then 730 to 760 s.
    auto idsOver = [&](double seconds) {
        std::set<std::string> ids;
        for (double s = 0; s < seconds; s += 0.5)
            for (const auto& line : t.advance(0.5))
                if (line.rfind("#A:", 0) == 0) ids.insert(splitFields(line.substr(3))[0]);
        return ids;
    };
    const auto early = idsOver(30);
    // An object that first appears at 30 s is gone by 630 s, so the 700 s skipped here leave a
    // margin of 100 s.
    idsOver(700);  // every first object lives at most 600 s
    const auto late = idsOver(30);
    ASSERT_FALSE(early.empty());
    ASSERT_FALSE(late.empty());
    for (const auto& id : early) EXPECT_EQ(late.count(id), 0u) << id;
}

TEST(DemoTraffic, PositionsStayNearTheCentre) {
    DemoOptions opt;
    opt.centreLat = -33.9;
    opt.centreLon = 151.2;
    for (const auto& line : run(opt, 120))
        if (line.rfind("#A:", 0) == 0) {
            const auto f = splitFields(line.substr(3));
            // Fields 4 and 5 are latitude and longitude in degrees. The negative latitude also
            // covers a centre in the southern hemisphere.
            EXPECT_NEAR(std::stod(f[4]), -33.9, 1.5) << line;
            EXPECT_NEAR(std::stod(f[5]), 151.2, 1.5) << line;
        }
}

TEST(DemoTraffic, LoadModeSendsTheAskedRate) {
    DemoOptions opt;
    opt.objects = 200;
    opt.rate = 5000;
    DemoTraffic t(opt);
    t.advance(1.0);  // settle the staggered start
    std::size_t n = 0;
    for (int i = 0; i < 20; ++i) n += t.advance(0.1).size();
    // Twenty steps of 0.1 s are 2 s, so 5000 lines/s should give 10000 lines, with 5 % allowed
    // either way.
    EXPECT_NEAR(static_cast<double>(n), 10000.0, 500.0);
    EXPECT_EQ(t.objectCount(), 200);
}

}  // namespace
}  // namespace tarvelo::test
