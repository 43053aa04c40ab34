/*
 * Pins down how HTML character references are decoded and how popup markup, search needles and
 * filters are brought to a lower-case plain form. Decoding runs as a table of input and output
 * pairs through one parameterised test, while the other tests call a single helper each with
 * literal strings. Expected non-ASCII text appears as UTF-8 byte escapes or as literal letters, so
 * the source has to be compiled as UTF-8.
 */
#include <gtest/gtest.h>

#include "store/html_text.h"

namespace tarvelo {
namespace {

struct DecodeCase {
    const char* name;
    std::string in;
    std::string out;
};

class HtmlReferences : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(HtmlReferences, DecodeAsHtml5Does) {
    EXPECT_EQ(decodeHtmlReferences(GetParam().in), GetParam().out);
}

// The lambda turns each case name into a test name suffix, so names must be unique and hold only
// letters, digits and underscores. "2024" stands in a literal of its own because a hex escape
// takes every hex digit after it and would swallow the year.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlReferences,
    ::testing::Values(DecodeCase{"escaped_five", "&amp;&lt;&gt;&quot;&#x27;&#39;", "&<>\"''"},
                      DecodeCase{"named_non_ascii", "&Auml;&euro;&nbsp;", "\xC3\x84\xE2\x82\xAC\xC2\xA0"},
                      DecodeCase{"legacy_without_semicolon", "&ampx &copy2024",
                                 "&x \xC2\xA9"
                                 "2024"},
                      DecodeCase{"unknown_name_kept", "&nosuch; & &;", "&nosuch; & &;"},
                      DecodeCase{"longest_prefix", "&notit;", "\xC2\xACit;"},
                      DecodeCase{"decimal_and_hex", "&#65;&#x42;&#X43;&#68", "ABCD"},
                      DecodeCase{"windows_1252_fixup", "&#128;&#x96;", "\xE2\x82\xAC\xE2\x80\x93"},
                      DecodeCase{"zero_and_surrogate_and_too_large", "&#0;&#xD800;&#99999999999;",
                                 "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                      DecodeCase{"invalid_code_point_dropped", "a&#1;b&#xFFFE;c", "abc"},
                      DecodeCase{"hash_without_digits", "&#; &#x;", "&#; &#x;"},
                      DecodeCase{"no_double_decoding", "&amp;lt;", "&lt;"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each tag has to leave a gap: without one, "120.5<br><b>Callsign" would run together as
// "120.5callsign". The surplus spaces are then collapsed and trimmed.
TEST(PopupPlainText, TagsBecomeSpacesAndTextIsNormalised) {
    EXPECT_EQ(popupPlainText("<b>Alt geo [m]: </b>120.5<br><b>Callsign: </b>&lt;b&gt;X<br>"),
              "alt geo [m]: 120.5 callsign: <b>x");
}

TEST(PopupPlainText, DecodedReferencesAreNotTakenForTags) {
    // "&lt;i&gt;" is text, decoded after the tags are gone.
    EXPECT_EQ(popupPlainText("A&lt;i&gt;B"), "a<i>b");
    // Angle brackets with nothing between them are no tag and stay as text.
    EXPECT_EQ(popupPlainText("a<>b"), "a<>b");
}

TEST(PopupPlainText, NonBreakingSpaceCollapsesWithOtherWhiteSpace) {
    EXPECT_EQ(popupPlainText("  A&nbsp;\t\n B  "), "a b");
}

TEST(SearchNeedle, LowerCasesCollapsesAndTrims) {
    EXPECT_EQ(searchNeedle("  Alt \t  GEO "), "alt geo");
    EXPECT_EQ(searchNeedle(" \t \n"), "");
    EXPECT_EQ(searchNeedle("\xC3\x84RGER"), "\xC3\xA4rger");  // Ärger -> ärger
}

TEST(LowerText, CoversCommonScriptsAndLeavesOtherBytes) {
    EXPECT_EQ(lowerText("ÀÉÎÕÜ ŁŚŽ ΑΒΓ ДЖЯ"), "àéîõü łśž αβγ джя");
    EXPECT_EQ(lowerText("x\xFFy"), "x\xFFy");  // a malformed byte passes through
}

TEST(NormaliseFilter, TrimsAndLowerCases) {
    EXPECT_EQ(normaliseFilter("  Station-A \n"), "station-a");
    EXPECT_EQ(normaliseFilter("   "), "");
}

}  // namespace
}  // namespace tarvelo
