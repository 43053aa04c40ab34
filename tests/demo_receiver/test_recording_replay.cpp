// Reading a recording for the replay: time order, offsets from the first line, and anything that
// is not a recorded line skipped, named and counted while the rest is replayed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "recording_replay.h"

namespace tarvelo::demo {
namespace {

namespace fs = std::filesystem;

// Puts the given text in a temporary file that lives as long as the object, so a test must keep it
// in scope while loadRecording reads the path. Process id and counter together make the name, so
// two files in one test, or two test processes at once, do not share one.
struct RecordingFile {
    explicit RecordingFile(const std::string& text) {
        static int counter = 0;
        path = fs::temp_directory_path() /
               ("tarvelo-replay-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".txt");
        // The stream is a temporary, closed at the end of this statement, so the text is on file
        // before the path is read. Binary mode keeps the line ends exactly as the test wrote them.
        std::ofstream(path, std::ios::binary) << text;
    }
    ~RecordingFile() { fs::remove(path); }
    fs::path path;
};

TEST(RecordingReplay, LinesComeInTimeOrderWithTheirOffsets) {
    // The earliest time is on the second line, and offsets count from it: 1765800001.5 -
    // 1765800000.25 = 1.25. The two lines with equal times must keep their file order, and the
    // blank line does not count as skipped.
    RecordingFile f(
        "1765800001.500000\tTCP a:1\t#A:second\n"
        "1765800000.250000\tTCP b:2\t#A:first\n"
        "\n"
        "1765800001.500000\tTCP a:1\t#A:third\\tafter a tab\n"
        "1765800004.250000\tMQTT m:1883\t{\"a\":1}\\n{\"b\":2}\n");
    const auto recording = loadRecording(f.path.string());
    EXPECT_EQ(recording.skipped, 0u);
    const auto& lines = recording.lines;
    ASSERT_EQ(lines.size(), 4u);
    // The file holds a backslash and a letter where these texts hold a real tab or line feed, so a
    // message of two JSON lines stays one entry.
    const std::vector<std::pair<double, std::string>> expected{{0.0, "#A:first"},
                                                               {1.25, "#A:second"},
                                                               {1.25, "#A:third\tafter a tab"},
                                                               {4.0, "{\"a\":1}\n{\"b\":2}"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(lines[i].offset, expected[i].first, 1e-6) << i;
        EXPECT_EQ(lines[i].text, expected[i].second) << i;
    }
}

TEST(RecordingReplay, ALineNotInTheRecordedFormIsSkippedNamedAndCounted) {
    RecordingFile f(
        "1765800001.500000\tTCP a:1\t#A:1\n"
        "#A:raw line without a time\n"
        "1765800002.500000\tTCP a:1\t#A:2\n"
        "1765800003.500000\tTCP a:1\t#A:3,cut here\t\\cut\n"
        "1765800004.500000\tTCP a:1\t#A:4\n"
        "1765800005.500000\tTCP a:1\t#A:5,cut before its line end");
    const auto recording = loadRecording(f.path.string());
    ASSERT_EQ(recording.lines.size(), 3u);
    const std::vector<std::string> replayed{"#A:1", "#A:2", "#A:4"};
    for (std::size_t i = 0; i < replayed.size(); ++i) EXPECT_EQ(recording.lines[i].text, replayed[i]);
    // Skipped lines leave their time in place: 1765800004.5 - 1765800001.5 = 3.0.
    EXPECT_DOUBLE_EQ(recording.lines[2].offset, 3.0);
    EXPECT_EQ(recording.skipped, 3u);
    ASSERT_EQ(recording.firstSkipped.size(), 3u);
    const std::vector<std::pair<std::size_t, std::string>> expected{
        {2, "not a line of a recording"},
        {4, "a line cut off as it was written"},
        {6, "the last line has no line end (cut off as it was written)"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(recording.firstSkipped[i].number, expected[i].first);
        EXPECT_EQ(recording.firstSkipped[i].reason, expected[i].second);
    }
}

TEST(RecordingReplay, ManySkippedLinesAreCountedAndTheFirstOnesNamed) {
    std::string text = "1765800000.000000\tTCP a:1\t#A:first\n";
    for (int i = 0; i < 25; ++i) text += "garbage " + std::to_string(i) + "\n";
    text += "1765800001.000000\tTCP a:1\t#A:last\n";
    RecordingFile f(text);
    const auto recording = loadRecording(f.path.string());
    ASSERT_EQ(recording.lines.size(), 2u);
    EXPECT_EQ(recording.lines[1].text, "#A:last");
    EXPECT_EQ(recording.skipped, 25u);
    // The count covers all 25 bad lines, but only the first kNamedSkips are kept with number and
    // reason. Numbers start at 1 and include good lines, so the first bad one is 2.
    ASSERT_EQ(recording.firstSkipped.size(), Recording::kNamedSkips);
    EXPECT_EQ(recording.firstSkipped.front().number, 2u);
    EXPECT_EQ(recording.firstSkipped.back().number, 1 + Recording::kNamedSkips);
}

// A file that is no recording at all is still refused, naming its first line; so is one that is missing.
TEST(RecordingReplay, AFileWithNoLineToReplayIsAnError) {
    RecordingFile f("#A:raw line without a time\n#A:another\n");
    try {
        loadRecording(f.path.string());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  f.path.string() + ": no line to replay (line 1: not a line of a recording)");
    }
    EXPECT_THROW(loadRecording((f.path.string() + ".missing")), std::runtime_error);
    // An empty file has nothing to refuse, so it gives an empty recording instead of an exception.
    RecordingFile empty("");
    EXPECT_TRUE(loadRecording(empty.path.string()).lines.empty());
}

}  // namespace
}  // namespace tarvelo::demo
