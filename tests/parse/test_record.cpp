#include <gtest/gtest.h>

#include <limits>

#include "parse/record.h"

namespace tarvelo {
namespace {

struct DisplayCase {
    Value value;
    const char* text;
};

class DisplayTextTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTextTest, ShowsValueAsPopupsAndLogsDo) { EXPECT_EQ(displayText(GetParam().value), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Values, DisplayTextTest,
    ::testing::Values(DisplayCase{Value{}, "None"}, DisplayCase{Value{true}, "True"},
                      DisplayCase{Value{false}, "False"}, DisplayCase{Value{std::int64_t{-42}}, "-42"},
                      DisplayCase{Value{std::string("N 1 & <2>")}, "N 1 & <2>"},
                      DisplayCase{Value{1500.0}, "1500.0"}, DisplayCase{Value{0.1}, "0.1"},
                      DisplayCase{Value{-2.5}, "-2.5"}, DisplayCase{Value{1e-5}, "1e-05"},
                      DisplayCase{Value{0.0001}, "0.0001"}, DisplayCase{Value{1.5e16}, "1.5e+16"},
                      DisplayCase{Value{1e15}, "1000000000000000.0"}, DisplayCase{Value{1e16}, "1e+16"},
                      DisplayCase{Value{123456.789}, "123456.789"}, DisplayCase{Value{1e100}, "1e+100"},
                      DisplayCase{Value{-0.0}, "-0.0"},
                      DisplayCase{Value{std::numeric_limits<double>::quiet_NaN()}, "nan"},
                      DisplayCase{Value{-std::numeric_limits<double>::infinity()}, "-inf"},
                      DisplayCase{Value{TextList{"serial:A", "mac:B"}}, "['serial:A', 'mac:B']"}));

TEST(RecordTest, SetKeepsFirstPositionAndReplacesValue) {
    Record r{{"a", std::int64_t{1}}, {"b", std::string("x")}};
    r.set("a", 2.5);
    r.set("c", true);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r.entries()[0].first, "a");
    EXPECT_EQ(std::get<double>(*r.find("a")), 2.5);
    EXPECT_EQ(r.entries()[2].first, "c");
    EXPECT_TRUE(r.erase("b"));
    EXPECT_FALSE(r.contains("b"));
    EXPECT_EQ(r.number("a"), 2.5);
    EXPECT_EQ(r.text("c"), nullptr);
}

}  // namespace
}  // namespace tarvelo
