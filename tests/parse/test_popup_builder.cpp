/*
 * Checks the text that PopupBuilder puts together from a Record: each add call appends a bold
 * label, the value and a line break, and text() returns what has been gathered so far. Values read
 * from the record are HTML-escaped, while addFormattedDescriptionAndValue takes text that is
 * already markup and leaves it alone.
 */
#include <gtest/gtest.h>

#include "parse/popup_builder.h"

namespace tarvelo {
namespace {

// An ampersand is escaped even when it already starts an entity, so the function must be applied
// once per value; a second pass would change the text again.
TEST(HtmlEscapeTest, EscapesTheFiveCharacters) {
    EXPECT_EQ(htmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#x27;f");
    EXPECT_EQ(htmlEscape("plain text ä"), "plain text ä");
    EXPECT_EQ(htmlEscape(""), "");
    EXPECT_EQ(htmlEscape("&amp;"), "&amp;amp;");
}

TEST(PopupBuilderTest, BoldAndNewline) {
    EXPECT_EQ(PopupBuilder::bold("x"), "<b>x</b>");
    EXPECT_EQ(PopupBuilder::newline(), "<br>");
}

TEST(PopupBuilderTest, EmptyBuilderGivesEmptyText) {
    Record r;
    PopupBuilder b(r);
    EXPECT_EQ(b.text(), "");
}

struct ValueCase {
    Value value;
    const char* shown;
};

class AddValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(AddValueTest, WritesLabelAndDisplayText) {
    Record r{{"k", GetParam().value}};
    PopupBuilder b(r);
    b.addValue("Label", "k");
    EXPECT_EQ(b.text(), std::string("<b>Label: </b>") + GetParam().shown + "<br>");
}

INSTANTIATE_TEST_SUITE_P(Values, AddValueTest,
                         ::testing::Values(ValueCase{1500.0, "1500.0"}, ValueCase{std::int64_t{1500}, "1500"},
                                           ValueCase{true, "True"}, ValueCase{Value{}, "None"},
                                           ValueCase{std::string("<b>DLH</b>"), "&lt;b&gt;DLH&lt;/b&gt;"},
                                           ValueCase{std::string("O'Neil & \"Co\""),
                                                     "O&#x27;Neil &amp; &quot;Co&quot;"},
                                           ValueCase{TextList{"a<"}, "[&#x27;a&lt;&#x27;]"}));

// A key that is not in the record leaves the place after the label empty, unlike a key holding
// null, which AddValueTest expects as "None".
TEST(PopupBuilderTest, AbsentValueKeepsItsLabel) {
    Record r;
    PopupBuilder b(r);
    b.addValue("Callsign", "callsign");
    b.addValueFloat("Lat", "lat", 7);
    EXPECT_EQ(b.text(), "<b>Callsign: </b><br><b>Lat: </b><br>");
}

TEST(PopupBuilderTest, FormattedValueGoesInUnchangedAndLinesJoinInOrder) {
    Record r{{"icao24", std::string("3C6586")}};
    PopupBuilder b(r);
    b.addValue("ICAO", "icao24");
    b.addFormattedDescriptionAndValue("Emergency", PopupBuilder::bold("Minimum fuel"));
    EXPECT_EQ(b.text(), "<b>ICAO: </b>3C6586<br><b>Emergency: </b><b>Minimum fuel</b><br>");
}

struct FloatCase {
    Value value;
    int precision;
    const char* shown;
};

class AddValueFloatTest : public ::testing::TestWithParam<FloatCase> {};

TEST_P(AddValueFloatTest, FixedPointToTheNearest) {
    Record r{{"lat", GetParam().value}};
    PopupBuilder b(r);
    b.addValueFloat("Lat", "lat", GetParam().precision);
    EXPECT_EQ(b.text(), std::string("<b>Lat: </b>") + GetParam().shown + "<br>");
}

// 2.5 and 0.125 are exact in binary, so they are true ties and go to the even digit: "2" and
// "0.12", not "3" and "0.13". Integers and booleans are converted first, so 48 gets seven decimals
// and true gives "1.0".
INSTANTIATE_TEST_SUITE_P(
    Values, AddValueFloatTest,
    ::testing::Values(FloatCase{52.1, 7, "52.1000000"}, FloatCase{-13.123456789, 7, "-13.1234568"},
                      FloatCase{std::int64_t{48}, 7, "48.0000000"}, FloatCase{2.5, 0, "2"},
                      FloatCase{0.125, 2, "0.12"}, FloatCase{1.0 / 3.0, 3, "0.333"},
                      // a position sent as text by a JSON station is shown as it came, escaped
                      FloatCase{std::string("52.1<x>"), 7, "52.1&lt;x&gt;"}, FloatCase{true, 1, "1.0"}));

}  // namespace
}  // namespace tarvelo
