/*
 * Checks Record as an ordered list of entries, the text form of a Value, and the reading of JSON
 * into a Value. The kind a Value holds ties these together: valueFromJson keeps integers and
 * floating-point numbers apart, and displayText shows the difference, 1500 against 1500.0. A
 * stored null and a missing key are also kept apart.
 */
#include <gtest/gtest.h>

#include <limits>

#include "parse/record.h"
#include "parse/record_json.h"

namespace tarvelo {
namespace {

struct DisplayCase {
    Value value;
    const char* text;
};

class DisplayTextTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTextTest, ShowsValueAsPopupsAndLogsDo) {
    EXPECT_EQ(displayText(GetParam().value), GetParam().text);
}

// Finite doubles show a point or an exponent, which sets them apart from integers. The exponent
// form is used for 1e16 and 1e-5 but not for 1e15 or 0.0001. Strings are shown bare, but quoted
// inside a list, and "&" stays as it is because escaping is left to the popup code.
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
    // The new value may be of another kind: entry a turns from an integer into a double and still
    // stays at index 0.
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

TEST(RecordTest, AppendAddsAtTheEnd) {
    Record r;
    r.append("a", std::int64_t{1});
    r.append("b", Value{});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r.entries()[1].first, "b");
    // find gives a pointer to the stored null, so the key counts as present.
    EXPECT_TRUE(isNull(*r.find("b")));
}

struct JsonCase {
    const char* json;
    Value expected;
};

class ValueFromJsonTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(ValueFromJsonTest, KeepsTheKindTheJsonHad) {
    auto j = nlohmann::json::parse(GetParam().json);
    // Values of different kinds are unequal, so this also checks the kind: int64 1500 would not
    // match the double 1500.0.
    EXPECT_EQ(valueFromJson(j), GetParam().expected) << GetParam().json;
}

// 18446744073709551615 is above the int64 range and becomes a double. An array of strings becomes
// a TextList, and so does an empty array; a mixed array or an object is kept as its JSON text.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueFromJsonTest,
    ::testing::Values(JsonCase{"1500", Value{std::int64_t{1500}}}, JsonCase{"1500.0", Value{1500.0}},
                      JsonCase{"1.5e3", Value{1500.0}}, JsonCase{"-7", Value{std::int64_t{-7}}},
                      JsonCase{"\"abc\"", Value{std::string("abc")}}, JsonCase{"true", Value{true}},
                      JsonCase{"null", Value{}},
                      JsonCase{"9223372036854775807", Value{std::int64_t{9223372036854775807}}},
                      JsonCase{"18446744073709551615", Value{18446744073709551615.0}},
                      JsonCase{"[\"a\",\"b\"]", Value{TextList{"a", "b"}}}, JsonCase{"[]", Value{TextList{}}},
                      JsonCase{"[1,\"a\"]", Value{std::string("[1,\"a\"]")}},
                      JsonCase{"{\"x\":1}", Value{std::string("{\"x\":1}")}}));

TEST(ValueFromJsonTest, OverflowingNumberIsNotJson) {
    // The reader refuses it, so no infinity can come from a JSON line.
    EXPECT_THROW(
        {
            auto parsed = nlohmann::json::parse("1e400");
            (void)parsed;
        },
        nlohmann::json::exception);
    // An infinity built in code does not pass through the parser, so valueFromJson has to turn it
    // into null itself.
    EXPECT_TRUE(isNull(valueFromJson(nlohmann::json(std::numeric_limits<double>::infinity()))));
}

TEST(ValueFromJsonTest, MemberLookUp) {
    auto obj = nlohmann::json::parse(R"({"a":1,"n":null})");
    EXPECT_NE(jsonMember(obj, "n"), nullptr);
    EXPECT_EQ(jsonMember(obj, "z"), nullptr);
    EXPECT_EQ(jsonValue(obj, "a"), Value{std::int64_t{1}});
    // jsonValue gives null for both a null member and a missing one; telling them apart needs
    // jsonMember.
    EXPECT_TRUE(isNull(jsonValue(obj, "n")));
    EXPECT_TRUE(isNull(jsonValue(obj, "z")));
    EXPECT_EQ(jsonMember(nlohmann::json::array(), "a"), nullptr);
}

}  // namespace
}  // namespace tarvelo
