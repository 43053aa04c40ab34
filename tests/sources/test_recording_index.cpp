// The time index beside a recording: written as the lines go out, renamed with the rotated files,
// and rebuilt from the recording whenever it cannot be trusted.
#include <gtest/gtest.h>

#include <fstream>

#include "source_test_support.h"
#include "sources/line_recorder.h"
#include "sources/recorded_line.h"
#include "sources/recording_index.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Reads the index as it stands on disk, without the checks and rebuilding of loadTimeIndex. A
// missing file gives an empty list, and reading ends at the first pair that does not parse.
std::vector<IndexEntry> indexFile(const fs::path& recording) {
    std::vector<IndexEntry> out;
    std::ifstream in(timeIndexPathOf(recording));
    for (IndexEntry e; in >> e.arrival >> e.offset;) out.push_back(e);
    return out;
}

// Lines 1.5 s apart: about seven to each step of the index.
void recordLines(LineRecorder& r, int n, double start = 1'767'000'000.0) {
    for (int i = 0; i < n; ++i)
        r.record(start + i * 1.5, "TCP 127.0.0.1:2000",
                 "#A:3C6586,0,DLH4XY,1000,52.1,13.4,36000,270,450,0,,,,,,3,00");
}

TEST(RecordingIndex, EachKeptFileHasTheIndexOfWhatItHolds) {
    TempDir dir;
    const fs::path file = dir.path() / "lines.txt";
    {
        // 200 lines overflow the limit often enough to fill the current file and all three older
        // ones. The block closes the recorder before the files are read.
        LineRecorder r(file, 4000, 3);
        recordLines(r, 200);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "lines.txt.4"));
    std::size_t entries = 0;
    for (const char* name : {"lines.txt", "lines.txt.1", "lines.txt.2", "lines.txt.3"}) {
        const fs::path p = dir.path() / name;
        ASSERT_TRUE(fs::exists(p)) << name;
        const auto written = indexFile(p);
        // What the writer wrote is what a scan of the file finds: its first line and one per step.
        EXPECT_EQ(written, scanTimeIndex(p)) << name;
        ASSERT_FALSE(written.empty()) << name;
        // Offsets count from the start of each file, so the index begins at 0 again after every
        // rotation.
        EXPECT_EQ(written.front().offset, 0u) << name;
        entries += written.size();
        // Two entries never share a step. With a step of 10 s, arrivals ending in 000.0 and 010.5
        // fall in steps 176700000 and 176700001. A pause in the recording may skip steps, hence
        // "at least".
        for (std::size_t i = 1; i < written.size(); ++i)
            EXPECT_GE(std::floor(written[i].arrival / kIndexStep),
                      std::floor(written[i - 1].arrival / kIndexStep) + 1);
    }
    EXPECT_GT(entries, 8u);
}

TEST(RecordingIndex, AppendingToARecordingKeepsItsIndexGoing) {
    TempDir dir;
    const fs::path file = dir.path() / "lines.txt";
    {
        LineRecorder r(file);
        recordLines(r, 20);
    }
    {
        // Opens the existing file again, 100 s after its first line. New offsets must count on
        // from the old end, or the scan below would differ.
        LineRecorder r(file);
        recordLines(r, 20, 1'767'000'100.0);
    }
    EXPECT_EQ(indexFile(file), scanTimeIndex(file));
}

struct Damage {
    const char* what;
    std::string index;  // what the index file holds; empty text: no file
};

class RecordingIndexDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(RecordingIndexDamage, IsRebuiltFromTheRecording) {
    TempDir dir;
    const fs::path file = dir.path() / "lines.txt";
    {
        LineRecorder r(file);
        recordLines(r, 100);
    }
    // Taken from the recording alone, before its index is damaged, so it is the measure for both
    // checks below.
    const auto good = scanTimeIndex(file);
    fs::remove(timeIndexPathOf(file));
    // The temporary stream closes at the end of this statement, so the damaged text is on disk
    // before the load.
    if (!GetParam().index.empty()) std::ofstream(timeIndexPathOf(file)) << GetParam().index;
    EXPECT_EQ(loadTimeIndex(file), good);
    EXPECT_EQ(indexFile(file), good);  // and written back
}

// Lines arrive every 1.5 s from 1767000000, so 10.5 s is the true time of the eighth line and only
// offset 7 is wrong in "inside a line". In "another arrival" the offset is a line start, but that
// line came at 0 s, not 99 s.
INSTANTIATE_TEST_SUITE_P(
    Damages, RecordingIndexDamage,
    ::testing::Values(Damage{"missing", ""}, Damage{"not numbers", "x y\n"},
                      Damage{"past the file", "1767000000.000000 0\n1767000100.0 999999999\n"},
                      Damage{"inside a line", "1767000000.000000 0\n1767000010.500000 7\n"},
                      Damage{"another arrival", "1767000000.000000 0\n1767000099.000000 0\n"},
                      Damage{"out of order", "1767000000.000000 100\n1767000010.5 0\n"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// An entry at exactly the time asked for counts: 120.5 gives 900, while 115 falls back to the
// entry at 110. A time before the first entry, or an empty index, gives the start of the file.
TEST(RecordingIndex, StartsReadingAtTheLastEntryBeforeTheTime) {
    const std::vector<IndexEntry> index{{100.0, 0}, {110.0, 500}, {120.5, 900}};
    EXPECT_EQ(startOffsetFor(index, 50.0), 0u);
    EXPECT_EQ(startOffsetFor(index, 100.0), 0u);
    EXPECT_EQ(startOffsetFor(index, 115.0), 500u);
    EXPECT_EQ(startOffsetFor(index, 120.5), 900u);
    EXPECT_EQ(startOffsetFor(index, 1e12), 900u);
    EXPECT_EQ(startOffsetFor({}, 1e12), 0u);
}

}  // namespace
}  // namespace tarvelo
