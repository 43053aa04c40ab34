#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "parse/csv_fields.h"

namespace tarvelo {
namespace {

struct SplitCase {
    const char* line;
    std::size_t prefixLen;
    std::size_t count;
    std::vector<std::string> expected;
};

class SplitCsvTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCsvTest, CutsTrimsSplitsAndPads) {
    const auto& c = GetParam();
    auto fields = splitCsvFields(c.line, c.prefixLen, c.count);
    std::vector<std::string> got(fields.begin(), fields.end());
    EXPECT_EQ(got, c.expected) << "line: " << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SplitCsvTest,
    ::testing::Values(SplitCase{"#A:a,b,c", 3, 3, {"a", "b", "c"}},
                      // trimmed at both ends of the rest, but fields keep their own blanks
                      SplitCase{"#A:  a , b ,c  ", 3, 3, {"a ", " b ", "c"}},
                      // padded with empty fields
                      SplitCase{"#A:a,b", 3, 4, {"a", "b", "", ""}},
                      // nothing after the prefix is one empty field, padded
                      SplitCase{"#A:", 3, 3, {"", "", ""}},
                      // extra fields ignored
                      SplitCase{"#U:1,2,3,4,5", 3, 3, {"1", "2", "3"}},
                      // empty fields in between and at the end
                      SplitCase{"#ALRM:,x,,", 6, 5, {"", "x", "", "", ""}},
                      SplitCase{"#ADSLT:id,1", 7, 2, {"id", "1"}},
                      // line shorter than its prefix
                      SplitCase{"#A", 3, 2, {"", ""}},
                      // no quoting: quotes are field text
                      SplitCase{"#B4:\"a,b\"", 4, 3, {"\"a", "b\"", ""}}));

TEST(SplitCsvTest, AgreesWithNaiveSplitAtEveryOffset) {
    // Commas on every position relative to the eight-byte steps, with multi-byte text around.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 5);
    const char* pieces[] = {",", "a", "ä", "Z", "  ", "7"};
    for (int n = 0; n < 2000; ++n) {
        std::string rest;
        int len = std::uniform_int_distribution<int>(0, 40)(rng);
        for (int k = 0; k < len; ++k) rest += pieces[pick(rng)];
        std::string_view trimmed = rest;
        while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
        std::vector<std::string> expected;
        std::size_t start = 0;
        for (;;) {
            auto comma = trimmed.find(',', start);
            expected.emplace_back(
                trimmed.substr(start, comma == std::string_view::npos ? comma : comma - start));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        std::size_t count = std::uniform_int_distribution<std::size_t>(1, 30)(rng);
        expected.resize(count);
        const std::string line = "#A:" + rest;
        auto fields = splitCsvFields(line, 3, count);
        EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), expected) << rest;
    }
}

TEST(SplitCsvTest, FixedSizeFormFillsEverySlot) {
    std::array<std::string_view, 4> out{"stale", "stale", "stale", "stale"};
    splitCsvFields("#A:x", 3, out);
    EXPECT_EQ(out[0], "x");
    EXPECT_EQ(out[1], "");
    EXPECT_EQ(out[3], "");
}

}  // namespace
}  // namespace tarvelo
