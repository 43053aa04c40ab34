// The demo lines through the program's own decoders: every system gives records.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "demo_traffic.h"
#include "parse/decoders.h"

namespace tarvelo::test {
namespace {

// The system a record belongs to, by its icon key.
std::string systemOf(const Record& r) {
    const Value* v = r.find("icon");
    if (!v) return "?";
    const std::string icon = displayText(*v);
    if (icon == "drone" || icon == "doperator" || icon == "groundstation") return icon;
    for (const char* p : {"uat", "flarm", "adsl"})
        if (icon.rfind(p, 0) == 0) return p;
    return "adsb";
}

TEST(DemoDecoding, EverySystemDecodesFromBothCsvAndJson) {
    demo::DemoTraffic t(demo::DemoOptions{});
    std::map<std::string, std::set<std::string>> systemsBySource;  // "csv" / "json" -> systems
    std::size_t lines = 0, undecoded = 0;
    for (int i = 0; i < 240; ++i) {
        for (const auto& line : t.advance(0.25)) {
            ++lines;
            const DecodeResult result = parseLine(line, 1'800'000'000);
            if (!result || result->empty()) {
                ++undecoded;
                continue;
            }
            for (const Record& r : *result)
                systemsBySource[line.front() == '{' ? "json" : "csv"].insert(systemOf(r));
        }
    }
    ASSERT_GT(lines, 1000u);
    EXPECT_EQ(undecoded, 0u) << "every demo line should give records";
    EXPECT_EQ(systemsBySource["csv"],
              (std::set<std::string>{"adsb", "uat", "flarm", "adsl", "drone", "doperator"}));
    EXPECT_EQ(systemsBySource["json"],
              (std::set<std::string>{"adsb", "uat", "flarm", "adsl", "drone", "doperator", "groundstation"}));
}

}  // namespace
}  // namespace tarvelo::test
