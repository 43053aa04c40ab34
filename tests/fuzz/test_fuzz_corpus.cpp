/*
 * Replays each file of the seed corpus as one line through the invariant check, and requires the
 * seeds that are valid frames to decode into at least one record. The file name alone decides
 * which seeds those are. The whole replay runs twice, with the process-wide traffic log threshold
 * set first to Warning and then to Info.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "parse_invariants.h"
#include "support/log.h"

namespace tarvelo {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpusFiles() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(TARVELO_FUZZ_CORPUS_DIR))
        if (e.is_regular_file()) files.push_back(e.path());
    // Directory iteration has no specified order; sorting makes failures appear in the same order
    // on each run.
    std::sort(files.begin(), files.end());
    return files;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Seeds named for malformed or foreign input; every other seed is a frame that must decode.
bool meantToDecode(const std::string& name) {
    // The search matches anywhere in the name, so a valid seed with, say, "short" in its name
    // would skip the decoding check.
    static const std::regex malformed(
        "empty|short|noaddr|noid|badpos|nopos|bad_|ver_text|nan\\.|huge|not_object|truncated|unknown|"
        "lowercase|"
        "leading");
    return !std::regex_search(name, malformed);
}

class CorpusReplay : public ::testing::TestWithParam<bool> {};

TEST_P(CorpusReplay, EverySeedIsHandledSoundly) {
    // Once with the traffic log closed and once open, so the messages are built as well.
    trafficLog().setThreshold(GetParam() ? LogLevel::Info : LogLevel::Warning);
    auto files = corpusFiles();
    ASSERT_GE(files.size(), 40u) << "seed corpus missing from " << TARVELO_FUZZ_CORPUS_DIR;
    int decoded = 0;
    for (const auto& f : files) {
        std::string line = readFile(f);
        EXPECT_EQ(fuzzing::checkLine(line, 1'700'000'000), "") << f.filename();
        if (!meantToDecode(f.filename().string())) continue;
        // checkLine also returns an empty string when a line is refused with DecodeError, so a
        // valid frame has to be parsed again to show that it yields a record.
        DecodeResult r = parseLine(line, 1'700'000'000);
        EXPECT_TRUE(r && !r->empty()) << f.filename() << " is a valid frame but gave no record";
        ++decoded;
    }
    EXPECT_GE(decoded, 25);
    // The threshold outlives the test, so it is put back for whatever runs next in this process.
    trafficLog().setThreshold(LogLevel::Warning);
}

INSTANTIATE_TEST_SUITE_P(TrafficLog, CorpusReplay, ::testing::Values(false, true));

}  // namespace
}  // namespace tarvelo
