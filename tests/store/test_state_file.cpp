// The state file: what is saved reads back whole, damage is refused and kept aside, and a kill in
// the middle of saving never costs the last good state.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "store/state_file.h"
#include "support/errors.h"
#include "tests/support/subprocess.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Builds the same state for the same arguments, so a test can compare it with what was read back.
// The records hold each kind of value: fractions, whole numbers, text with control characters, a
// truth value, a list with an empty member, and null.
SavedState sampleState(int objects, double savedAt = 1'767'000'000.0) {
    SavedState s;
    s.savedAt = savedAt;
    for (int i = 0; i < objects; ++i) {
        SavedObject o;
        o.key = "4B18" + std::to_string(10 + i);
        o.heard = savedAt - i;
        o.record = Record(TrafficSystem::Adsb, {{"unique_id", o.key},
                                                {"lat", 47.5 + i * 0.01},
                                                {"lon", std::int64_t{8}},
                                                {"callsign", std::string("SWR\t\"1\"\n")},
                                                {"surf", false},
                                                {"drone_ids", TextList{"a", "", "c"}},
                                                {"sq", Value{}},
                                                {"a key made at run time", std::int64_t{-5}}});
        // Fifty points one second apart, ending 51 seconds before the save. Each third one,
        // starting with the first, has no altitude, so missing altitudes must survive as well.
        for (int p = 0; p < 50; ++p)
            o.track.push_back(
                {savedAt - 100 + p, 47.0 + p * 0.001, 8.0, p % 3 ? std::optional(1000.0 + p) : std::nullopt});
        // The view's record belongs to another system than the object's, so the two must be stored
        // separately.
        o.views.push_back({"gs1", savedAt - 2, Record(TrafficSystem::Station, {{"rssi", -80.5}})});
        s.objects.push_back(std::move(o));
    }
    StationCoverage c;
    c.add({47.0, 8.0}, {47.5, 8.0}, 500.0);
    s.coverage.push_back({"gs1", c});
    return s;
}

// Exact comparison, with no tolerance even for times. Coverage is compared through its serialized
// bytes, and the sizes are asserted first so that the loop cannot run past the shorter list.
void expectSame(const SavedState& a, const SavedState& b) {
    EXPECT_EQ(a.savedAt, b.savedAt);
    EXPECT_EQ(a.objects, b.objects);
    ASSERT_EQ(a.coverage.size(), b.coverage.size());
    for (std::size_t i = 0; i < a.coverage.size(); ++i) {
        EXPECT_EQ(a.coverage[i].station, b.coverage[i].station);
        EXPECT_EQ(a.coverage[i].coverage.serialized(), b.coverage[i].coverage.serialized());
    }
}

TEST(StateFile, WhatIsSavedReadsBackWhole) {
    // Zero objects is still a state: its time and coverage have to come back too.
    for (int n : {0, 1, 200}) {
        const SavedState s = sampleState(n);
        const auto back = decodeState(encodeState(s));
        ASSERT_TRUE(back) << n;
        expectSame(*back, s);
    }
}

TEST(StateFile, DamagedBytesAreRefusedWithTheirReason) {
    const std::string good = encodeState(sampleState(3));
    std::string why;
    // Cut anywhere.
    for (std::size_t n = 0; n < good.size(); n += 7) {
        // Prefixes of 0, 7, 14 and so on bytes. The empty input is among them and must be refused
        // like the others.
        EXPECT_FALSE(decodeState(good.substr(0, n), &why)) << n;
        EXPECT_FALSE(why.empty());
    }
    // Any byte changed.
    for (std::size_t i = 0; i < good.size(); i += 5) {
        std::string bad = good;
        // XOR with a non-zero mask changes the byte whatever it was, so no round tests an
        // undamaged copy by accident.
        bad[i] = static_cast<char>(bad[i] ^ 0x5A);
        EXPECT_FALSE(decodeState(bad)) << i;
    }
    std::string other = good;
    other[4] = 2;  // another version's file
    EXPECT_FALSE(decodeState(other, &why));
    // The exact text matters: a file of another version must be told apart from plain damage.
    EXPECT_EQ(why, "a state file of version 2, not 1");
}

