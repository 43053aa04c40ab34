#pragma once
// A recording of received lines (the program's --record file) made ready to be sent again: the
// lines in the order they arrived, each with its time after the first.

#include <string>
#include <vector>

namespace tarvelo::demo {

struct ReplayLine {
    double offset = 0.0;  // seconds after the earliest line
    std::string text;
};

// Reads a recording. Lines that arrived out of order from several sources are put in time order
// (equal times keep their order in the file); an empty line is skipped. Throws std::runtime_error
// naming the file and line for a line that is not a recorded line, or when the file cannot be read.
std::vector<ReplayLine> loadRecording(const std::string& path);

}  // namespace tarvelo::demo
