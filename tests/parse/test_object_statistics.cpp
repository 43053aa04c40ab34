/*
 * Checks the tally of Remote ID frame prefixes by counting a run of records into a fresh
 * ObjectStatistics and comparing the counters or the text of report(). That text names just the
 * prefixes that were seen, in the order B4, B5, WN, WB whatever order they arrived in, and is
 * empty when nothing was counted.
 */
#include <gtest/gtest.h>

#include "parse/object_statistics.h"

namespace tarvelo {
namespace {

using namespace std::string_literals;

struct ReportCase {
    const char* name;
    std::vector<Value> prefixes;  // one record per entry; null means a record without frame_prefix
    const char* report;
};

class FramePrefixReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(FramePrefixReportTest, ReportsSharesInFixedOrder) {
    ObjectStatistics stats;
    for (const auto& p : GetParam().prefixes) {
        Record r(TrafficSystem::RemoteId, {{"icon", "drone"s}});
        if (!isNull(p)) r.set("frame_prefix", p);
        stats.count(r);
    }
    EXPECT_EQ(stats.remoteIdFramePrefix.report(), GetParam().report);
}

// Each share is rounded on its own to one decimal, so 2 of 3 gives 66.7% and three equal shares of
// 33.3% add up to 99.9%. Lower case, padding, a number or an unknown prefix is not counted.
INSTANTIATE_TEST_SUITE_P(
    Counts, FramePrefixReportTest,
    ::testing::Values(
        ReportCase{"ThreeToOne", {"WN"s, "B4"s, "B4"s, "B4"s}, "B4: 75.0%, WN: 25.0%, Total: 4"},
        ReportCase{"Thirds", {"WB"s, "B5"s, "B4"s}, "B4: 33.3%, B5: 33.3%, WB: 33.3%, Total: 3"},
        ReportCase{"Single", {"B5"s}, "B5: 100.0%, Total: 1"}, ReportCase{"NothingCounted", {}, ""},
        ReportCase{
            "OnlyExactPrefixesCount", {"b4"s, " B4"s, "B4 "s, Value{}, Value{std::int64_t{4}}, "XX"s}, ""},
        ReportCase{"TwoThirdsRoundsToOneDecimal", {"B4"s, "B4"s, "WB"s}, "B4: 66.7%, WB: 33.3%, Total: 3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ObjectStatisticsTest, CountsEachPrefixSeparately) {
    ObjectStatistics stats;
    for (const char* p : {"B4", "B5", "B5", "WN", "WN", "WN", "WB", "WB", "WB", "WB"})
        stats.count(Record{{"frame_prefix", std::string(p)}});
    const auto& c = stats.remoteIdFramePrefix;
    EXPECT_EQ(c.counterB4(), 1);
    EXPECT_EQ(c.counterB5(), 2);
    EXPECT_EQ(c.counterWN(), 3);
    EXPECT_EQ(c.counterWB(), 4);
    EXPECT_EQ(c.report(), "B4: 10.0%, B5: 20.0%, WN: 30.0%, WB: 40.0%, Total: 10");
}

}  // namespace
}  // namespace tarvelo