TEST(StateFile, FallsBackToThePreviousStateAndKeepsTheBadFileAside) {
    TempDir dir;
    StateFile f(dir.path());
    f.save(sampleState(1, 100.0));
    // The second save turns the first into the previous state, which is the one to fall back on.
    f.save(sampleState(2, 200.0));
    // Keeps the right first four letters, so the refusal has to come from what follows. The
    // temporary stream is closed at the end of this statement, before the load reads the file.
    std::ofstream(f.path(), std::ios::binary | std::ios::trunc) << "TVST and then nothing sensible";
    std::vector<std::string> warnings;
    const auto loaded = f.load([&](const std::string& w) { warnings.push_back(w); });
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->savedAt, 100.0);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("State file " + f.path().string() + " not read (", 0), 0u) << warnings[0];
    int kept = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        kept += e.path().filename().string().rfind("state.bin.bad-", 0) == 0;
    EXPECT_EQ(kept, 1);
    // The bad file is moved aside, not copied, so the next load does not stumble over it again.
    EXPECT_FALSE(fs::exists(f.path()));
    // Nothing at all: no state, no warning.
    TempDir empty;
    warnings.clear();
    EXPECT_FALSE(StateFile(empty.path()).load([&](const std::string& w) { warnings.push_back(w); }));
    EXPECT_TRUE(warnings.empty());
}

TEST(StateFile, ASaveThatCannotBeWrittenFailsAndLeavesTheLastGoodState) {
    TempDir dir;
    StateFile f(dir.path());
    f.save(sampleState(1, 100.0));
    // The temporary file's name taken by a folder: the write fails as on a full disk.
    fs::create_directories(dir.path() / "state.bin.new" / "x");
    // The folder is not empty, so it cannot be opened as a file or simply removed as an empty one.
    EXPECT_THROW(f.save(sampleState(2, 200.0)), Error);
    // A warning fails the test: the current file has to be intact, not merely replaced by a
    // fallback.
    const auto loaded = f.load([](const std::string& w) { ADD_FAILURE() << w; });
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->savedAt, 100.0);
}

// A child saves one state after another and tells each one it finished; it is killed with SIGKILL
// at a random moment, again and again. Every time, the state loads, and it is never older than
// the last save that finished. TARVELO_STATE_KILLS=1000 makes it the long run.
TEST(StateFile, AKillInTheMiddleOfSavingNeverLosesWhatWasSaved) {
    // One folder serves all rounds, so each child starts on whatever the last kill left behind.
    TempDir dir;
    std::mt19937 random(12345);
    // The newest generation known to be on disk. Zero means that no save has been seen to finish.
    double confirmed = 0.0;
    const char* kills = std::getenv("TARVELO_STATE_KILLS");
    const int rounds = kills ? std::atoi(kills) : 40;
    for (int round = 0; round < rounds; ++round) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            StateFile f(dir.path());
            for (double generation = confirmed + 1;; generation += 1) {
                // The save comes before the message, so a number in the pipe proves that its state
                // was completely saved.
                f.save(sampleState(300, generation));
                // `_exit` skips destructors and exit handlers, whose cleanup belongs to the
                // parent.
                if (write(pipeFds[1], &generation, sizeof generation) != sizeof generation) _exit(1);
            }
        }
        // The parent must give up its own write end, or the read loop below would never see the
        // end of the pipe and would hang.
        close(pipeFds[1]);
        usleep(std::uniform_int_distribution<int>(0, 30'000)(random));
        kill(child, SIGKILL);
        // Waits until the child is really gone, so that nothing is still writing when the state is
        // loaded.
        waitpid(child, nullptr, 0);
        for (double g; read(pipeFds[0], &g, sizeof g) == sizeof g;) confirmed = g;
        close(pipeFds[0]);
        std::vector<std::string> warnings;
        const auto loaded = StateFile(dir.path()).load([&](const std::string& w) { warnings.push_back(w); });
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        if (confirmed == 0.0) continue;  // killed before its first save ended
        ASSERT_TRUE(loaded) << "round " << round;
        // May be newer than confirmed: a kill between the save and the message leaves, say, state
        // 8 on disk with 7 reported.
        EXPECT_GE(loaded->savedAt, confirmed);
        EXPECT_EQ(loaded->objects.size(), 300u);
        // Raised to what was loaded, so the next child counts on from there and a later round
        // cannot pass with an older state.
        confirmed = loaded->savedAt;
    }
    // Guards against a run in which hardly any save finished, which would prove nothing.
    EXPECT_GT(confirmed, 5.0);
}

}  // namespace
}  // namespace tarvelo
