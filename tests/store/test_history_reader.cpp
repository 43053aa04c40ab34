// Looking back: the tracks of a period read from real recordings, across rotated files, cut to a
// box, thinned, and refused when the period would not fit an answer.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "sources/line_recorder.h"
#include "store/history_reader.h"
#include "tests/support/subprocess.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr double kStart = 1'767'000'000.0;

// Two aircraft, one line each every half second for `seconds`: one near Zurich flying north, one
// near the antimeridian flying east, and a line no decoder takes between them.
fs::path recordTraffic(const TempDir& dir, int seconds, std::uint64_t maxBytes = 1 << 30, int keep = 1) {
    const fs::path file = dir.path() / "lines.txt";
    LineRecorder r(file, maxBytes, keep);
    for (int i = 0; i < seconds * 2; ++i) {
        const double t = kStart + i * 0.5;
        r.record(
            t, "TCP 127.0.0.1:2000",
            fmt::format("#A:4B1805,0,SWR1,1000,{:.5f},8.5,10000,0,300,0,,,,,10000,3,00", 47.0 + i * 0.001));
        r.record(t, "TCP 127.0.0.1:2000", "this is no traffic");
        r.record(t, "TCP 127.0.0.1:2001",
                 fmt::format("#A:7C1234,0,QFA1,1000,-10.0,{:.5f},30000,90,450,0,,,,,30000,3,00",
                             179.9 + i * 0.001 > 180.0 ? 179.9 + i * 0.001 - 360.0 : 179.9 + i * 0.001));
    }
    return file;
}

TEST(History, GivesEveryPositionOfThePeriodAcrossRotatedFilesInTimeOrder) {
    TempDir dir;
    const fs::path file = recordTraffic(dir, 300, 20000, 50);
    const auto files = recordingFiles(file, 50);
    ASSERT_GT(files.size(), 5u);  // the period spans several files
    HistoryQuery q;
    q.from = kStart + 100.0;
    q.to = kStart + 199.5;
    const auto tracks = readHistory(files, q, {});
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].id, "4B1805");
    EXPECT_EQ(tracks[1].id, "7C1234");
    for (const HistoryTrack& t : tracks) {
        ASSERT_EQ(t.points.size(), 200u) << t.id;
        EXPECT_EQ(t.points.front().time, q.from);
        EXPECT_EQ(t.points.back().time, q.to);
        for (std::size_t i = 1; i < t.points.size(); ++i)
            EXPECT_EQ(t.points[i].time, t.points[i - 1].time + 0.5);
        EXPECT_FALSE(t.icon.empty());
    }
    EXPECT_NEAR(tracks[0].points.front().lat, 47.2, 1e-9);
    EXPECT_NEAR(*tracks[0].points.front().altitude, 3048.0, 1e-9);  // metres
}

TEST(History, KeepsToTheBoxAlsoAcrossTheAntimeridianAndThinsByStep) {
    TempDir dir;
    const auto files = recordingFiles(recordTraffic(dir, 200), 1);
    HistoryQuery q;
    q.from = kStart;
    q.to = kStart + 200.0;
    q.box = HistoryBox{179.95, -11.0, -179.95, -9.0};
    const auto east = readHistory(files, q, {});
    ASSERT_EQ(east.size(), 1u);
    EXPECT_EQ(east[0].id, "7C1234");
    EXPECT_EQ(east[0].points.size(), 101u);  // 179.950 to 180.050 in steps of 0.001
    for (const auto& p : east[0].points) EXPECT_TRUE(p.lon >= 179.95 || p.lon <= -179.95) << p.lon;

    q.box.reset();
    q.step = 10.0;
    const auto thinned = readHistory(files, q, {});
    ASSERT_EQ(thinned.size(), 2u);
    EXPECT_EQ(thinned[0].points.size(), 20u);
    for (std::size_t i = 1; i < thinned[0].points.size(); ++i)
        EXPECT_GE(thinned[0].points[i].time - thinned[0].points[i - 1].time, 10.0);
}

TEST(History, APeriodBeyondTheLimitsIsRefusedSayingWhatIsAllowed) {
    TempDir dir;
    const auto files = recordingFiles(recordTraffic(dir, 100), 1);
    HistoryQuery q;
    q.from = kStart;
    q.to = kStart + 100.0;
    HistoryLimits points;
    points.maxPoints = 150;
    try {
        readHistory(files, q, points);
        ADD_FAILURE() << "taken";
    } catch (const HistoryTooLarge& e) {
        EXPECT_NE(std::string(e.what()).find("more than 150 positions"), std::string::npos) << e.what();
    }
    q.step = 5.0;  // thinned, the same period fits
    EXPECT_EQ(readHistory(files, q, points).size(), 2u);
    HistoryLimits bytes;
    bytes.maxBytes = 1000;
    EXPECT_THROW(readHistory(files, q, bytes), HistoryTooLarge);
    // Outside every file's time: nothing, read from no file.
    q.from = kStart - 1000.0;
    q.to = kStart - 900.0;
    EXPECT_TRUE(readHistory(files, q, bytes).empty());
}

TEST(History, ListsTheRecordingAndItsKeptFilesThatExist) {
    TempDir dir;
    const fs::path file = dir.path() / "lines.txt";
    EXPECT_TRUE(recordingFiles(file, 3).empty());
    std::ofstream(file) << "";
    std::ofstream(dir.path() / "lines.txt.2") << "";
    EXPECT_EQ(recordingFiles(file, 3), (std::vector<fs::path>{file, dir.path() / "lines.txt.2"}));
}

}  // namespace
}  // namespace tarvelo
