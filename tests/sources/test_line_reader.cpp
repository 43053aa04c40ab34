// The line reader every transport shares: which lines it passes, which it refuses and why, and
// where it ends a line.
#include "sources/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvelo {
namespace {

using namespace std::string_literals;

struct Collect : LineReader::Sink {
    std::vector<std::string> good;
    std::vector<std::pair<LineFault, std::string>> bad;
    void goodLine(std::string_view line) override { good.emplace_back(line); }
    void badLine(LineFault fault, const std::string& why) override { bad.emplace_back(fault, why); }
};

TEST(LineReader, FindsANulOrANonAsciiByteWhereverItStands) {
    // The quick pass reads eight bytes at a time: every place in and around a word is tried.
    const std::string plain = "#A:0123456789abcdefghij";
    ASSERT_FALSE(LineReader::fault(plain));
    for (std::size_t at = 0; at < plain.size(); ++at) {
        SCOPED_TRACE(at);
        std::string withNul = plain;
        withNul[at] = '\0';
        auto f = LineReader::fault(withNul);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->kind, LineFault::NulByte);
        EXPECT_EQ(f->why, "holding a NUL byte at position " + std::to_string(at));

        std::string with0xff = plain;
        with0xff[at] = '\xff';
        f = LineReader::fault(with0xff);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->kind, LineFault::NotUtf8);
        EXPECT_EQ(f->why, "that is not valid UTF-8: 'utf-8' codec can't decode byte 0xff in position " +
                              std::to_string(at) + ": invalid start byte");

        // Valid UTF-8 and the highest ASCII byte pass.
        std::string withE = plain;
        withE.replace(at, 1, "\xc3\xa9");
        EXPECT_FALSE(LineReader::fault(withE));
        std::string withDel = plain;
        withDel[at] = '\x7f';
        EXPECT_FALSE(LineReader::fault(withDel));
    }
    EXPECT_FALSE(LineReader::fault(""));
}

TEST(LineReader, CutsLinesAcrossChunksAndRefusesOnlyTheBadOnes) {
    Collect sink;
    LineReader reader(sink);
    reader.feed("one\r");
    reader.feed("\ntw");
    reader.feed("o\rthree\n\n");
    reader.feed("bad\0\n"s);
    reader.feed(std::string(LineFramer::kMaxLineBytes + 1, 'x') + "\nafter\nunfinished");
    EXPECT_EQ(sink.good, (std::vector<std::string>{"one", "two", "three", "", "after"}));
    ASSERT_EQ(sink.bad.size(), 2u);
    EXPECT_EQ(sink.bad[0].first, LineFault::NulByte);
    EXPECT_EQ(sink.bad[1].first, LineFault::TooLong);
    EXPECT_EQ(sink.bad[1].second, "longer than 1048576 bytes");
    // Not yet stale: the unfinished line waits for its rest.
    EXPECT_TRUE(reader.hasPartial());
    EXPECT_FALSE(reader.handOnStalePartial());
    reader.endOfStream();
    EXPECT_EQ(sink.good.back(), "unfinished");
    EXPECT_FALSE(reader.hasPartial());
}

TEST(LineReader, EachStreamStartsAfresh) {
    Collect sink;
    LineReader reader(sink);
    // A CR at the end of one MQTT message and an LF at the start of the next are two line ends.
    reader.feed("a\r");
    reader.endOfStream();
    reader.feed("\nb");
    reader.endOfStream();
    EXPECT_EQ(sink.good, (std::vector<std::string>{"a", "", "b"}));
    // A new connection forgets what the old one left unfinished.
    reader.feed("half of a line");
    reader.reset();
    reader.feed("whole\n");
    EXPECT_EQ(sink.good.back(), "whole");
    EXPECT_EQ(sink.good.size(), 4u);
}

}  // namespace
}  // namespace tarvelo
