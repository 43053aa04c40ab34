// Reading a recording for the replay: time order, offsets from the first line, and the file and
// line named for anything that is not a recorded line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "recording_replay.h"

namespace tarvelo::demo {
namespace {

namespace fs = std::filesystem;

// The file exists as long as the object does. The process ID keeps test processes running side by
// side apart, and the counter keeps files of one process apart.
struct RecordingFile {
    explicit RecordingFile(const std::string& text) {
        static int counter = 0;
        path = fs::temp_directory_path() /
               ("tarvelo-replay-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".txt");
        // The stream is a temporary, so the text is flushed and the file closed at the end of this
        // statement, before a test reads it.
        std::ofstream(path, std::ios::binary) << text;
    }
    ~RecordingFile() { fs::remove(path); }
    fs::path path;
};

TEST(RecordingReplay, LinesComeInTimeOrderWithTheirOffsets) {
    // The earliest stamp, on the second line, becomes offset 0, so 1.5 turns into 1.25 and 4.25
    // into 4.0. The two lines with equal stamps keep their file order, the blank line is skipped,
    // and the escaped tab and newline come back as real characters.
    RecordingFile f(
        "1765800001.500000\tTCP a:1\t#A:second\n"
        "1765800000.250000\tTCP b:2\t#A:first\n"
        "\n"
        "1765800001.500000\tTCP a:1\t#A:third\\tafter a tab\n"
        "1765800004.250000\tMQTT m:1883\t{\"a\":1}\\n{\"b\":2}\n");
    const auto lines = loadRecording(f.path.string());
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<std::pair<double, std::string>> expected{{0.0, "#A:first"},
                                                               {1.25, "#A:second"},
                                                               {1.25, "#A:third\tafter a tab"},
                                                               {4.0, "{\"a\":1}\n{\"b\":2}"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(lines[i].offset, expected[i].first, 1e-6) << i;
        EXPECT_EQ(lines[i].text, expected[i].second) << i;
    }
}

TEST(RecordingReplay, ALineNotInTheRecordedFormIsNamed) {
    RecordingFile f("1765800001.500000\tTCP a:1\t#A:1\n#A:raw line without a time\n");
    try {
        loadRecording(f.path.string());
        // FAIL records the failure and returns rather than throwing, so the handler below does not
        // swallow it.
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), f.path.string() + ":2: not a line of a recording");
    }
    EXPECT_THROW(loadRecording((f.path.string() + ".missing")), std::runtime_error);
}

}  // namespace
}  // namespace tarvelo::demo
