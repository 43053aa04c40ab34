#pragma once
// A recording of received lines (the program's --record file) made ready to be sent again: the
// lines in the order they arrived, each with its time after the first.

#include <cstddef>
#include <string>
#include <vector>

namespace tarvelo::demo {

struct ReplayLine {
    double offset = 0.0;  // seconds after the earliest line
    std::string text;
};

// A line of the file that is not replayed, and why.
struct SkippedLine {
    std::size_t number = 0;  // from 1
    std::string reason;
};

struct Recording {
    std::vector<ReplayLine> lines;
    std::size_t skipped = 0;                // lines of the file that are not replayed
    std::vector<SkippedLine> firstSkipped;  // the first kNamedSkips of them
    static constexpr std::size_t kNamedSkips = 10;
};

// Reads a recording. Lines that arrived out of order from several sources are put in time order
// (equal times keep their order in the file); an empty line is skipped. A line that is not a
// recorded line (most often the one a crash cut short) is skipped and counted, and the rest is
// replayed. Throws std::runtime_error when the file cannot be read, or when it has lines but none
// to replay (not a recording at all).
Recording loadRecording(const std::string& path);

}  // namespace tarvelo::demo
