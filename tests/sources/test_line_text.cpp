// Framing, trimming and UTF-8 handling shared by the sources.
#include <gtest/gtest.h>

#include "sources/line_framer.h"
#include "sources/line_text.h"

namespace tarvelo {
namespace {

// Each chunk is one feed call, as if it were one read from a connection. The partial text is what
// is left without a line end after the last chunk.
struct FrameCase {
    const char* name;
    LineEnds ends;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::string partial;
};

void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

// The framer keeps its state between calls, so lines may span chunks. Each view is copied into a
// string at once, since the framer may reuse the memory behind it. The counter is added to, not
// reset.
std::vector<std::string> frame(LineFramer& f, const std::vector<std::string>& chunks, int& overlong) {
    std::vector<std::string> out;
    for (auto& c : chunks)
        f.feed(
            c.data(), c.size(), [&](std::string_view l) { out.emplace_back(l); }, [&] { ++overlong; });
    return out;
}

class FramerCases : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FramerCases, CutsLines) {
    const auto& c = GetParam();
    LineFramer f(c.ends);
    int overlong = 0;
    EXPECT_EQ(frame(f, c.chunks, overlong), c.lines);
    std::string rest;
    f.takePartial(rest);
    EXPECT_EQ(rest, c.partial);
    EXPECT_EQ(overlong, 0);
}

// In crlf_split the carriage return ends "a" and the newline in the next chunk belongs to it, so
// no empty line appears; an empty chunk in between must not make the framer forget this. In
// cr_then_cr the second carriage return ends a line of its own. With LfOnly a carriage return is
// ordinary content and stays in the line.
INSTANTIATE_TEST_SUITE_P(
    Table, FramerCases,
    ::testing::Values(
        FrameCase{"lf", LineEnds::LfCrLfOrCr, {"a\nb\n"}, {"a", "b"}, ""},
        FrameCase{"crlf", LineEnds::LfCrLfOrCr, {"a\r\nb\r\n"}, {"a", "b"}, ""},
        FrameCase{"lone_cr", LineEnds::LfCrLfOrCr, {"a\rb\rc"}, {"a", "b"}, "c"},
        FrameCase{"crlf_split", LineEnds::LfCrLfOrCr, {"a\r", "\nb\r", "", "\n"}, {"a", "b"}, ""},
        FrameCase{"cr_then_cr", LineEnds::LfCrLfOrCr, {"a\r", "\rb\n"}, {"a", "", "b"}, ""},
        FrameCase{"empty_lines", LineEnds::LfCrLfOrCr, {"\n\n"}, {"", ""}, ""},
        FrameCase{"line_over_chunks", LineEnds::LfCrLfOrCr, {"ab", "cd", "e\nf"}, {"abcde"}, "f"},
        FrameCase{"lf_only_keeps_cr", LineEnds::LfOnly, {"a\rb\r\nc\n"}, {"a\rb\r", "c"}, ""},
        FrameCase{"lf_only_split", LineEnds::LfOnly, {"ab", "c\n"}, {"abc"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineFramer, OverlongLineIsDroppedWholeAndFramingGoesOn) {
    LineFramer f(LineEnds::LfCrLfOrCr, 8);
    int overlong = 0;
    // With a cap of 8, "12345" and "6789" together make 9 bytes, so the line is given up. Its tail
    // "0123" must be dropped too, up to the newline, and not show up as a line. The second
    // overlong line lies within one chunk, which makes two reports in all, one for each line.
    auto lines = frame(f, {"ok\n12345", "6789", "0123\nnext\n", "0123456789\nlast\n"}, overlong);
    EXPECT_EQ(lines, (std::vector<std::string>{"ok", "next", "last"}));
    EXPECT_EQ(overlong, 2);
}

TEST(LineFramer, LineOfExactlyTheCapPasses) {
    LineFramer f(LineEnds::LfOnly, 4);
    int overlong = 0;
    // The same four bytes arrive once over two chunks and once in one, so both paths must treat
    // the cap as inclusive and leave the line end out of the count.
    EXPECT_EQ(frame(f, {"ab", "cd\n", "abcd\n"}, overlong), (std::vector<std::string>{"abcd", "abcd"}));
    EXPECT_EQ(overlong, 0);
}

TEST(LineText, TrimRemovesWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trimLine(" \t#A:1,2 \r\n"), "#A:1,2");
    // Vertical tab, form feed and the control character 0x1f also count as white space here. The C
    // function isspace does not include the last one in the default locale. The space between x
    // and y stays.
    EXPECT_EQ(trimLine("\x0b\x0c x y \x1f"), "x y");
    EXPECT_EQ(trimLine("   "), "");
    EXPECT_EQ(trimLine(""), "");
}

struct Utf8Case {
    const char* name;
    std::string bytes;
    bool valid;
    std::string replaced;
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

class Utf8Cases : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Cases, StrictAndReplacing) {
    const auto& c = GetParam();
    // The strict check and the replacing conversion must agree: valid input passes through
    // unchanged, and invalid input has an error and at least one replacement.
    EXPECT_EQ(!utf8Error(c.bytes).has_value(), c.valid);
    EXPECT_EQ(utf8Replacing(c.bytes), c.replaced);
}

// The UTF-8 encoding of U+FFFD, the replacement character.
const std::string R = "\xEF\xBF\xBD";
// A sequence cut off at the end gives one replacement for all its bytes. In bad_continuation the
// "(" is kept, because the broken sequence ends before it. The overlong and surrogate forms give
// one replacement per byte, as their first byte cannot be followed by the second.
INSTANTIATE_TEST_SUITE_P(Table, Utf8Cases,
                         ::testing::Values(Utf8Case{"ascii", "#A:ABC123,1,2,3", true, "#A:ABC123,1,2,3"},
                                           Utf8Case{"two_byte", "caf\xc3\xa9", true, "caf\xc3\xa9"},
                                           Utf8Case{"four_byte", "\xf0\x9f\x9b\xa9 x", true,
                                                    "\xf0\x9f\x9b\xa9 x"},
                                           Utf8Case{"bad_start", "a\xffz", false, "a" + R + "z"},
                                           Utf8Case{"lone_continuation", "\x80", false, R},
                                           Utf8Case{"truncated_at_end", "ab\xe2\x82", false, "ab" + R},
                                           Utf8Case{"bad_continuation", "\xe2\x28\xa1", false, R + "(" + R},
                                           Utf8Case{"overlong_form", "\xc0\xaf", false, R + R},
                                           Utf8Case{"surrogate", "\xed\xa0\x80", false, R + R + R},
                                           Utf8Case{"long_ascii_then_bad", std::string(20, 'a') + "\xfe",
                                                    false, std::string(20, 'a') + R}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LineText, ErrorNamesByteAndPosition) {
    EXPECT_EQ(utf8Error("ab\xff"), "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte");
    // The position is a byte offset from 0 and names the start of the broken sequence, not the
    // byte that broke it: here the 0xc3 and not the bracket.
    EXPECT_EQ(utf8Error("\xc3("),
              "'utf-8' codec can't decode byte 0xc3 in position 0: invalid continuation byte");
    EXPECT_EQ(utf8Error("x\xe2\x82"),
              "'utf-8' codec can't decode byte 0xe2 in position 1: unexpected end of data");
}

}  // namespace
}  // namespace tarvelo
