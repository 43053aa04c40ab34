/*
 * Checks the readers that turn text and Value variants into numbers, along with the falsy test and
 * the trimming of white space. Two tables of cases run through parameterized tests, and the other
 * tests call the readers directly. safeFloat, readWholeNumber and readDecimalNumber answer with an
 * empty optional when the input can't be read, while indexOrZero turns unreadable and negative
 * input into 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "parse/numbers.h"

namespace tarvelo {
namespace {

struct SafeFloatCase {
    const char* text;
    std::optional<double> expected;
};

class SafeFloatTest : public ::testing::TestWithParam<SafeFloatCase> {};

TEST_P(SafeFloatTest, ReadsFieldOrGivesNull) {
    const auto& c = GetParam();
    auto got = safeFloat(c.text);
    // ASSERT ends the case on a mismatch, so past this line both optionals are filled or both are
    // empty. That is why testing got alone is enough before *c.expected is read.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << "text: '" << c.text << "'";
    if (got) {
        EXPECT_EQ(*got, *c.expected) << "text: '" << c.text << "'";
        // 0.0 == -0.0 holds, so the equality check above can't tell them apart. The sign bit does,
        // which lets the "-0" row demand a negative zero.
        EXPECT_EQ(std::signbit(*got), std::signbit(*c.expected)) << "text: '" << c.text << "'";
    }
}

// Blanks are dropped at the ends only, and then the whole field has to be a number: "  12.5 "
// gives 12.5, but "1 2" and "12.5x" give null. Too small and too large differ: "1e-400" underflows
// to 0.0 and is kept, while "1e400" would be infinite and gives null.
INSTANTIATE_TEST_SUITE_P(
    Fields, SafeFloatTest,
    ::testing::Values(SafeFloatCase{"12.5", 12.5}, SafeFloatCase{"  12.5 ", 12.5},
                      SafeFloatCase{"\t-3\r\n", -3.0}, SafeFloatCase{"+7", 7.0},
                      SafeFloatCase{"1500", 1500.0}, SafeFloatCase{".5", 0.5}, SafeFloatCase{"5.", 5.0},
                      SafeFloatCase{"-.25", -0.25}, SafeFloatCase{"1e3", 1000.0},
                      SafeFloatCase{"2.5E-2", 0.025}, SafeFloatCase{"-0", -0.0}, SafeFloatCase{"1e-400", 0.0},
                      SafeFloatCase{"0.1", 0.1}, SafeFloatCase{"52.52", 52.52},
                      // null: empty, N/A in any case, unreadable
                      SafeFloatCase{"", std::nullopt}, SafeFloatCase{"   ", std::nullopt},
                      SafeFloatCase{"N/A", std::nullopt}, SafeFloatCase{"n/a", std::nullopt},
                      SafeFloatCase{"N/a", std::nullopt}, SafeFloatCase{"12,5", std::nullopt},
                      SafeFloatCase{"abc", std::nullopt}, SafeFloatCase{"1e", std::nullopt},
                      SafeFloatCase{"1.2.3", std::nullopt}, SafeFloatCase{"+-1", std::nullopt},
                      SafeFloatCase{"-", std::nullopt}, SafeFloatCase{".", std::nullopt},
                      SafeFloatCase{"0x10", std::nullopt}, SafeFloatCase{"1 2", std::nullopt},
                      SafeFloatCase{"12.5x", std::nullopt},
                      // non-finite numbers never reach the store
                      SafeFloatCase{"nan", std::nullopt}, SafeFloatCase{"NaN", std::nullopt},
                      SafeFloatCase{"-nan", std::nullopt}, SafeFloatCase{"inf", std::nullopt},
                      SafeFloatCase{"-Infinity", std::nullopt}, SafeFloatCase{"+inf", std::nullopt},
                      SafeFloatCase{"1e400", std::nullopt}, SafeFloatCase{"-1e999", std::nullopt}));

TEST(SafeFloatTest, NeverReadsPastTheView) {
    // A view into a longer buffer: the digits after its end must not be read.
    std::string_view whole = "12.5678";
    // The view holds "12.5" with "678" right behind it in memory; a reader that looked for a
    // terminator would return 12.5678.
    EXPECT_EQ(safeFloat(whole.substr(0, 4)), 12.5);
    // The view is "1e4", hence 10000. Reading on would meet 1e400, which overflows and gives null.
    EXPECT_EQ(safeFloat(std::string_view("1e400", 3)), 10000.0);
}

TEST(SafeFloatTest, AgreesWithStrtodOnManyNumbers) {
    // The reader has a shortcut for short numbers; it must round exactly as the C library does.
    std::mt19937_64 rng(12345);
    // With at most 22 digits and an exponent within 30 either way, a nonzero value lies between
    // 1e-52 and 1e52. Nothing overflows, so the test may demand a result for every text.
    std::uniform_int_distribution<int> len(1, 22), digit(0, 9), expo(-30, 30), form(0, 5);
    for (int n = 0; n < 20000; ++n) {
        std::string t = form(rng) == 0 ? "-" : "";
        int l = len(rng);
        // Both -1 and l mean no point, because k stops at l - 1. With 0 the text starts with the
        // point, as in ".5".
        int point = std::uniform_int_distribution<int>(-1, l)(rng);
        for (int k = 0; k < l; ++k) {
            if (k == point) t += '.';
            t += static_cast<char>('0' + digit(rng));
        }
        if (form(rng) < 2) t += "e" + std::to_string(expo(rng));
        double expected = std::strtod(t.c_str(), nullptr);
        auto got = safeFloat(t);
        ASSERT_TRUE(got.has_value()) << t;
        EXPECT_EQ(*got, expected) << t;
    }
}

struct IndexCase {
    Value value;
    std::int64_t expected;
};

class IndexOr0Test : public ::testing::TestWithParam<IndexCase> {};

TEST_P(IndexOr0Test, ReadsIndexOrGivesZero) {
    EXPECT_EQ(indexOrZero(GetParam().value), GetParam().expected);
}

// Text must be a whole number, so "2.0" gives 0, whereas the double 2.9 is cut to 2. Finite values
// above the int64 range stop at its maximum, be it 1e300 or a long text of nines, but infinity
// gives 0.
INSTANTIATE_TEST_SUITE_P(
    Values, IndexOr0Test,
    ::testing::Values(
        IndexCase{std::string("3"), 3}, IndexCase{std::string(" 3"), 3}, IndexCase{std::string("+4 "), 4},
        IndexCase{std::string("007"), 7}, IndexCase{std::string("-3"), 0}, IndexCase{std::string("2.0"), 0},
        IndexCase{std::string("x"), 0}, IndexCase{std::string(""), 0}, IndexCase{std::string("1 2"), 0},
        IndexCase{Value{}, 0}, IndexCase{2.9, 2}, IndexCase{-2.9, 0}, IndexCase{std::int64_t{17}, 17},
        IndexCase{std::int64_t{-1}, 0}, IndexCase{true, 1}, IndexCase{false, 0}, IndexCase{TextList{"1"}, 0},
        IndexCase{1e300, std::numeric_limits<std::int64_t>::max()},
        IndexCase{std::string("99999999999999999999"), std::numeric_limits<std::int64_t>::max()},
        IndexCase{std::string("9223372036854775807"), std::numeric_limits<std::int64_t>::max()},
        IndexCase{std::numeric_limits<double>::infinity(), 0}));

TEST(IndexOr0Test, AbsentValueGivesZero) {
    EXPECT_EQ(indexOrZero(static_cast<const Value*>(nullptr)), 0);
    Value v = std::string("5");
    EXPECT_EQ(indexOrZero(&v), 5);
    EXPECT_EQ(indexOrZero(std::string_view(" 12 ")), 12);
}

TEST(WholeNumberTest, KeepsSignAndSaturates) {
    EXPECT_EQ(readWholeNumber(std::string_view("-1")), -1);
    // The smallest int64 has a magnitude one above the largest, so it can't be read by negating a
    // positive int64.
    EXPECT_EQ(readWholeNumber(std::string_view("-9223372036854775808")),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(readWholeNumber(std::string_view("-99999999999999999999")),
              std::numeric_limits<std::int64_t>::min());
    // Cut toward zero, not down to -3; unlike with indexOrZero, the sign is kept.
    EXPECT_EQ(readWholeNumber(Value{-2.5}), -2);
    EXPECT_EQ(readWholeNumber(std::string_view("+")), std::nullopt);
    EXPECT_EQ(readWholeNumber(Value{}), std::nullopt);
}

TEST(DecimalNumberTest, ReadsTextAndNumbers) {
    EXPECT_EQ(readDecimalNumber(Value{std::string(" 2.5 ")}), 2.5);
    EXPECT_EQ(readDecimalNumber(Value{std::int64_t{3}}), 3.0);
    EXPECT_EQ(readDecimalNumber(Value{true}), 1.0);
    EXPECT_EQ(readDecimalNumber(Value{std::string("inf")}), std::nullopt);
    EXPECT_EQ(readDecimalNumber(Value{std::numeric_limits<double>::quiet_NaN()}), std::nullopt);
    EXPECT_EQ(readDecimalNumber(Value{}), std::nullopt);
}

TEST(FalsyTest, FollowsTheOrElseRule) {
    EXPECT_TRUE(isFalsy(Value{}));
    EXPECT_TRUE(isFalsy(Value{false}));
    EXPECT_TRUE(isFalsy(Value{std::int64_t{0}}));
    EXPECT_TRUE(isFalsy(Value{-0.0}));
    EXPECT_TRUE(isFalsy(Value{std::string()}));
    EXPECT_TRUE(isFalsy(Value{TextList{}}));
    // A string is falsy only when it has no characters. It is neither trimmed nor read as a number
    // here, so a blank and "0" are not falsy.
    EXPECT_FALSE(isFalsy(Value{std::string(" ")}));
    EXPECT_FALSE(isFalsy(Value{std::string("0")}));
    EXPECT_FALSE(isFalsy(Value{0.1}));
    EXPECT_FALSE(isFalsy(Value{true}));
}

TEST(TrimTest, RemovesAsciiWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim(" \t a b \r\n\v\f"), "a b");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim(""), "");
}

}  // namespace
}  // namespace tarvelo
